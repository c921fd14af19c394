// The settings sources: the registry, the override file and the multi-file
// configuration.
#include <algorithm>
#include <cctype>

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "fs/file_utils.h"
#include "platform/reg_key.h"
#include "settings/settings.h"

WI_SOURCE_FILE("enterprise/common/settings/accessor/accessors");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace Settings {

namespace {

// Puts the settings path into the numbered message, so that the error tells which setting was
// asked for.
Common::Error PathError(const Common::ErrorLocation& location, std::uint32_t code,
                        std::uint32_t message, const std::string& path) {
    return Common::Error::ErrorWithTextFromLocation(
        location, code, Common::FormatMessage(Common::GetMessageText(message), path));
}

// Splits at each slash and keeps empty parts: "a/b" gives "a" and "b", "a//b" has an empty part in
// the middle, and an empty path gives one empty part. The result thus has at least one entry.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        parts.push_back(path.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

namespace Detail {

std::string NormalizePath(const std::string& path) {
    std::string normalized = path;
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    return normalized;
}

// Splits at the last slash: "Software/App/Name" becomes key "Software\App" and value "Name". Paths
// are expected with forward slashes, the form NormalizePath gives.
bool ParseRegistryFormat(const std::string& path, std::u16string& keyPath,
                         std::u16string& valueName) {
    const std::size_t last = path.rfind('/');
    // Refuses a path without a slash, with an empty key as in "/Name", or with an empty value name
    // as in "Key/". The outputs are not touched then.
    if (last == std::string::npos || last == 0 || last + 1 == path.size()) return false;
    std::string key = path.substr(0, last);
    std::replace(key.begin(), key.end(), '/', '\\');
    keyPath = Core::WidenUtf8String(key);
    valueName = Core::WidenUtf8String(path.substr(last + 1));
    return true;
}

void PrepareOverrideFile(const std::u16string& path, const std::string& rootName) {
    if (FileUtils::FileExist(path)) return;
    if (!FileUtils::DirectoryExist(path))
        FileUtils::CreateDirectory(FileUtils::GetParentPath(path));
    FileUtils::CreateEmptyXmlFile(path, rootName, 0);
}

// Judges by the last component alone, without regard to case, and looks for the words anywhere in
// it: "Proxy/AuthTokenId" counts as secret, "Token/Name" does not.
bool IsSecretPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string last = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of UTF-8 text can be where char is signed.
    for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kWords[] = {"password",    "passwd",    "secret",  "token",
                                         "credential",  "apikey",    "api_key", "privatekey",
                                         "private_key", "passphrase"};
    for (const char* word : kWords)
        if (last.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace Detail

// --- Registry ----------------------------------------------------------

Common::Error RegistryAccessor::GetString(const std::string& path, std::u16string* value) {
    // The accessors report by return value, so a Common::Error thrown on the way is caught and
    // returned. This holds for the GetString and SetString methods of all three sources.
    try {
        std::u16string key, name;
        if (!Detail::ParseRegistryFormat(path, key, name))
            return PathError(AT("Settings::RegistryAccessor::GetString"), kWrongTagPath, 5073,
                             path);
        std::u16string text;
        Common::Error e = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, name, text);
        // The caller's string is written on success alone, so a default placed in it beforehand
        // outlives a failed read.
        if (!e) *value = text;
        return e;
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error RegistryAccessor::SetString(const std::string& path, const std::u16string& value) {
    try {
        std::u16string key, name;
        if (!Detail::ParseRegistryFormat(path, key, name))
            return PathError(AT("Settings::RegistryAccessor::SetString"), kWrongTagPath, 5073,
                             path);
        return Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE, key, name,
                                            Common::RegValueVariant(value), false);
    } catch (const Common::Error& e) {
        return e;
    }
}

// --- Override file -----------------------------------------------------

OverrideConfigAccessor::OverrideConfigAccessor(const std::u16string& path,
                                               const std::string& rootName)
    : Accessor("OverrideConfigAccessor") {
    // Comes before the File object is built, so that on the first run there is a document with the
    // wanted root name at that path.
    Detail::PrepareOverrideFile(path, rootName);
    m_file = std::make_unique<Core::Xml::File>(path);
}

Common::Error OverrideConfigAccessor::GetString(const std::string& path, std::u16string* value) {
    try {
        Core::Xml::ConstAccessor element = m_file->GetConstAccessor();
        // Goes down one element per path component. A Common::Error on the way, whatever its
        // reason, is returned as kOverridePathNotFound with the original as its cause.
        for (const std::string& component : Components(path)) element = element[component];
        *value = element.GetStringValue();
        return Common::Error();
    } catch (const Common::Error& e) {
        Common::Error error = PathError(AT("Settings::OverrideConfigAccessor::GetString"),
                                        kOverridePathNotFound, 5074, path);
        error.AddCause(e);
        return error;
    }
}

Common::Error OverrideConfigAccessor::SetString(const std::string& path,
                                                const std::u16string& value) {
    try {
        Core::Xml::Accessor element = m_file->GetAccessor();
        // Elements missing on the path are created, so unlike the multi-file source this one can
        // store a setting that did not exist before.
        for (const std::string& component : Components(path))
            element = element.GetOrCreateChild(component);
        xml_parser::tag* tag = element.Element();
        // Remembered apart from the text itself, because an element without text and one with an
        // empty text are put back in different ways.
        const bool hadText = !tag->Text.empty();
        const std::u16string previous = hadText ? tag->Text.front() : std::u16string();
        element.SetStringValue(value);
        try {
            m_file->Save(0);
        } catch (const Common::Error&) {
            // The file on disk still holds the previous value; so does the
            // tree, so that reads keep answering what is stored.
            if (hadText)
                tag->Text.front() = previous;
            else
                tag->Text.clear();
            // Passes the save error to the outer handler, which returns it to the caller.
            throw;
        }
        return Common::Error();
    } catch (const Common::Error& e) {
        return e;
    }
}

// --- Multi-file configuration -----------------------------------------

MultiFileConfigAccessor::MultiFileConfigAccessor(const std::vector<std::u16string>& directories,
                                                 const Core::Xml::MultiFileConfig::Filter& filter)
    : Accessor("MultiFileConfigAccessor") {
    // One configuration per directory, in the order given. That order decides which of them
    // SetString changes.
    for (const std::u16string& directory : directories)
        m_configs.push_back(std::make_shared<Core::Xml::MultiFileConfig>(directory, filter));
}

void MultiFileConfigAccessor::Enumerate(const std::string& path,
                                        Core::Xml::TagProcessor& processor) {
    for (const auto& config : m_configs) config->Enumerate(path, processor);
}

Common::Error MultiFileConfigAccessor::GetString(const std::string& path, std::u16string* value) {
    try {
        // One processor passes through the configurations of all directories, and the value is
        // taken from the element that Last() holds at the end. No element means that the path was
        // found nowhere.
        Detail::GetAccessor last;
        Enumerate(path, last);
        if (!last.Last().Element())
            return PathError(AT("Settings::MultiFileConfigAccessor::GetString"),
                             kMultiFilePathNotFound, 5075, path);
        *value = last.Last().GetStringValue();
        return Common::Error();
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error MultiFileConfigAccessor::SetString(const std::string& path,
                                                 const std::u16string& value) {
    try {
        for (const auto& config : m_configs) {
            // A new setter for each configuration, so that IsSet speaks of this one alone. The
            // first that takes the value ends the search, and later directories are not changed.
            Detail::SetAccessor setter(value);
            config->Process(path, setter);
            if (setter.IsSet()) return Common::Error();
        }
        // Reached when no configuration took the value, which includes an empty list of
        // directories.
        return PathError(AT("Settings::MultiFileConfigAccessor::SetString"), kMultiFilePathNotFound,
                         5075, path);
    } catch (const Common::Error& e) {
        return e;
    }
}

}  // namespace Settings
