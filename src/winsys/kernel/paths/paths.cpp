// Windows paths over the machine's drive folders (see internal/paths.h).
#include "internal/paths.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "internal/file_meta.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "text/text_internal.h"
#include "winsys/env.h"

namespace winsys {
namespace {

bool IsSep(char16_t c) {
    return c == u'\\' || c == u'/';
}
bool IsAsciiLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
char16_t UpperLetter(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

enum class Device { None, Null, Refused };

// The parsed, lexically normalised form of a Windows path.
struct Parsed {
    char16_t drive = u'C';
    std::vector<std::u16string> parts;
    bool trailingSep = false;
    Device device = Device::None;
};

Device DeviceOf(const std::u16string& name) {
    std::u16string base = name.substr(0, name.find(u'.'));
    while (!base.empty() && base.back() == u' ') base.pop_back();
    std::u16string up;
    for (char16_t c : base) up += PathUpcase(c);
    if (up == u"NUL") return Device::Null;
    if (up == u"CON" || up == u"AUX" || up == u"PRN" || up == u"CONIN$" || up == u"CONOUT$")
        return Device::Refused;
    if (up.size() == 4 && (up.compare(0, 3, u"COM") == 0 || up.compare(0, 3, u"LPT") == 0) &&
        up[3] >= u'1' && up[3] <= u'9')
        return Device::Refused;
    return Device::None;
}

std::mutex& CwdLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::u16string& Cwd() {
    static auto* s = new std::u16string;
    return *s;
}

// Appends the components of `rest` to `p` (resolving "." and ".."), or
// fails with ERROR_INVALID_NAME for a forbidden character.
bool AddComponents(std::u16string_view rest, Parsed* p) {
    size_t i = 0;
    p->trailingSep = !rest.empty() && IsSep(rest.back());
    while (i < rest.size()) {
        while (i < rest.size() && IsSep(rest[i])) ++i;
        size_t j = i;
        while (j < rest.size() && !IsSep(rest[j])) ++j;
        std::u16string part(rest.substr(i, j - i));
        i = j;
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            if (!p->parts.empty()) p->parts.pop_back();
            continue;
        }
        for (char16_t c : part) {
            if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' ||
                c == u'?' || c == u'*') {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
        }
        while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
        if (part.empty()) continue;
        p->parts.push_back(std::move(part));
    }
    return true;
}

bool ParseDriveAbsolute(char16_t drive, std::u16string_view rest, Parsed* p) {
    p->drive = UpperLetter(drive);
    p->parts.clear();
    return AddComponents(rest, p);
}

bool Parse(std::u16string_view path, Parsed* p);

// "host\share\rest" of a UNC path: a share of the profile stands for its
// folder; there is no other network.
bool ParseShare(std::u16string_view unc, Parsed* p) {
    std::size_t hostEnd = 0;
    while (hostEnd < unc.size() && !IsSep(unc[hostEnd])) ++hostEnd;
    std::size_t shareEnd = hostEnd < unc.size() ? hostEnd + 1 : hostEnd;
    while (shareEnd < unc.size() && !IsSep(unc[shareEnd])) ++shareEnd;
    const ShareProfile* share =
        hostEnd && hostEnd < unc.size() && shareEnd > hostEnd + 1
            ? Profile().Share(unc.substr(0, hostEnd),
                              unc.substr(hostEnd + 1, shareEnd - hostEnd - 1))
            : nullptr;
    if (!share) {
        SetLastError(ERROR_BAD_NETPATH);
        return false;
    }
    std::u16string local = share->folder;
    if (shareEnd < unc.size()) {
        // A rest that climbs above the share stays at its folder, as ".."
        // stays at a drive's root.
        Parsed folder;
        if (!Parse(local, &folder)) return false;
        Parsed rest;
        rest.drive = folder.drive;
        if (!AddComponents(unc.substr(shareEnd), &rest)) return false;
        folder.parts.insert(folder.parts.end(), rest.parts.begin(), rest.parts.end());
        folder.trailingSep = rest.trailingSep;
        *p = std::move(folder);
        return true;
    }
    return Parse(local, p);
}

bool Parse(std::u16string_view path, Parsed* p);

bool ParseAgainstCwd(std::u16string_view rest, bool fromDriveRoot, Parsed* p) {
    Parsed cwd;
    if (!Parse(CurrentDirectory(), &cwd)) return false;
    p->drive = cwd.drive;
    p->parts = fromDriveRoot ? std::vector<std::u16string>() : cwd.parts;
    return AddComponents(rest, p);
}

bool Parse(std::u16string_view path, Parsed* p) {
    *p = Parsed();
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (path.find(u'\0') != std::u16string_view::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    auto driveAt = [&](std::u16string_view s) {
        return s.size() >= 2 && IsAsciiLetter(s[0]) && s[1] == u':';
    };
    // \\?\ and \??\ (no normalisation on Windows; resolving "." and ".."
    // here keeps every result inside the drive all the same).
    if (path.size() >= 4 && path[0] == u'\\' &&
        ((path[1] == u'\\' && path[2] == u'?') || (path[1] == u'?' && path[2] == u'?')) &&
        path[3] == u'\\') {
        std::u16string_view rest = path.substr(4);
        if (rest.size() >= 4 && PathNamesEqual(rest.substr(0, 3), u"UNC") && rest[3] == u'\\')
            return ParseShare(rest.substr(4), p);
        if (driveAt(rest) && (rest.size() == 2 || rest[2] == u'\\'))
            return ParseDriveAbsolute(rest[0], rest.substr(2), p);
        if (DeviceOf(std::u16string(rest)) == Device::Null && rest.find(u'\\') == rest.npos) {
            p->device = Device::Null;
            return true;
        }
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // \\.\ device namespace.
    if (path.size() >= 4 && IsSep(path[0]) && IsSep(path[1]) && path[2] == u'.' && IsSep(path[3])) {
        std::u16string_view rest = path.substr(4);
        if (driveAt(rest) && (rest.size() == 2 || IsSep(rest[2])))
            return ParseDriveAbsolute(rest[0], rest.substr(2), p);
        bool plain = true;
        for (char16_t c : rest) plain = plain && !IsSep(c);
        if (plain && DeviceOf(std::u16string(rest)) == Device::Null) {
            p->device = Device::Null;
            return true;
        }
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) return ParseShare(path.substr(2), p);
    if (path[0] == u'/') {
        SetLastError(ERROR_PATH_NOT_FOUND);  // a host path, never followed
        return false;
    }
    if (driveAt(path)) {
        if (path.size() >= 3 && IsSep(path[2]))
            return ParseDriveAbsolute(path[0], path.substr(2), p);
        // C:name is relative to the current directory when it is on that
        // drive, else to the drive's own current directory, which the
        // environment variable "=C:" keeps, else to the drive's root.
        Parsed cwd;
        if (!Parse(CurrentDirectory(), &cwd)) return false;
        p->drive = UpperLetter(path[0]);
        if (cwd.drive == p->drive) {
            p->parts = cwd.parts;
        } else {
            const char16_t name[] = {u'=', p->drive, u':', u'\0'};
            WCHAR value[MAX_PATH];
            const DWORD saved = GetLastError();
            const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
            SetLastError(saved);
            Parsed own;
            if (n > 3 && n < MAX_PATH && UpperLetter(value[0]) == p->drive && value[1] == u':' &&
                IsSep(value[2]) &&
                ParseDriveAbsolute(p->drive, std::u16string_view(value + 2, n - 2), &own))
                p->parts = own.parts;
        }
        return AddComponents(path.substr(2), p);
    }
    if (path[0] == u'\\') return ParseAgainstCwd(path, true, p);
    return ParseAgainstCwd(path, false, p);
}

std::u16string Join(const Parsed& p, bool withTrailing) {
    std::u16string out;
    out += p.drive;
    out += u":\\";
    for (size_t i = 0; i < p.parts.size(); ++i) {
        if (i) out += u'\\';
        out += p.parts[i];
    }
    if (withTrailing && p.trailingSep && !p.parts.empty()) out += u'\\';
    return out;
}

std::string DriveFolder(char16_t letter) {
    return RootDir() + "/drive_" + static_cast<char>(UpperLetter(letter) - u'A' + 'a');
}

bool Inside(const std::string& path, const std::string& boundary) {
    return path == boundary ||
           (path.size() > boundary.size() && path.compare(0, boundary.size(), boundary) == 0 &&
            path[boundary.size()] == '/');
}

std::string RealPath(const std::string& path, bool* ok) {
    char* r = ::realpath(path.c_str(), nullptr);
    *ok = r != nullptr;
    std::string out = r ? r : std::string();
    std::free(r);
    return out;
}

std::string LexicalNormal(const std::string& abs) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < abs.size()) {
        while (i < abs.size() && abs[i] == '/') ++i;
        size_t j = abs.find('/', i);
        if (j == std::string::npos) j = abs.size();
        std::string part = abs.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// Whether the symbolic link `link` leads to a place inside `boundary`
// (also when its target does not exist yet, since creating a file through
// the link would create the target).
bool LinkStaysInside(const std::string& link, const std::string& boundary) {
    bool ok = false;
    std::string real = RealPath(link, &ok);
    if (ok) return Inside(real, boundary);
    if (errno != ENOENT) return false;  // loops and the like
    char buf[PATH_MAX];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    std::string target(buf, static_cast<size_t>(n));
    if (target[0] != '/') {
        std::string dir = RealPath(link.substr(0, link.rfind('/')), &ok);
        if (!ok) return false;
        target = dir + "/" + target;
    }
    target = LexicalNormal(target);
    // The longest existing folder of the target must lie inside, and the
    // first missing component must really be missing (no dangling chains).
    std::string prefix = target;
    while (true) {
        size_t cut = prefix.rfind('/');
        std::string missing = prefix;
        prefix = cut == 0 ? "/" : prefix.substr(0, cut);
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0) {
            if (::lstat(missing.c_str(), &st) == 0) return false;
            std::string realPrefix = RealPath(prefix, &ok);
            return ok && Inside(realPrefix, boundary);
        }
        if (prefix == "/") return false;
    }
}

struct ProgramInfo {
    std::string host;
    std::u16string windows;
    std::string mountHost;  // the real folder shown at kProgramMount, or empty
};

const ProgramInfo& Program();

bool HostToWindowsDrives(const std::string& host, std::u16string* out) {
    const std::string& root = RootDir();
    for (const auto& vol : Profile().volumes) {
        std::string dir = root + "/drive_" + static_cast<char>(vol.letter - u'A' + 'a');
        if (!Inside(host, dir)) continue;
        std::u16string w;
        w += vol.letter;
        w += u":\\";
        std::u16string rest = PathFromUtf8(host.substr(dir.size()));
        for (char16_t& c : rest)
            if (c == u'/') c = u'\\';
        if (!rest.empty() && rest[0] == u'\\') rest.erase(0, 1);
        *out = w + rest;
        return true;
    }
    return false;
}

const ProgramInfo& Program() {
    static ProgramInfo* info = [] {
        auto* p = new ProgramInfo;
        bool ok = false;
        p->host = RealPath("/proc/self/exe", &ok);
        if (!ok) p->host = "/proc/self/exe";
        if (!HostToWindowsDrives(p->host, &p->windows)) {
            p->mountHost = p->host.substr(0, p->host.rfind('/'));
            if (p->mountHost.empty()) p->mountHost = "/";
            p->windows = std::u16string(kProgramMount) + u"\\" +
                         PathFromUtf8(p->host.substr(p->host.rfind('/') + 1));
        }
        return p;
    }();
    return *info;
}

bool IsAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The entry of folder `dir` named `name` without case, preferring an
// exact match, and its lstat in *st; empty when there is none. An ASCII
// entry decodes to as many units as it has bytes, so one of another length
// than the name's is passed over without decoding it.
std::string FindEntry(const std::string& dir, const std::u16string& name, struct stat* st) {
    std::string exact = PathToUtf8(name);
    std::string path = dir + "/" + exact;
    if (::lstat(path.c_str(), st) == 0) return exact;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::string();
    std::string found;
    while (dirent* e = ::readdir(d)) {
        std::string_view entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (entry.size() != name.size() && IsAscii(entry)) continue;
        if (PathNamesEqual(PathFromUtf8(entry), name)) {
            found = entry;
            break;
        }
    }
    ::closedir(d);
    // A short name names the entry that keeps it.
    if (found.empty() && IsShortNameForm(name)) found = FindByShortName(dir, name);
    if (!found.empty() && ::lstat((dir + "/" + found).c_str(), st) != 0) found.clear();
    return found;
}

}  // namespace

// Most names are ASCII, which converts unit for unit either way. The
// text ends at its first NUL, as a C string would.
std::string PathToUtf8(std::u16string_view s) {
    std::string out(s.size(), '\0');
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= 0x80) return Utf16ToUtf8Lossy(std::u16string(s).c_str());
        if (s[i] == 0) {
            out.resize(i);
            break;
        }
        out[i] = static_cast<char>(s[i]);
    }
    return out;
}

std::u16string PathFromUtf8(std::string_view s) {
    std::u16string out(s.size(), u'\0');
    for (size_t i = 0; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) >= 0x80) return Utf8ToUtf16(s);
        out[i] = static_cast<char16_t>(s[i]);
    }
    return out;
}

char16_t PathUpcase(char16_t c) {
    if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? c : static_cast<char16_t>(c - 1);
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x3B1 && c <= 0x3C9) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    return c;
}

bool PathNamesEqual(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (PathUpcase(a[i]) != PathUpcase(b[i])) return false;
    return true;
}

bool FullWindowsPath(std::u16string_view windowsPath, std::u16string* out) {
    Parsed p;
    if (!Parse(windowsPath, &p)) return false;
    if (p.device == Device::None && !p.parts.empty()) p.device = DeviceOf(p.parts.back());
    if (p.device == Device::Null) {
        *out = u"\\\\.\\NUL";
        return true;
    }
    *out = Join(p, true);
    return true;
}

bool MapPath(std::u16string_view windowsPath, MappedPath* out) {
    Parsed p;
    if (!Parse(windowsPath, &p)) return false;
    if (p.device == Device::None && !p.parts.empty()) p.device = DeviceOf(p.parts.back());
    MappedPath m;
    if (p.device == Device::Null) {
        m.hostPath = "/dev/null";
        m.windowsPath = u"\\\\.\\NUL";
        m.nullDevice = m.exists = m.parentExists = true;
        *out = std::move(m);
        return true;
    }
    if (p.device == Device::Refused) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (!Profile().Volume(p.drive)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::string base = DriveFolder(p.drive);
    std::string boundary = RootDir();
    std::u16string windows = Join(Parsed{p.drive, {}, false, Device::None}, false);
    size_t first = 0;
    const ProgramInfo& prog = Program();
    if (!prog.mountHost.empty() && p.drive == u'C' && !p.parts.empty() &&
        PathNamesEqual(p.parts[0], std::u16string_view(kProgramMount).substr(3))) {
        bool ok = false;
        base = RealPath(prog.mountHost, &ok);
        if (!ok) base = prog.mountHost;
        boundary = base;
        windows = kProgramMount;
        first = 1;
        m.readOnly = true;
    }
    // One lstat per component: it tells whether the entry exists, whether
    // it is a folder to go on into, and whether it is a link to check; only
    // a link costs a second look (where it leads).
    std::string cur = base;
    struct stat st {};
    bool curExists = ::stat(base.c_str(), &st) == 0;
    bool curIsDir = curExists && S_ISDIR(st.st_mode);
    if (p.parts.size() <= first) m.parentExists = curExists;
    for (size_t i = first; i < p.parts.size(); ++i) {
        const std::u16string& part = p.parts[i];
        const bool inFolder = curExists && curIsDir;
        if (i + 1 == p.parts.size()) m.parentExists = inFolder;
        struct stat lst {};
        std::string name = inFolder ? FindEntry(cur, part, &lst) : std::string();
        curExists = !name.empty();
        curIsDir = false;
        if (!curExists) name = PathToUtf8(part);
        cur += "/" + name;
        if (windows.back() != u'\\') windows += u'\\';
        windows += PathFromUtf8(name);
        if (!curExists) continue;
        if (S_ISLNK(lst.st_mode)) {
            if (!LinkStaysInside(cur, boundary)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return false;
            }
            curExists = ::stat(cur.c_str(), &st) == 0;
            curIsDir = curExists && S_ISDIR(st.st_mode);
        } else {
            curIsDir = S_ISDIR(lst.st_mode);
        }
    }
    m.exists = curExists;
    m.isDirectory = curExists && curIsDir;
    m.hostPath = cur;
    m.windowsPath = windows;
    *out = std::move(m);
    return true;
}

bool MapPathIn(const MappedPath& folder, std::u16string_view name, MappedPath* out) {
    bool plain = !name.empty() && name != u"." && name != u".." && name.back() != u'.' &&
                 name.back() != u' ' && folder.exists && folder.isDirectory && !folder.nullDevice &&
                 !folder.readOnly;
    for (char16_t c : name)
        plain = plain && !(c < 0x20 || IsSep(c) || c == u'<' || c == u'>' || c == u':' ||
                           c == u'"' || c == u'|' || c == u'?' || c == u'*');
    if (plain) plain = DeviceOf(std::u16string(name)) == Device::None;
    std::u16string joined = folder.windowsPath;
    if (joined.empty() || joined.back() != u'\\') joined += u'\\';
    joined += name;
    if (!plain) return MapPath(joined, out);
    MappedPath m;
    m.parentExists = true;
    struct stat lst {};
    std::string entry = FindEntry(folder.hostPath, std::u16string(name), &lst);
    m.exists = !entry.empty();
    if (!m.exists) entry = PathToUtf8(name);
    m.hostPath = folder.hostPath + "/" + entry;
    m.windowsPath = folder.windowsPath;
    if (m.windowsPath.back() != u'\\') m.windowsPath += u'\\';
    m.windowsPath += PathFromUtf8(entry);
    if (m.exists && S_ISLNK(lst.st_mode)) {
        if (!LinkStaysInside(m.hostPath, RootDir())) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        struct stat st {};
        m.exists = ::stat(m.hostPath.c_str(), &st) == 0;
        m.isDirectory = m.exists && S_ISDIR(st.st_mode);
    } else {
        m.isDirectory = m.exists && S_ISDIR(lst.st_mode);
    }
    *out = std::move(m);
    return true;
}

bool HostToWindowsPath(const std::string& hostPath, std::u16string* out) {
    bool ok = false;
    std::string host = RealPath(hostPath, &ok);
    if (!ok) host = hostPath.empty() || hostPath[0] != '/' ? hostPath : LexicalNormal(hostPath);
    if (HostToWindowsDrives(host, out)) return true;
    const ProgramInfo& prog = Program();
    if (!prog.mountHost.empty() && Inside(host, prog.mountHost)) {
        std::u16string rest = PathFromUtf8(host.substr(prog.mountHost.size()));
        for (char16_t& c : rest)
            if (c == u'/') c = u'\\';
        *out = std::u16string(kProgramMount) + rest;
        return true;
    }
    return false;
}

std::u16string CurrentDirectory() {
    std::lock_guard<std::mutex> g(CwdLock());
    std::u16string& cwd = Cwd();
    if (cwd.empty()) {
        char buf[PATH_MAX];
        std::u16string mapped;
        if (::getcwd(buf, sizeof buf) && HostToWindowsDrives(buf, &mapped))
            cwd = mapped;
        else
            cwd = u"C:\\Windows\\System32";
    }
    return cwd;
}

bool SetCurrentDirectoryPath(std::u16string_view windowsPath) {
    MappedPath m;
    if (!MapPath(windowsPath, &m)) return false;
    if (m.nullDevice) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    if (!m.exists) {
        SetLastError(m.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!m.isDirectory) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    std::lock_guard<std::mutex> g(CwdLock());
    Cwd() = m.windowsPath;
    return true;
}

const std::string& ProgramHostPath() {
    return Program().host;
}
const std::u16string& ProgramWindowsPath() {
    return Program().windows;
}

}  // namespace winsys
