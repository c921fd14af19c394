// The machine: WINSYS_ROOT names its folder, machine.yaml holds its facts.
// A program that finds no usable machine stops with one line on stderr and
// exit status 70; tests get the same text as a ProfileError.
#include "internal/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <regex>
#include <sstream>

#include "internal/hooks.h"
#include "internal/paths.h"
#include "text/text_internal.h"
#include "winsys/security.h"
#include "winsys/testing.h"
#include "winsys/version.h"

namespace winsys {

namespace {
unsigned NextGeneration() {
    static std::atomic<unsigned> generation{0};
    return ++generation;
}
}  // namespace

// machine/system_files, compiled in.
extern const unsigned char kMsiDllImage[];
extern const std::size_t kMsiDllImageSize;

namespace {

std::mutex& LoadLock() {
    static auto* m = new std::mutex;
    return *m;
}
MachineProfile& TheProfile() {
    static auto* p = new MachineProfile;
    return *p;
}
std::string& TheRoot() {
    static auto* s = new std::string;
    return *s;
}
std::atomic<bool> g_loaded{false};

// What CreateMachine made, so that each test starts from it again.
struct Created {
    bool active = false;
    bool changed = false;
    std::string yaml;
};
Created& TheCreated() {
    static auto* c = new Created;
    return *c;
}

std::string ToUtf8(const std::u16string& s) {
    return Utf16ToUtf8Lossy(s.c_str());
}

// `text` with its control characters escaped ("\n", "\x09"): messages
// that quote the document stay one line.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Reads one profile document, naming the file and line of each problem.
class Reader {
public:
    explicit Reader(std::string source) : source_(std::move(source)) {}

    [[noreturn]] void Fail(const YAML::Node& node, const std::string& path,
                           const std::string& what) const {
        Fail(node.IsDefined() ? node.Mark() : YAML::Mark::null_mark(), path, what);
    }

    [[noreturn]] void Fail(const YAML::Mark& mark, const std::string& path,
                           const std::string& what) const {
        std::ostringstream msg;
        msg << source_;
        if (mark.line >= 0) msg << " line " << mark.line + 1;
        msg << ": " << path << ": " << what;
        throw ProfileError(msg.str());
    }

    // A text of the document in quotes, its control characters escaped, so
    // that a message stays one line.
    static std::string Quoted(const std::string& text) { return "\"" + OneLine(text) + "\""; }

    static std::string Shown(const YAML::Node& node) {
        if (node.IsScalar()) return Quoted(node.Scalar());
        if (node.IsSequence()) return "a list";
        if (node.IsMap()) return "a mapping";
        return "nothing";
    }

    // A mapping section (or an absent one); keys other than `known` are
    // refused, so that a misspelt key does not pass unnoticed.
    YAML::Node Section(const YAML::Node& parent, const std::string& path,
                       std::initializer_list<const char*> known) const {
        YAML::Node node = path.find('.') == std::string::npos && path.find('[') == std::string::npos
                              ? parent[path]
                              : parent;
        if (!node.IsDefined() || node.IsNull()) return YAML::Node();
        if (!node.IsMap()) Fail(node, path, "expected a mapping, got " + Shown(node));
        for (auto it = node.begin(); it != node.end(); ++it) {
            std::string key = it->first.IsScalar() ? it->first.Scalar() : std::string();
            bool ok = false;
            for (const char* k : known) ok = ok || key == k;
            if (!ok) Fail(it->first, path, "unknown key " + Quoted(key));
        }
        return node;
    }

    bool Number(const YAML::Node& section, const char* key, const std::string& path, ULONGLONG max,
                ULONGLONG* out) const {
        if (!section.IsDefined() || section.IsNull()) return false;
        YAML::Node node = section[key];
        if (!node.IsDefined() || node.IsNull()) return false;
        std::string name = path + "." + key;
        if (!node.IsScalar()) Fail(node, name, "expected a number, got " + Shown(node));
        *out = ParseNumber(node, name, node.Scalar(), max);
        return true;
    }

    ULONGLONG ParseNumber(const YAML::Node& node, const std::string& name, const std::string& text,
                          ULONGLONG max) const {
        const char* s = text.c_str();
        int base = 10;
        if (text.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            base = 16;
            s += 2;
        }
        bool digits = *s != '\0';
        for (const char* p = s; *p; ++p) {
            if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(*p))
                             : std::isdigit(static_cast<unsigned char>(*p))))
                digits = false;
        }
        if (!digits) Fail(node, name, "expected a number, got " + Quoted(text));
        errno = 0;
        unsigned long long v = std::strtoull(s, nullptr, base);
        if (errno == ERANGE || v > max)
            Fail(node, name,
                 "the number " + text + " is too large (at most " + std::to_string(max) + ")");
        return v;
    }

    bool String(const YAML::Node& section, const char* key, const std::string& path,
                std::u16string* out) const {
        if (!section.IsDefined() || section.IsNull()) return false;
        YAML::Node node = section[key];
        if (!node.IsDefined()) return false;
        if (node.IsNull()) {
            out->clear();
            return true;
        }
        if (!node.IsScalar()) Fail(node, path + "." + key, "expected a text, got " + Shown(node));
        *out = Utf8ToUtf16(node.Scalar());
        return true;
    }

    // A value given either as a number or as one of the `names` (whose
    // values are given alongside).
    bool Named(const YAML::Node& section, const char* key, const std::string& path,
               std::initializer_list<std::pair<const char*, ULONGLONG>> names, ULONGLONG max,
               ULONGLONG* out) const {
        if (!section.IsDefined() || section.IsNull()) return false;
        YAML::Node node = section[key];
        if (!node.IsDefined() || node.IsNull()) return false;
        std::string name = path + "." + key;
        if (!node.IsScalar()) Fail(node, name, "expected a name or a number, got " + Shown(node));
        const std::string& text = node.Scalar();
        for (const auto& [n, v] : names)
            if (text == n) {
                *out = v;
                return true;
            }
        if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
            *out = ParseNumber(node, name, text, max);
            return true;
        }
        std::string allowed;
        for (const auto& [n, v] : names) allowed += (allowed.empty() ? "" : ", ") + std::string(n);
        Fail(node, name,
             "unknown value " + Quoted(text) + " (expected " + allowed + " or a number)");
    }

private:
    std::string source_;
};

constexpr std::initializer_list<std::pair<const char*, ULONGLONG>> kSuites = {
    {"small_business", 0x0001},
    {"enterprise", 0x0002},
    {"backoffice", 0x0004},
    {"communications", 0x0008},
    {"terminal", 0x0010},
    {"small_business_restricted", 0x0020},
    {"embedded_nt", 0x0040},
    {"datacenter", 0x0080},
    {"single_user_ts", 0x0100},
    {"personal", 0x0200},
    {"blade", 0x0400},
    {"embedded_restricted", 0x0800},
    {"security_appliance", 0x1000},
    {"storage_server", 0x2000},
    {"compute_server", 0x4000},
    {"wh_server", 0x8000},
};

void ReadWindows(const Reader& r, const YAML::Node& doc, MachineProfile& p) {
    YAML::Node s = r.Section(
        doc, "windows",
        {"major", "minor", "build", "ubr", "service_pack_major", "service_pack_minor",
         "csd_version", "product_type", "suite", "platform", "product_name", "installation_type"});
    ULONGLONG v = 0;
    if (r.Number(s, "major", "windows", 0xFF, &v)) p.majorVersion = static_cast<DWORD>(v);
    if (r.Number(s, "minor", "windows", 0xFF, &v)) p.minorVersion = static_cast<DWORD>(v);
    if (r.Number(s, "build", "windows", 0xFFFF, &v)) p.buildNumber = static_cast<DWORD>(v);
    if (r.Number(s, "ubr", "windows", 0xFFFFFFFF, &v)) p.ubr = static_cast<DWORD>(v);
    if (r.Number(s, "service_pack_major", "windows", 0xFFFF, &v))
        p.servicePackMajor = static_cast<WORD>(v);
    if (r.Number(s, "service_pack_minor", "windows", 0xFFFF, &v))
        p.servicePackMinor = static_cast<WORD>(v);
    if (r.String(s, "csd_version", "windows", &p.csdVersion) && p.csdVersion.size() > 127)
        r.Fail(s["csd_version"], "windows.csd_version", "longer than 127 characters");
    if (r.Named(s, "product_type", "windows",
                {{"workstation", 1}, {"domain_controller", 2}, {"server", 3}}, 3, &v)) {
        if (v < 1) r.Fail(s["product_type"], "windows.product_type", "must be 1, 2 or 3");
        p.productType = static_cast<BYTE>(v);
    }
    if (s.IsDefined() && s["suite"].IsDefined() && !s["suite"].IsNull()) {
        YAML::Node suite = s["suite"];
        if (suite.IsSequence()) {
            WORD mask = 0;
            for (size_t i = 0; i < suite.size(); ++i) {
                YAML::Node item = suite[i];
                std::string name = "windows.suite[" + std::to_string(i) + "]";
                if (!item.IsScalar())
                    r.Fail(item, name, "expected a name, got " + Reader::Shown(item));
                bool found = false;
                for (const auto& [n, bit] : kSuites)
                    if (item.Scalar() == n) {
                        mask |= static_cast<WORD>(bit);
                        found = true;
                    }
                if (!found) r.Fail(item, name, "unknown suite " + Reader::Quoted(item.Scalar()));
            }
            p.suiteMask = mask;
        } else if (r.Number(s, "suite", "windows", 0xFFFF, &v)) {
            p.suiteMask = static_cast<WORD>(v);
        }
    }
    std::u16string productName;
    r.String(s, "product_name", "windows", &productName);  // kept in the document
    r.String(s, "installation_type", "windows", &p.installationType);
    if (r.Named(s, "platform", "windows", {{"nt", 2}, {"9x", 1}}, 2, &v)) {
        if (v < 1) r.Fail(s["platform"], "windows.platform", "must be nt or 9x");
        p.windows9x = v == 1;
    }
}

void ReadProcessor(const Reader& r, const YAML::Node& doc, MachineProfile& p) {
    YAML::Node s = r.Section(doc, "processor", {"architecture", "count"});
    ULONGLONG v = 0;
    if (r.Named(s, "architecture", "processor",
                {{"x86", 0}, {"arm", 5}, {"ia64", 6}, {"amd64", 9}, {"arm64", 12}}, 0xFFFF, &v))
        p.processorArchitecture = static_cast<WORD>(v);
    if (r.Number(s, "count", "processor", 1024, &v)) {
        if (v == 0) r.Fail(s["count"], "processor.count", "must be at least 1");
        p.numberOfProcessors = static_cast<DWORD>(v);
    }
    YAML::Node proc = r.Section(doc, "process", {"bits"});
    if (r.Number(proc, "bits", "process", 64, &v)) {
        if (v != 32 && v != 64) r.Fail(proc["bits"], "process.bits", "must be 32 or 64");
        p.process64Bit = v == 64;
    }
    if (p.process64Bit && !p.Os64Bit())
        r.Fail(proc["bits"], "process.bits",
               "a 64-bit process needs a 64-bit processor architecture");
}

void ReadNames(const Reader& r, const YAML::Node& doc, MachineProfile& p) {
    YAML::Node s = r.Section(doc, "names", {"computer", "dns_host", "dns_domain", "workgroup"});
    if (r.String(s, "computer", "names", &p.computerName)) {
        if (p.computerName.empty() || p.computerName.size() > 15)
            r.Fail(s["computer"], "names.computer", "a computer name has 1 to 15 characters");
    }
    r.String(s, "dns_host", "names", &p.dnsHostName);
    r.String(s, "dns_domain", "names", &p.dnsDomain);
    r.String(s, "workgroup", "names", &p.workgroup);
}

DWORD DpiFromEnvironment() {
    const char* env = std::getenv("WINSYS_DPI");
    if (!env) return 96;
    const std::string v = env;
    return v == "120" ? 120 : v == "144" ? 144 : 96;
}

void ReadDisplay(const Reader& r, const YAML::Node& doc, MachineProfile& p) {
    YAML::Node s = r.Section(doc, "display", {"width", "height", "dpi"});
    ULONGLONG v = 0;
    if (r.Number(s, "width", "display", 65535, &v)) p.displayWidth = static_cast<DWORD>(v);
    if (r.Number(s, "height", "display", 65535, &v)) p.displayHeight = static_cast<DWORD>(v);
    p.displayDpi = DpiFromEnvironment();
    if (r.Number(s, "dpi", "display", 1000, &v)) {
        if (v != 96 && v != 120 && v != 144)
            r.Fail(s["dpi"], "display.dpi", "expected 96, 120 or 144, got " + std::to_string(v));
        p.displayDpi = static_cast<DWORD>(v);
        p.displayDpiGiven = true;
    }
    if (p.displayWidth == 0 || p.displayHeight == 0)
        r.Fail(s, "display", "the screen needs a width and a height above 0");
}

// The profile text with the DPI named, so that the machine keeps the DPI
// it was made with (a display section without one gets it as its first key).
std::string WithDisplayDpi(const std::string& yaml, DWORD dpi) {
    std::string text = yaml.empty() ? std::string(DefaultProfileYaml()) : yaml;
    const std::string line = "  dpi: " + std::to_string(dpi) + "\n";
    static const std::regex kSection("(^|\n)display:[ \t]*(#[^\n]*)?\n");
    std::smatch m;
    if (std::regex_search(text, m, kSection)) {
        text.insert(static_cast<size_t>(m.position(0) + m.length(0)), line);
        return text;
    }
    YAML::Node doc = YAML::Load(text);
    if (doc["display"].IsDefined()) {
        doc["display"]["dpi"] = dpi;
        YAML::Emitter out;
        out << doc;
        return std::string(out.c_str()) + "\n";
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text + "display:\n" + line;
}

void ReadLocale(const Reader& r, const YAML::Node& doc, MachineProfile& p) {
    YAML::Node s = r.Section(doc, "locale",
                             {"ansi_code_page", "oem_code_page", "user_locale", "system_locale",
                              "ui_language", "preferred_ui_languages"});
    ULONGLONG v = 0;
    if (r.Number(s, "ansi_code_page", "locale", 65535, &v)) p.ansiCodePage = static_cast<UINT>(v);
    if (r.Number(s, "oem_code_page", "locale", 65535, &v)) p.oemCodePage = static_cast<UINT>(v);
    if (r.Number(s, "user_locale", "locale", 0xFFFFFFFF, &v)) p.userLocale = static_cast<LCID>(v);
    if (r.Number(s, "system_locale", "locale", 0xFFFFFFFF, &v))
        p.systemLocale = static_cast<LCID>(v);
    if (r.Number(s, "ui_language", "locale", 0xFFFF, &v)) p.uiLanguage = static_cast<LANGID>(v);
    if (s.IsDefined() && s["preferred_ui_languages"].IsDefined()) {
        YAML::Node list = s["preferred_ui_languages"];
        if (!list.IsSequence())
            r.Fail(list, "locale.preferred_ui_languages",
                   "expected a list, got " + Reader::Shown(list));
        p.preferredUiLanguages.clear();
        for (size_t i = 0; i < list.size(); ++i) {
            std::string name = "locale.preferred_ui_languages[" + std::to_string(i) + "]";
            if (!list[i].IsScalar())
                r.Fail(list[i], name, "expected a number, got " + Reader::Shown(list[i]));
            p.preferredUiLanguages.push_back(
                static_cast<LANGID>(r.ParseNumber(list[i], name, list[i].Scalar(), 0xFFFF)));
        }
    }
}

// shares: [{host: fileserver, name: backup, folder: 'C:\\shares\\backup'}]
void ReadShares(const Reader& r, const YAML::Node& doc, MachineProfile& p) {
    YAML::Node list = doc["shares"];
    if (!list.IsDefined() || list.IsNull()) return;
    if (!list.IsSequence()) r.Fail(list, "shares", "expected a list, got " + Reader::Shown(list));
    for (size_t i = 0; i < list.size(); ++i) {
        std::string path = "shares[" + std::to_string(i) + "]";
        YAML::Node s = list[i];
        if (!s.IsMap()) r.Fail(s, path, "expected a mapping, got " + Reader::Shown(s));
        r.Section(s, path, {"host", "name", "folder"});
        ShareProfile share;
        if (!r.String(s, "host", path, &share.host) || share.host.empty())
            r.Fail(s, path, "a share needs a host");
        if (!r.String(s, "name", path, &share.name) || share.name.empty())
            r.Fail(s, path, "a share needs a name");
        if (!r.String(s, "folder", path, &share.folder)) r.Fail(s, path, "a share needs a folder");
        const std::u16string& f = share.folder;
        if (f.size() < 3 || f[1] != u':' || f[2] != u'\\' || !p.Volume(f[0]))
            r.Fail(s["folder"], path + ".folder", "expected a folder of a drive of the machine");
        for (char16_t c : share.host + share.name)
            if (c == u'\\' || c == u'/') r.Fail(s, path, "host and name are single names");
        p.shares.push_back(share);
    }
}

void ReadVolumes(const Reader& r, const YAML::Node& doc, MachineProfile& p) {
    YAML::Node list = doc["volumes"];
    if (!list.IsDefined() || list.IsNull()) return;
    if (!list.IsSequence()) r.Fail(list, "volumes", "expected a list, got " + Reader::Shown(list));
    std::vector<VolumeProfile> volumes;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string path = "volumes[" + std::to_string(i) + "]";
        YAML::Node s = list[i];
        if (!s.IsMap()) r.Fail(s, path, "expected a mapping, got " + Reader::Shown(s));
        r.Section(s, path,
                  {"letter", "label", "file_system", "type", "total_bytes", "free_bytes", "serial",
                   "floppy"});
        VolumeProfile vol;
        std::u16string letter;
        if (!r.String(s, "letter", path, &letter)) r.Fail(s, path, "a volume needs a letter");
        char16_t c = letter.size() == 1 ? letter[0] : 0;
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c < u'A' || c > u'Z')
            r.Fail(s["letter"], path + ".letter", "expected a drive letter A to Z");
        for (const auto& other : volumes)
            if (other.letter == c)
                r.Fail(s["letter"], path + ".letter", "the letter is used twice");
        vol.letter = c;
        r.String(s, "label", path, &vol.label);
        r.String(s, "file_system", path, &vol.fileSystem);
        ULONGLONG v = 0;
        if (r.Named(s, "type", path,
                    {{"removable", 2}, {"fixed", 3}, {"network", 4}, {"cdrom", 5}, {"ramdisk", 6}},
                    6, &v))
            vol.driveType = static_cast<UINT>(v);
        if (r.Number(s, "total_bytes", path, ~0ull, &v)) vol.totalBytes = v;
        if (r.Number(s, "free_bytes", path, ~0ull, &v)) vol.freeBytes = v;
        if (vol.freeBytes > vol.totalBytes)
            r.Fail(s, path, "free_bytes is larger than total_bytes");
        if (r.Number(s, "serial", path, 0xFFFFFFFF, &v)) vol.serialNumber = static_cast<DWORD>(v);
        if (r.Named(s, "floppy", path, {{"false", 0}, {"true", 1}}, 1, &v)) vol.floppy = v == 1;
        if (vol.floppy && vol.driveType != 2)
            r.Fail(s["floppy"], path + ".floppy", "only a removable volume can be a floppy");
        volumes.push_back(vol);
    }
    bool hasC = false;
    for (const auto& v : volumes) hasC = hasC || v.letter == u'C';
    if (!hasC) volumes.insert(volumes.begin(), VolumeProfile{});
    for (size_t i = 0; i < volumes.size(); ++i)
        if (volumes[i].letter == u'C' && i != 0) std::swap(volumes[0], volumes[i]);
    p.volumes = std::move(volumes);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes `text` to `path` through a temporary file, so that a reader never
// sees half of it.
void WriteFileAtomically(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) throw ProfileError("cannot write '" + tmp + "'");
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::string err = std::strerror(errno);
        std::remove(tmp.c_str());
        throw ProfileError("cannot write '" + path + "' (" + err + ")");
    }
}

void MakeVolumeFolders(const std::string& root, const MachineProfile& profile) {
    for (const auto& vol : profile.volumes) {
        std::string dir = root + "/drive_" + static_cast<char>(vol.letter - u'A' + 'a');
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) throw ProfileError("cannot make '" + dir + "' (" + ec.message() + ")");
    }
}

void RestoreCreatedProfile() {
    Created& c = TheCreated();
    if (!c.active || !c.changed) return;
    c.changed = false;
    try {
        testing::LoadProfile(c.yaml);
    } catch (const std::exception&) {
    }
    c.changed = false;
}
const bool g_registered = (AddResetHook(&RestoreCreatedProfile), true);

// The YAML reader takes a text that ends in a plain key without its colon
// ("  version" as the last line of a cut file) as that key with no value.
// Such a key is the last token of the text: the node that starts last.
// (Nodes are not kept: assigning a YAML::Node rewrites the node it refers to.)
struct LastNode {
    std::string path;  // of the mapping holding the key
    std::string key;
    YAML::Mark mark;
    bool nullKey = false;  // a scalar key without a value, in a block mapping
};

// An alias ("*name") is the node its anchor named, which starts before the
// alias (and may hold it, "&a [*a]"): only nodes written inside `parent`
// start after it.
bool Inside(const YAML::Node& child, const YAML::Node& parent) {
    return child.Mark().pos > parent.Mark().pos;
}

void FindLastNode(const YAML::Node& node, const std::string& path, LastNode& last) {
    if (node.Mark().pos > last.mark.pos) last = LastNode{path, {}, node.Mark(), false};
    if (node.IsMap()) {
        const bool block = node.Style() != YAML::EmitterStyle::Flow;
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (!Inside(it->second, node)) continue;
            std::string name = it->first.IsScalar() ? it->first.Scalar() : std::string("?");
            if (it->first.Mark().pos > last.mark.pos)
                last = LastNode{path, name, it->first.Mark(),
                                block && it->first.IsScalar() && it->second.IsNull()};
            FindLastNode(it->second, path.empty() ? name : path + "." + name, last);
        }
    } else if (node.IsSequence()) {
        for (std::size_t i = 0; i < node.size(); ++i)
            if (Inside(node[i], node))
                FindLastNode(node[i], path + "[" + std::to_string(i) + "]", last);
    }
}

// Whether the key that starts at `pos` of `text` is followed by the ":" of
// a mapping entry (or is an explicit "? key", which needs none).
bool KeyHasColon(const std::string& text, std::size_t pos) {
    if (pos > 0) {
        std::size_t before = text.find_last_not_of(" \t", pos - 1);
        if (before != std::string::npos && text[before] == '?') return true;
    }
    std::size_t i = pos;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        const char quote = text[i++];
        while (i < text.size()) {
            if (quote == '"' && text[i] == '\\') {
                i += 2;
                continue;
            }
            if (text[i] == quote) {
                if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            ++i;
        }
    }
    // A plain key ends at ": " or at a comment; neither is part of one.
    for (; i < text.size(); ++i) {
        const bool spaceAfter =
            i + 1 == text.size() || std::isspace(static_cast<unsigned char>(text[i + 1]));
        if (text[i] == ':' && spaceAfter) return true;
        if (text[i] == '#' && i > pos && std::isspace(static_cast<unsigned char>(text[i - 1])))
            return false;
    }
    return false;
}

void RefuseKeyWithoutColon(const Reader& r, const YAML::Node& doc, const std::string& text) {
    LastNode last;
    FindLastNode(doc, "", last);
    if (!last.nullKey || last.mark.pos < 0) return;
    if (KeyHasColon(text, static_cast<std::size_t>(last.mark.pos))) return;
    std::string path = Reader::Quoted(last.path);  // names from the document
    r.Fail(last.mark, last.path.empty() ? "the document" : path.substr(1, path.size() - 2),
           "the key " + Reader::Quoted(last.key) + " has no \":\" (is the file cut short?)");
}

}  // namespace

const VolumeProfile* MachineProfile::Volume(char16_t letter) const {
    if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
    for (const auto& v : volumes)
        if (v.letter == letter) return &v;
    return nullptr;
}

const ShareProfile* MachineProfile::Share(std::u16string_view host,
                                          std::u16string_view name) const {
    for (const auto& s : shares)
        if (PathNamesEqual(s.host, host) && PathNamesEqual(s.name, name)) return &s;
    return nullptr;
}

bool MachineProfile::Os64Bit() const {
    return processorArchitecture == 9 || processorArchitecture == 12 || processorArchitecture == 6;
}

MachineProfile ParseProfile(const std::string& yaml, const std::string& source) {
    MachineProfile p;
    YAML::Node doc;
    const std::string text = yaml.empty() ? std::string(DefaultProfileYaml()) : yaml;
    try {
        doc = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        std::ostringstream msg;
        msg << source;
        if (e.mark.line >= 0) msg << " line " << e.mark.line + 1;
        msg << ": syntax error: " << OneLine(e.msg);
        throw ProfileError(msg.str());
    }
    Reader r(source);
    if (doc.IsNull() || !doc.IsDefined()) doc = YAML::Node(YAML::NodeType::Map);
    if (!doc.IsMap()) r.Fail(doc, "the document", "expected a mapping of sections");
    RefuseKeyWithoutColon(r, doc, text);
    try {
        ReadWindows(r, doc, p);
        ReadProcessor(r, doc, p);
        ReadNames(r, doc, p);
        ReadLocale(r, doc, p);
        ReadVolumes(r, doc, p);
        ReadShares(r, doc, p);
        ReadDisplay(r, doc, p);
    } catch (const YAML::Exception& e) {
        throw ProfileError(source + ": " + OneLine(e.what()));
    }
    p.document = doc;
    return p;
}

void LoadMachine() {
    std::lock_guard<std::mutex> g(LoadLock());
    if (g_loaded.load()) return;
    const char* env = std::getenv("WINSYS_ROOT");
    if (!env || !*env)
        throw ProfileError(
            "WINSYS_ROOT is not set; it must name the folder of the machine "
            "(make one with \"winsys-machine init FOLDER\")");
    std::string root = env;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0)
        throw ProfileError("the machine root '" + root + "' named by WINSYS_ROOT cannot be used (" +
                           std::strerror(errno) + ")");
    if (!S_ISDIR(st.st_mode))
        throw ProfileError("the machine root '" + root + "' named by WINSYS_ROOT is not a folder");
    if (::access(root.c_str(), R_OK | X_OK) != 0)
        throw ProfileError("the machine root '" + root + "' named by WINSYS_ROOT cannot be read (" +
                           std::strerror(errno) + ")");
    char* real = ::realpath(root.c_str(), nullptr);
    if (real) {
        root = real;
        std::free(real);
    }
    if (!IsDirectory(root + "/drive_c"))
        throw ProfileError("the machine root '" + root + "' has no drive_c folder");
    std::string file = root + "/machine.yaml";
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ProfileError("cannot read '" + file + "' (" + std::strerror(errno) + ")");
    std::stringstream text;
    text << in.rdbuf();
    std::string yaml = text.str();
    bool blank = yaml.find_first_not_of(" \t\r\n") == std::string::npos;
    MachineProfile p = ParseProfile(blank ? std::string("{}") : yaml, "machine.yaml");
    p.generation = NextGeneration();
    TheProfile() = std::move(p);
    TheRoot() = root;
    g_loaded.store(true);
}

void StopWithMachineError(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "winsys: %s\n", message.c_str());
    std::fflush(stderr);
    ::_exit(70);
}

namespace {

// The process gets the machine's environment once, beneath its own, when
// the machine is first loaded.
void AddMachineEnvironment() {
    static std::once_flag environment;
    std::call_once(environment, [] {
        WCHAR name[257];
        DWORD size = 257;
        const DWORD saved = GetLastError();
        std::u16string user = GetUserNameW(name, &size) && name[0] ? name : u"Administrator";
        SetLastError(saved);
        SetEnvironmentBeneath(MachineEnvironment(TheProfile(), user));
    });
}

}  // namespace

void LoadMachineOrStop() {
    if (g_loaded.load()) return;
    try {
        LoadMachine();
    } catch (const std::exception& e) {
        StopWithMachineError(e.what());
    }
    AddMachineEnvironment();
}

std::vector<std::pair<std::u16string, std::u16string>> MachineEnvironment(
    const MachineProfile& p, const std::u16string& userName) {
    const bool os64 = p.Os64Bit();
    const bool wow64 = p.Wow64();
    const std::u16string programFiles = wow64 ? u"C:\\Program Files (x86)" : u"C:\\Program Files";
    auto architecture = [](WORD a) -> std::u16string {
        switch (a) {
            case PROCESSOR_ARCHITECTURE_AMD64:
                return u"AMD64";
            case PROCESSOR_ARCHITECTURE_ARM64:
                return u"ARM64";
            case PROCESSOR_ARCHITECTURE_IA64:
                return u"IA64";
            default:
                return u"x86";
        }
    };
    std::vector<std::pair<std::u16string, std::u16string>> vars = {
        {u"SystemRoot", u"C:\\Windows"},
        {u"windir", u"C:\\Windows"},
        {u"SystemDrive", u"C:"},
        {u"ProgramData", u"C:\\ProgramData"},
        {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
        {u"ProgramFiles", programFiles},
        {u"CommonProgramFiles", programFiles + u"\\Common Files"},
        {u"TEMP", u"C:\\Windows\\Temp"},
        {u"TMP", u"C:\\Windows\\Temp"},
        {u"COMPUTERNAME", p.computerName},
        {u"USERNAME", userName},
        {u"USERPROFILE", u"C:\\Users\\" + userName},
        {u"PATH",
         u"C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem;"
         u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\"},
        {u"PATHEXT", u".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
        {u"PROCESSOR_ARCHITECTURE",
         architecture(wow64 ? PROCESSOR_ARCHITECTURE_INTEL : p.processorArchitecture)},
        {u"OS", u"Windows_NT"},
    };
    if (os64) {
        vars.emplace_back(u"ProgramFiles(x86)", u"C:\\Program Files (x86)");
        vars.emplace_back(u"CommonProgramFiles(x86)", u"C:\\Program Files (x86)\\Common Files");
        vars.emplace_back(u"ProgramW6432", u"C:\\Program Files");
        vars.emplace_back(u"CommonProgramW6432", u"C:\\Program Files\\Common Files");
    }
    if (wow64) vars.emplace_back(u"PROCESSOR_ARCHITEW6432", architecture(p.processorArchitecture));
    return vars;
}

DWORD DisplayDpi() {
    if (!g_loaded.load()) return DpiFromEnvironment();
    std::lock_guard<std::mutex> g(LoadLock());
    return TheProfile().displayDpi;
}

const MachineProfile& Profile() {
    LoadMachineOrStop();
    return TheProfile();
}

const std::string& RootDir() {
    LoadMachineOrStop();
    return TheRoot();
}

void CreateMachineTree(const std::string& root, const std::string& profileYaml,
                       const MachineProfile& profile) {
    static const char* const kFolders[] = {
        "Windows/System32",
        "Windows/Temp",
        "ProgramData/Microsoft/Windows/Start Menu/Programs",
        "Program Files/Common Files",
        "Program Files (x86)/Common Files",
        "Users/Administrator/AppData/Local",
        "Users/Administrator/AppData/Roaming",
        "Users/Public",
    };
    for (const char* f : kFolders) {
        std::error_code ec;
        std::filesystem::create_directories(root + "/drive_c/" + f, ec);
        if (ec)
            throw ProfileError("cannot make '" + root + "/drive_c/" + f + "' (" + ec.message() +
                               ")");
    }
    MakeVolumeFolders(root, profile);
    // The Windows Installer library of the system folder, for the readers
    // of its version resource.
    const std::string msiDll = root + "/drive_c/Windows/System32/msi.dll";
    std::error_code ec;
    if (!std::filesystem::exists(msiDll, ec))
        WriteFileAtomically(
            msiDll, std::string(reinterpret_cast<const char*>(kMsiDllImage), kMsiDllImageSize));
    WriteFileAtomically(root + "/machine.yaml",
                        profileYaml.empty() ? std::string(DefaultProfileYaml()) : profileYaml);
}

std::string DescribeProfile(const MachineProfile& p) {
    static const char* const kTypes[] = {"?", "workstation", "domain controller", "server"};
    std::ostringstream o;
    char hex[32];
    o << "windows: " << p.majorVersion << "." << p.minorVersion << "." << p.buildNumber << "."
      << p.ubr << " (" << (p.windows9x ? "9x" : "NT") << ", "
      << (p.productType <= 3 ? kTypes[p.productType] : "?") << ")\n";
    std::snprintf(hex, sizeof hex, "0x%04X", p.suiteMask);
    o << "service pack: " << p.servicePackMajor << "." << p.servicePackMinor << " \""
      << ToUtf8(p.csdVersion) << "\", suite mask " << hex << "\n";
    o << "processor: architecture " << p.processorArchitecture << ", " << p.numberOfProcessors
      << " processor(s)\n";
    o << "process: " << (p.process64Bit ? 64 : 32) << "-bit" << (p.Wow64() ? " (WOW64)" : "")
      << "\n";
    o << "names: computer " << ToUtf8(p.computerName) << ", dns host " << ToUtf8(p.dnsHostName)
      << ", dns domain \"" << ToUtf8(p.dnsDomain) << "\", workgroup " << ToUtf8(p.workgroup)
      << "\n";
    o << "locale: ansi " << p.ansiCodePage << ", oem " << p.oemCodePage;
    std::snprintf(hex, sizeof hex, "0x%04X", p.userLocale);
    o << ", user " << hex;
    std::snprintf(hex, sizeof hex, "0x%04X", p.systemLocale);
    o << ", system " << hex;
    std::snprintf(hex, sizeof hex, "0x%04X", p.uiLanguage);
    o << ", ui " << hex << ", preferred";
    for (LANGID l : p.preferredUiLanguages) {
        std::snprintf(hex, sizeof hex, " 0x%04X", l);
        o << hex;
    }
    o << "\n";
    for (const auto& v : p.volumes) {
        std::snprintf(hex, sizeof hex, "%08X", v.serialNumber);
        o << "volume " << static_cast<char>(v.letter) << ": " << ToUtf8(v.fileSystem) << " \""
          << ToUtf8(v.label) << "\" type " << v.driveType << ", " << v.freeBytes << " of "
          << v.totalBytes << " bytes free, serial " << hex << "\n";
    }
    return o.str();
}

namespace testing {

std::string CreateMachine(const std::string& given) {
    (void)g_registered;
    MachineProfile profile = ParseProfile(given);
    const std::string profileYaml =
        profile.displayDpiGiven ? given : WithDisplayDpi(given, profile.displayDpi);
    std::string tmpl = (std::filesystem::temp_directory_path() / "winsys-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw ProfileError("cannot make a machine root in '" + tmpl + "' (" + std::strerror(errno) +
                           ")");
    char* real = ::realpath(tmpl.c_str(), nullptr);
    std::string root = real ? real : tmpl;
    std::free(real);
    CreateMachineTree(root, profileYaml, profile);
    ::setenv("WINSYS_ROOT", root.c_str(), 1);
    {
        std::lock_guard<std::mutex> g(LoadLock());
        profile.generation = NextGeneration();
        TheProfile() = std::move(profile);
        TheRoot() = root;
        g_loaded.store(true);
    }
    AddMachineEnvironment();
    Created& c = TheCreated();
    c.active = true;
    c.changed = false;
    c.yaml = profileYaml;
    return root;
}

void LoadProfile(const std::string& profileYaml) {
    MachineProfile profile = ParseProfile(profileYaml);
    const std::string& root = RootDir();
    MakeVolumeFolders(root, profile);
    WriteFileAtomically(root + "/machine.yaml",
                        profileYaml.empty() ? std::string(DefaultProfileYaml()) : profileYaml);
    {
        std::lock_guard<std::mutex> g(LoadLock());
        profile.generation = NextGeneration();
        TheProfile() = std::move(profile);
    }
    TheCreated().changed = true;
}

}  // namespace testing
}  // namespace winsys
