// The ".config" XML files: the search for them, the elements under
// config/logging (or <module>/logging) and the manager calls they make.
#include "logging/config_files.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/location.h"
#include "core/text.h"
#include "core/xml_parser.h"
#include "logging/channel_config.h"
#include "logging/file_backend.h"
#include "logging/logging_manager.h"
#include "logging/record.h"
#include "winsys/crt.h"
#include "winsys/file.h"

// Turns XML configuration files into calls on LoggingManager. ParseConfigurationFiles picks the
// files, ReadConfigFile parses one through FileStream, and Walk hands the elements directly under
// the search path to ConfigTagReader. Channel elements become a temporary ChannelConfig through
// ReadChannelConfig, and their property children then go to PropReader. The calls are made during
// the walk, so the manager sees them in document order, file after file. Input that can't be used
// is skipped, in several cases with a SelfTrace line, and reading goes on.
WI_SOURCE_FILE("logging/config_files");

namespace Logging {

namespace {

constexpr std::uint32_t kOpenFailed = 0x00040007;

// Attribute texts are UTF-16 in the tree; the manager takes UTF-8.
bool Attribute(const xml_parser::tag& tag, const char* name, std::string& out) {
    auto it = tag.Attributes.find(name);
    // `out` keeps its old content when the attribute is absent, and the result tells an absent
    // attribute from an empty one.
    if (it == tag.Attributes.end()) return false;
    out = Core::TryConvertToUtf8(it->second);
    return true;
}

std::string TextAttribute(const xml_parser::tag& tag, const char* name) {
    std::string value;
    Attribute(tag, name, value);
    return value;
}

// The low 32 bits of a base-10 value, or `fallback` when absent or no number.
DWORD IntAttribute(const xml_parser::tag& tag, const char* name, DWORD fallback) {
    std::string text;
    std::uint64_t value = 0;
    if (!Attribute(tag, name, text) || !Common::ParseInteger64(value, text, 10)) return fallback;
    return static_cast<DWORD>(value);
}

// "true" and "false" exactly; otherwise a decimal number other than 0.
bool BoolAttribute(const xml_parser::tag& tag, const char* name) {
    std::string text;
    if (Attribute(tag, name, text)) {
        if (text == "true") return true;
        if (text == "false") return false;
    }
    // Reached for an absent attribute, where the default 0 gives false, and for text other than
    // the two exact words.
    return tag.GetIntAttribute(name, 0) != 0;
}

bool BoolAttribute(const xml_parser::tag& tag, const char* name, bool fallback) {
    // The fallback stands in for an absent attribute only; one that is present but empty goes
    // through the overload above.
    return tag.Attributes.count(name) ? BoolAttribute(tag, name) : fallback;
}

DWORD CompressAttribute(const xml_parser::tag& tag) {
    // Lowercased first, so "YES" and "Old" match here, whereas BoolAttribute is case-sensitive.
    // Absent or unknown text gives 0.
    std::string text = TextAttribute(tag, "compress");
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (text == "1" || text == "yes" || text == "true") return 1;
    return text == "old" ? 2 : 0;
}

// The type's configuration with its own attributes; null for another type.
ChannelConfig* MakeConfig(const xml_parser::tag& tag, const std::string& type) {
    // Read before the type is known because it changes the maxsize default of three types: a file
    // channel gets 0x100000 (1048576) without it and 0xFFFFFFFF with it. An explicit maxsize wins
    // in both cases.
    bool oneday = BoolAttribute(tag, "oneday", false);
    if (type == "null") return new NullConfig();
    if (type == "debugger") return new DebuggerConfig();
    if (type == "console") return new ConsoleConfig();
    if (type == "file") {
        return new FileConfig(TextAttribute(tag, "file"), BoolAttribute(tag, "append", true),
                              IntAttribute(tag, "maxsize", oneday ? 0xFFFFFFFF : 0x100000), oneday);
    }
    if (type == "sharedfile") {
        return new SharedFileConfig(TextAttribute(tag, "file"),
                                    IntAttribute(tag, "maxsize", oneday ? 0xFFFFFFFF : 0x2000000),
                                    IntAttribute(tag, "timeout", 3000), oneday);
    }
    if (type == "logscope") {
        return new LogScopeConfig(TextAttribute(tag, "prefix"),
                                  IntAttribute(tag, "maxsize", oneday ? 0xFFFFFFFF : 0x100000),
                                  IntAttribute(tag, "maxfiles", 10), CompressAttribute(tag),
                                  oneday);
    }
    // The oneday attribute has no effect on this type, and maxsize defaults to 0xFFFFFFFF
    // regardless. An absent file attribute arrives as an empty string, not as null.
    if (type == "filefolder") {
        std::string file = TextAttribute(tag, "file");
        return new FileFolderConfig(
            TextAttribute(tag, "folder"), TextAttribute(tag, "prefix"),
            TextAttribute(tag, "extension"), IntAttribute(tag, "maxfiles", 0xFFFFFFFF),
            IntAttribute(tag, "maxage", 168), IntAttribute(tag, "maxsize", 0xFFFFFFFF),
            IntAttribute(tag, "scanperiod", 1800000), file.c_str());
    }
    return nullptr;
}

void ApplyCommonAttributes(const xml_parser::tag& tag, ChannelConfig& config) {
    // Enabled, level and msgprefix are overwritten even when their attributes are absent, with
    // true, INFORMATION and an empty prefix. Only the flags can keep what the constructor set.
    config.enabled = BoolAttribute(tag, "enabled", true);
    std::string text;
    config.level = GetEventLevel(Attribute(tag, "level", text) ? text : "information");
    config.msgprefix = TextAttribute(tag, "msgprefix");
    // The list replaces the whole flag set, so an empty flags attribute leaves 0. It must be
    // handled before the single switches below, which adjust its result.
    if (Attribute(tag, "flags", text)) {
        DWORD flags = 0;
        std::size_t start = 0;
        // Only blanks separate words. The last word moves `start` to size() + 1, which ends the
        // loop; two blanks in a row yield an empty word, which is skipped.
        while (start <= text.size()) {
            std::size_t blank = text.find(' ', start);
            if (blank == std::string::npos) blank = text.size();
            std::string word = text.substr(start, blank - start);
            start = blank + 1;
            if (word.empty()) continue;
            if (!ParseOutputFlags(word.c_str(), flags))
                SelfTrace("GetFlags: invalid flag value: %s", word.c_str());
        }
        config.flags = flags;
    }
    static const struct {
        const char* name;
        DWORD flag;
    } kSwitches[] = {
        {"timestamp", OF_TIMESTAMP},
        {"tzd", OF_TZD},
        {"tid", OF_TID},
        {"pid", OF_PID},
        {"pname", OF_PNAME},
        {"signature", OF_SIGNATURE},
        {"dumperror", OF_DUMPERROR},
        {"nolf", OF_NOLF},
        {"debug", OF_DEBUG},
        {"dumpline", OF_DUMPLINE},
        {"dumpfunction", OF_DUMPFUNCTION},
        {"highlight", OF_HIGHLIGHT},
        {"eol", OF_NATIVE_EOL},
    };
    // A switch that is absent leaves its bit alone, and one that is present wins over the list: if
    // flags sets OF_TID, tid="false" clears it again.
    for (const auto& s : kSwitches) {
        if (!tag.Attributes.count(s.name)) continue;
        if (BoolAttribute(tag, s.name))
            config.flags |= s.flag;
        else
            config.flags &= ~s.flag;
    }
    // Kept out of the table because the sense is reversed: stderr="true" clears OF_NOSTDERR.
    if (tag.Attributes.count("stderr")) {
        if (BoolAttribute(tag, "stderr"))
            config.flags &= ~OF_NOSTDERR;
        else
            config.flags |= OF_NOSTDERR;
    }
}

// The element handlers: each is handed the elements directly under the
// path it reads.
class BaseReader {
public:
    virtual ~BaseReader() = default;
    // Walk calls this for each matching element; ReadChannelTag calls PropReader's version
    // directly, without a walk.
    virtual void Handle(const xml_parser::tag& tag) = 0;
};

class PropReader : public BaseReader {
public:
    explicit PropReader(const std::string& channel) : Channel_(channel) {}
    void Handle(const xml_parser::tag& tag) override {
        std::string name;
        if (tag.Name != "property" || !Attribute(tag, "name", name)) return;
        // Only the first piece of text counts, and an element without text sets an empty value.
        std::string value = tag.Text.empty() ? std::string() : Core::TryConvertToUtf8(tag.Text[0]);
        LoggingManager& manager = LoggingManager::Instance();
        // Stored before the type is looked at, so a property with an unsupported type or a bad
        // number is still set. The type only decides which checks follow.
        manager.SetProperty(Channel_.c_str(), name.c_str(), value.c_str());
        std::string type = TextAttribute(tag, "type");
        if (type.empty() || type == "string") return;
        if (type != "dword") {
            SelfTrace("PropReader: unsupported property type: %s", type.c_str());
            return;
        }
        // The value is read back just to have the manager check that it converts; the number
        // itself is dropped.
        DWORD number = 0;
        if (manager.GetDWordProperty(Channel_.c_str(), name.c_str(), number) != LOGGING_RC_NOERROR)
            SelfTrace("PropReader: invalid dword property: %s", value.c_str());
    }

private:
    std::string Channel_;
};

void ReadChannelTag(const xml_parser::tag& tag, const std::string& id) {
    // The configuration is owned here and deleted on return; TuneChannel gets it by reference.
    std::unique_ptr<ChannelConfig> config(ReadChannelConfig(tag));
    // A channel without a type, or with an unknown one, is skipped together with its properties.
    if (!config) return;
    LoggingManager::Instance().TuneChannel(id.c_str(), *config);
    PropReader props(id);
    for (const auto& child : tag.Children) props.Handle(*child);
}

class ConfigTagReader : public BaseReader {
public:
    void Handle(const xml_parser::tag& tag) override {
        std::string id, value;
        // Elements without an id are ignored, whatever their name.
        if (!Attribute(tag, "id", id)) return;
        LoggingManager& manager = LoggingManager::Instance();
        if (tag.Name == "setlevel") {
            // An absent level changes nothing, but an unknown word still sets the channel to
            // INFORMATION, the result GetEventLevel gives for it.
            if (Attribute(tag, "level", value)) manager.SetLevel(id.c_str(), GetEventLevel(value));
        } else if (tag.Name == "redirect") {
            if (Attribute(tag, "to", value)) manager.RedirectChannel(id.c_str(), value.c_str());
        } else if (tag.Name == "link") {
            if (Attribute(tag, "to", value)) manager.LinkChannel(id.c_str(), value.c_str());
        } else if (tag.Name == "channel") {
            ReadChannelTag(tag, id);
        } else if (tag.Name == "default") {
            manager.SetDefaultChannel(id.c_str());
        }
    }
};

// Depth first, in document order: every element whose parent's path is
// `searchPath` goes to `reader`.
void Walk(const xml_parser::tag& tag, const std::string& path, const std::string& searchPath,
          BaseReader& reader) {
    for (const auto& child : tag.Children) {
        if (child->Name == "!--") continue;
        // `path` is that of `tag`, the parent. With the search path config/logging, the children
        // of root config are compared as "config" and passed over; those of its logging element
        // match. Deeper ones, such as a channel's properties, have a longer path and don't reach
        // the reader.
        if (path == searchPath) reader.Handle(*child);
        Walk(*child, path + "/" + child->Name, searchPath, reader);
    }
}

}  // namespace

// The caller owns the result, which is null when the type is absent or unknown.
ChannelConfig* ReadChannelConfig(const xml_parser::tag& tag) {
    std::string type;
    if (!Attribute(tag, "type", type)) return nullptr;
    ChannelConfig* config = MakeConfig(tag, type);
    if (config) ApplyCommonAttributes(tag, *config);
    return config;
}

FileStream::FileStream(const std::string& path) {
    // _SH_DENYWR lets others read the file but not open it for writing while it is being parsed. A
    // failed open doesn't throw: File_ stays null and the error is recorded.
    File_ = _fsopen(path.c_str(), "r", _SH_DENYWR);
    if (!File_)
        SetLastError(
            Common::Error(WI_LOCATION_AT("FileStream::FileStream", __LINE__), kOpenFailed));
}

FileStream::~FileStream() {
    if (File_) std::fclose(File_);
}

// The count is in bytes, since the element size is 1. A file that didn't open reads as an empty
// one.
void FileStream::Read(void* buffer, std::size_t size, std::size_t* count) {
    *count = File_ ? std::fread(buffer, 1, size, File_) : 0;
}

DWORD GetEventLevel(const std::string& word) {
    static const struct {
        const char* word;
        DWORD level;
    } kLevels[] = {
        {"debug", DEBUG_TRACE},
        {"information", INFORMATION},
        {"info", INFORMATION},
        {"warning", WARNING},
        {"warn", WARNING},
        {"error", ERROR_TRACE},
        {"critical_error", CRITICAL_ERROR},
    };
    // The match is exact and case-sensitive: "Error" is reported and taken as INFORMATION.
    for (const auto& entry : kLevels)
        if (word == entry.word) return entry.level;
    SelfTrace("GetEventLevel: invalid event level value: %s", word.c_str());
    return INFORMATION;
}

void ReadConfigFile(const std::string& path) {
    SelfTrace("Processing %s", path.c_str());
    FileStream input(path);
    xml_parser::document doc;
    int line = 0, column = 0;
    // The whole document is parsed before the first manager call, so a file with a syntax error
    // changes no settings.
    if (!xml_parser::ParseDocument(doc, input, line, column) || !doc.Root()) {
        SelfTrace("XML parser error. Line %i, Column %i", line, column);
        return;
    }
    const xml_parser::tag& root = *doc.Root();
    // Paths in Walk start with the root's name. In process app, root app is searched at
    // app/logging and root config at config/logging; a root with any other name matches nothing.
    std::string searchPath =
        root.Name == GetProcessName() ? root.Name + "/logging" : std::string("config/logging");
    ConfigTagReader reader;
    Walk(root, root.Name, searchPath, reader);
}

// Mode 3 reads just `fileName` in the folder, mode 1 the .config files whose path ends in the
// process name plus ".config", and other modes every .config file found. `fileName` is used in
// mode 3 only.
void ParseConfigurationFiles(const std::string& folderArg, const std::string& fileName,
                             DWORD mode) {
    std::string folder = folderArg.empty() ? ProgramFolder() : folderArg;
    std::string base = folder;
    // An empty folder gets no backslash, as that would turn a relative path into the root of the
    // current drive.
    if (!base.empty() && base.back() != '\\') base += '\\';
    if (mode == 3) {
        ReadConfigFile(base + fileName);
        return;
    }
    SelfTrace("Parsing configuration files: %s\\*.config", folder.c_str());
    std::string moduleFile = GetProcessName() + ".config";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Core::WidenUtf8String(base + "*.config").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        // In a do-while loop, `continue` goes to the FindNextFileW condition, so a skipped entry
        // still advances the search.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::string path = base + Core::TryConvertToUtf8(data.cFileName);
        // The length test has to come first: the sizes are unsigned, and the subtraction would
        // wrap for a shorter path. The comparison is case-sensitive.
        if (mode == 1 &&
            (path.size() < moduleFile.size() ||
             path.compare(path.size() - moduleFile.size(), moduleFile.size(), moduleFile) != 0)) {
            SelfTrace("Skip %s", path.c_str());
            continue;
        }
        ReadConfigFile(path);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

}  // namespace Logging
