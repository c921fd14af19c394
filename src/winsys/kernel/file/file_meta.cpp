// The extras of a file (named streams, extended attributes) beside it in
// the machine's folder, and its 8.3 short name; internal/file_meta.h says
// where each is kept.
#include "internal/file_meta.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "internal/files.h"
#include "internal/machine.h"
#include "internal/paths.h"

namespace winsys {
namespace {

const VolumeProfile* VolumeOf(const std::u16string& windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != u':') return nullptr;
    return Profile().Volume(windowsPath[0]);
}

bool SameText(std::u16string_view a, const char16_t* b) {
    return PathNamesEqual(a, std::u16string_view(b));
}

std::string Hex(std::uint64_t v) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// A stream's name as a host file name: letters, digits, '-', '_' and '.'
// stay; every other unit is %XXXX.
std::string EncodeStreamName(const std::u16string& name) {
    std::string out = "s.";
    for (char16_t c : name) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
            c == u'-' || c == u'_' || c == u'.') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%%%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

bool DecodeStreamName(std::string_view host, std::u16string* name) {
    if (host.size() < 3 || host.compare(0, 2, "s.") != 0) return false;
    name->clear();
    for (size_t i = 2; i < host.size(); ++i) {
        if (host[i] != '%') {
            *name += static_cast<char16_t>(host[i]);
            continue;
        }
        if (i + 4 >= host.size()) return false;
        unsigned v = 0;
        if (std::sscanf(std::string(host.substr(i + 1, 4)).c_str(), "%4x", &v) != 1) return false;
        *name += static_cast<char16_t>(v);
        i += 4;
    }
    return true;
}

std::uint64_t NewTag() {
    static std::atomic<std::uint64_t> counter{0};
    std::random_device rd;
    std::uint64_t tag = (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ ++counter;
    return tag ? tag : 1;
}

std::string FolderOf(const struct stat& st, std::uint64_t tag) {
    return RootDir() + "/.winsys/extras/" + Hex(st.st_dev) + "-" + Hex(st.st_ino) + "-" + Hex(tag);
}

bool StatOf(const std::string& hostPath, int fd, struct stat* st) {
    return fd >= 0 ? ::fstat(fd, st) == 0 : ::stat(hostPath.c_str(), st) == 0;
}

// --- Short names -----------------------------------------------------------

bool ShortChar(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
        return true;
    return std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos;
}

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
}

// The base and extension a long name's short names are made from: upper
// case, no spaces, no dots but the last one's, characters an 8.3 name
// cannot hold as '_'.
void Basis(std::u16string_view name, std::u16string* base, std::u16string* ext) {
    size_t start = 0;
    while (start < name.size() && name[start] == u'.') ++start;
    const size_t dot = name.find_last_of(u'.');
    const bool hasExt = dot != std::u16string_view::npos && dot >= start;
    base->clear();
    ext->clear();
    auto add = [](std::u16string* to, char16_t c) {
        if (c == u' ' || c == u'.') return;
        *to += ShortChar(c) ? Upper(c) : u'_';
    };
    for (size_t i = start; i < (hasExt ? dot : name.size()); ++i) add(base, name[i]);
    if (hasExt)
        for (size_t i = dot + 1; i < name.size() && ext->size() < 3; ++i) add(ext, name[i]);
}

std::u16string Join(const std::u16string& stem, const std::u16string& ext) {
    return ext.empty() ? stem : stem + u"." + ext;
}

std::u16string Number(unsigned n) {
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + n % 10));
        n /= 10;
    } while (n);
    return s;
}

// The four hexadecimal digits of the hashed forms: a checksum of the long
// name in upper case.
std::u16string NameHash(std::u16string_view name) {
    std::uint32_t h = 0;
    for (char16_t c : name) h = (h * 37u + PathUpcase(c)) & 0xFFFFu;
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out(4, u'0');
    for (int i = 3; i >= 0; --i, h >>= 4) out[static_cast<size_t>(i)] = kHex[h & 15];
    return out;
}

std::u16string UpperName(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out) c = PathUpcase(c);
    return out;
}

}  // namespace

// --- Volumes -------------------------------------------------------------------

bool VolumeHoldsStreams(const std::u16string& windowsPath) {
    const VolumeProfile* v = VolumeOf(windowsPath);
    return v && SameText(v->fileSystem, u"NTFS");
}

bool VolumeHoldsShortNames(const std::u16string& windowsPath) {
    const VolumeProfile* v = VolumeOf(windowsPath);
    return v && (SameText(v->fileSystem, u"NTFS") || SameText(v->fileSystem, u"FAT") ||
                 SameText(v->fileSystem, u"FAT32"));
}

// --- Named streams ---------------------------------------------------------------

bool SplitStreamPath(std::u16string_view path, std::u16string* file, std::u16string* stream,
                     DWORD* error) {
    *error = ERROR_SUCCESS;
    size_t start = path.find_last_of(u"\\/");
    start = start == std::u16string_view::npos ? 0 : start + 1;
    // "C:name" and "\\?\C:name": the drive's colon is no stream's.
    if (start == 0 && path.size() >= 2 && path[1] == u':') start = 2;
    if (start == 4 && path.size() >= 6 && path.compare(0, 4, u"\\\\?\\") == 0 && path[5] == u':')
        start = 6;
    const size_t colon = path.find(u':', start);
    if (colon == std::u16string_view::npos) return false;
    *file = std::u16string(path.substr(0, colon));
    std::u16string_view rest = path.substr(colon + 1);
    const size_t type = rest.find(u':');
    std::u16string_view name = rest.substr(0, type);
    if (type != std::u16string_view::npos && !SameText(rest.substr(type + 1), u"$DATA")) {
        *error = ERROR_INVALID_NAME;
        return true;
    }
    if (colon == start || (name.empty() && type == std::u16string_view::npos) ||
        name.size() > 255) {
        *error = ERROR_INVALID_NAME;
        return true;
    }
    for (char16_t c : name)
        if (c < 0x20 || c == u'\\' || c == u'/' || c == u':') *error = ERROR_INVALID_NAME;
    *stream = std::u16string(name);
    return true;
}

std::string ExtrasFolder(const std::string& hostPath, int fd, bool create) {
    struct stat st {};
    if (!StatOf(hostPath, fd, &st)) {
        SetLastError(Win32FromErrno(errno));
        return std::string();
    }
    KeptMeta meta;
    ReadKeptMeta(hostPath, fd, &meta);
    if (!meta.extrasTag && !create) return std::string();
    if (!meta.extrasTag) {
        if (!meta.present) meta.attributes = S_ISREG(st.st_mode) ? FILE_ATTRIBUTE_ARCHIVE : 0;
        meta.extrasTag = NewTag();
        if (!WriteKeptMeta(hostPath, fd, meta)) {
            if (GetLastError() == ERROR_NOT_SUPPORTED || errno == ENOTSUP)
                SetLastError(ERROR_NOT_SUPPORTED);
            return std::string();
        }
    }
    const std::string folder = FolderOf(st, meta.extrasTag);
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            SetLastError(Win32FromErrno(ec.value()));
            return std::string();
        }
    }
    return folder;
}

std::string StreamFile(const std::string& folder, const std::u16string& name) {
    if (DIR* d = ::opendir(folder.c_str())) {
        std::string found;
        while (dirent* e = ::readdir(d)) {
            std::u16string existing;
            if (DecodeStreamName(e->d_name, &existing) && PathNamesEqual(existing, name)) {
                found = e->d_name;
                break;
            }
        }
        ::closedir(d);
        if (!found.empty()) return folder + "/" + found;
    }
    return folder + "/" + EncodeStreamName(name);
}

std::vector<NamedStream> ListStreams(const std::string& hostPath, int fd) {
    std::vector<NamedStream> out;
    const std::string folder = ExtrasFolder(hostPath, fd, false);
    if (folder.empty()) return out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            NamedStream s;
            if (!DecodeStreamName(e->d_name, &s.name)) continue;
            s.hostPath = folder + "/" + e->d_name;
            struct stat st {};
            if (::stat(s.hostPath.c_str(), &st) != 0) continue;
            s.size = static_cast<std::uint64_t>(st.st_size);
            out.push_back(std::move(s));
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end(), [](const NamedStream& a, const NamedStream& b) {
        return UpperName(a.name) < UpperName(b.name);
    });
    return out;
}

std::string ExtrasToDrop(const std::string& hostPath, const struct stat& st) {
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) return std::string();
    KeptMeta meta;
    if (!ReadKeptMeta(hostPath, -1, &meta) || !meta.extrasTag) return std::string();
    return FolderOf(st, meta.extrasTag);
}

void DropExtras(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void ClearExtras(const std::string& hostPath, int fd) {
    KeptMeta meta;
    if (!ReadKeptMeta(hostPath, fd, &meta) || !meta.extrasTag) return;
    struct stat st {};
    if (StatOf(hostPath, fd, &st)) DropExtras(FolderOf(st, meta.extrasTag));
    meta.extrasTag = 0;
    meta.eaSize = 0;
    WriteKeptMeta(hostPath, fd, meta);
}

void CopyExtras(const std::string& fromHost, int fromFd, const std::string& toHost, int toFd,
                const std::u16string& toWindowsPath) {
    const std::string from = ExtrasFolder(fromHost, fromFd, false);
    if (from.empty() || !VolumeHoldsStreams(toWindowsPath)) return;
    const std::string to = ExtrasFolder(toHost, toFd, true);
    if (to.empty()) return;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(from, ec))
        std::filesystem::copy_file(e.path(), to + "/" + e.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    KeptMeta source, dest;
    ReadKeptMeta(fromHost, fromFd, &source);
    if (ReadKeptMeta(toHost, toFd, &dest) && dest.eaSize != source.eaSize) {
        dest.eaSize = source.eaSize;
        WriteKeptMeta(toHost, toFd, dest);
    }
}

// --- Extended attributes ---------------------------------------------------------

namespace {

struct Ea {
    BYTE flags = 0;
    std::string name;  // upper case, as NTFS keeps it
    std::vector<BYTE> value;
};

std::vector<Ea> ParseEas(const BYTE* list, DWORD size) {
    std::vector<Ea> out;
    DWORD at = 0;
    while (at < size) {
        const BYTE* e = list + at;
        Ea ea;
        ea.flags = e[4];
        const DWORD nameLength = e[5], valueLength = e[6] | (e[7] << 8);
        for (DWORD i = 0; i < nameLength; ++i) {
            char c = static_cast<char>(e[8 + i]);
            ea.name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        }
        ea.value.assign(e + 8 + nameLength + 1, e + 8 + nameLength + 1 + valueLength);
        out.push_back(std::move(ea));
        const DWORD next = e[0] | (e[1] << 8) | (e[2] << 16) | (static_cast<DWORD>(e[3]) << 24);
        if (next == 0) break;
        at += next;
    }
    return out;
}

std::vector<BYTE> PackEas(const std::vector<Ea>& eas) {
    std::vector<BYTE> out;
    for (size_t i = 0; i < eas.size(); ++i) {
        const Ea& ea = eas[i];
        const size_t start = out.size();
        const size_t length = 8 + ea.name.size() + 1 + ea.value.size();
        const size_t padded = i + 1 < eas.size() ? (length + 3) & ~size_t(3) : length;
        out.resize(start + padded, 0);
        BYTE* e = out.data() + start;
        const DWORD next = i + 1 < eas.size() ? static_cast<DWORD>(padded) : 0;
        for (int b = 0; b < 4; ++b) e[b] = static_cast<BYTE>(next >> (8 * b));
        e[4] = ea.flags;
        e[5] = static_cast<BYTE>(ea.name.size());
        e[6] = static_cast<BYTE>(ea.value.size());
        e[7] = static_cast<BYTE>(ea.value.size() >> 8);
        std::memcpy(e + 8, ea.name.data(), ea.name.size());
        if (!ea.value.empty())
            std::memcpy(e + 8 + ea.name.size() + 1, ea.value.data(), ea.value.size());
    }
    return out;
}

}  // namespace

bool ValidEaList(const BYTE* list, DWORD size) {
    if (!list || size == 0) return false;
    DWORD at = 0;
    for (;;) {
        if (size - at < 9) return false;
        const BYTE* e = list + at;
        const DWORD nameLength = e[5], valueLength = e[6] | (e[7] << 8);
        const DWORD length = 8 + nameLength + 1 + valueLength;
        if (nameLength == 0 || length > size - at || e[8 + nameLength] != 0) return false;
        for (DWORD i = 0; i < nameLength; ++i)
            if (e[8 + i] < 0x20 || e[8 + i] >= 0x7F) return false;
        const DWORD next = e[0] | (e[1] << 8) | (e[2] << 16) | (static_cast<DWORD>(e[3]) << 24);
        if (next == 0) return true;
        if (next < length || (next & 3) || next > size - at) return false;
        at += next;
    }
}

bool ReadEas(const std::string& hostPath, int fd, std::vector<BYTE>* list) {
    list->clear();
    const std::string folder = ExtrasFolder(hostPath, fd, false);
    if (folder.empty()) return true;
    std::FILE* f = std::fopen((folder + "/ea").c_str(), "rb");
    if (!f) return true;
    BYTE buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) list->insert(list->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

bool WriteEas(const std::string& hostPath, int fd, const BYTE* list, DWORD size) {
    if (!ValidEaList(list, size)) {
        SetLastError(ERROR_EA_LIST_INCONSISTENT);
        return false;
    }
    std::vector<BYTE> current;
    ReadEas(hostPath, fd, &current);
    std::vector<Ea> eas = current.empty()
                              ? std::vector<Ea>()
                              : ParseEas(current.data(), static_cast<DWORD>(current.size()));
    for (Ea& change : ParseEas(list, size)) {
        auto it = std::find_if(eas.begin(), eas.end(),
                               [&](const Ea& e) { return e.name == change.name; });
        if (change.value.empty()) {
            if (it != eas.end()) eas.erase(it);
        } else if (it != eas.end()) {
            *it = std::move(change);
        } else {
            eas.push_back(std::move(change));
        }
    }
    const std::vector<BYTE> packed = PackEas(eas);
    if (packed.size() > 65535) {
        SetLastError(ERROR_EA_TABLE_FULL);
        return false;
    }
    const std::string folder = ExtrasFolder(hostPath, fd, !packed.empty());
    if (folder.empty()) return packed.empty();
    const std::string file = folder + "/ea";
    if (packed.empty()) {
        ::unlink(file.c_str());
    } else {
        const std::string temp = file + ".new";
        std::FILE* f = std::fopen(temp.c_str(), "wb");
        const bool ok = f && std::fwrite(packed.data(), 1, packed.size(), f) == packed.size();
        if (f && std::fclose(f) != 0 && ok) return false;
        if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
            SetLastError(ERROR_DISK_FULL);
            ::unlink(temp.c_str());
            return false;
        }
    }
    KeptMeta meta;
    ReadKeptMeta(hostPath, fd, &meta);
    meta.eaSize = static_cast<DWORD>(packed.size());
    return WriteKeptMeta(hostPath, fd, meta);
}

// --- Short names -----------------------------------------------------------------

bool IsShortNameForm(std::u16string_view name) {
    if (name == u"." || name == u"..") return true;
    const size_t dot = name.find(u'.');
    const std::u16string_view base = name.substr(0, dot);
    const std::u16string_view ext =
        dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::u16string_view::npos && ext.empty()) return false;
    for (char16_t c : base)
        if (!ShortChar(c)) return false;
    for (char16_t c : ext)
        if (!ShortChar(c)) return false;
    return true;
}

namespace {

// The index of a folder's short names: <root>/.winsys/short/<device>-<inode>/
// holds for each short name a symbolic link whose text is the host name of
// the entry that has it. Taking a name is making its link, which only one
// maker can do; a link whose entry is gone or has another short name is
// stale and goes when it is met.
std::string ShortIndex(const std::string& folderHost) {
    struct stat st {};
    if (::stat(folderHost.c_str(), &st) != 0) return std::string();
    return RootDir() + "/.winsys/short/" + Hex(st.st_dev) + "-" + Hex(st.st_ino);
}

std::string IndexKey(std::u16string_view shortName) {
    std::string key;
    for (char16_t c : shortName) key += static_cast<char>(Upper(c));
    return key;
}

// The host name of the folder's entry whose short name is `key`; empty when
// none (a stale link is removed).
std::string IndexedEntry(const std::string& folderHost, const std::string& index,
                         const std::string& key) {
    char buf[4096];
    const ssize_t n = ::readlink((index + "/" + key).c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    const std::string entry(buf, static_cast<size_t>(n));
    KeptMeta meta;
    if (entry.find('/') == std::string::npos && ReadKeptMeta(folderHost + "/" + entry, -1, &meta) &&
        IndexKey(meta.shortName) == key)
        return entry;
    ::unlink((index + "/" + key).c_str());
    return std::string();
}

// Takes `candidate` for the entry `leaf` (inode `self`) unless another entry
// has it as its short name or as its own name.
bool TakeShortName(const std::string& folderHost, const std::string& index,
                   const std::u16string& candidate, const std::string& leaf, ino_t self) {
    const std::string key = IndexKey(candidate);
    struct stat st {};
    if (::lstat((folderHost + "/" + key).c_str(), &st) == 0 && st.st_ino != self) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::symlink(leaf.c_str(), (index + "/" + key).c_str()) == 0) return true;
        if (errno == ENOENT) {
            std::error_code ec;
            std::filesystem::create_directories(index, ec);
            continue;
        }
        if (errno != EEXIST) return false;
        const std::string holder = IndexedEntry(folderHost, index, key);
        if (holder == leaf) return true;
        if (!holder.empty()) return false;
    }
    return false;
}

}  // namespace

std::u16string MakeShortName(const std::string& folderHost, const std::string& leaf,
                             std::u16string_view longName, ino_t self) {
    if (IsShortNameForm(longName)) return std::u16string();
    const std::string index = ShortIndex(folderHost);
    if (index.empty()) return std::u16string();
    std::u16string base, ext;
    Basis(longName, &base, &ext);
    for (unsigned n = 1; n <= 4; ++n) {
        const std::u16string candidate = Join(base.substr(0, 6) + u"~" + Number(n), ext);
        if (TakeShortName(folderHost, index, candidate, leaf, self)) return candidate;
    }
    const std::u16string lead = base.substr(0, 2);
    const std::u16string hashed = (lead.empty() ? u"_" : lead) + NameHash(longName);
    for (unsigned n = 1; n < 1000000; ++n) {
        const std::u16string tail = u"~" + Number(n);
        const std::u16string candidate = Join(hashed.substr(0, 8 - tail.size()) + tail, ext);
        if (TakeShortName(folderHost, index, candidate, leaf, self)) return candidate;
    }
    return std::u16string();
}

bool StoreNewEntryMeta(const std::string& hostPath, int fd, const std::u16string& windowsPath,
                       DWORD attributes, bool storeAlways) {
    KeptMeta meta;
    meta.attributes = attributes;
    const size_t cut = windowsPath.find_last_of(u'\\');
    const std::u16string name =
        cut == std::u16string::npos ? windowsPath : windowsPath.substr(cut + 1);
    if (VolumeHoldsShortNames(windowsPath) && !IsShortNameForm(name)) {
        struct stat st {};
        if (StatOf(hostPath, fd, &st))
            meta.shortName =
                MakeShortName(hostPath.substr(0, hostPath.rfind('/')),
                              hostPath.substr(hostPath.rfind('/') + 1), name, st.st_ino);
    }
    if (meta.shortName.empty() && !storeAlways) return true;
    return WriteKeptMeta(hostPath, fd, meta);
}

void RenameShortName(const std::string& hostPath, const std::u16string& windowsPath) {
    KeptMeta meta;
    const bool had = ReadKeptMeta(hostPath, -1, &meta);
    const size_t cut = windowsPath.find_last_of(u'\\');
    const std::u16string name =
        cut == std::u16string::npos ? windowsPath : windowsPath.substr(cut + 1);
    // A name of 8.3 form is its own short name: a short name kept from the
    // old name is not read any more, so nothing is written (a write would
    // show as an attribute change to the folder's watchers).
    if (IsShortNameForm(name)) return;
    std::u16string next;
    if (VolumeHoldsShortNames(windowsPath)) {
        struct stat st {};
        if (::lstat(hostPath.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        next = MakeShortName(hostPath.substr(0, hostPath.rfind('/')),
                             hostPath.substr(hostPath.rfind('/') + 1), name, st.st_ino);
    }
    if (next == meta.shortName) return;
    if (!had) {
        struct stat st {};
        if (::lstat(hostPath.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        meta.attributes = S_ISREG(st.st_mode) ? FILE_ATTRIBUTE_ARCHIVE : 0;
    }
    meta.shortName = next;
    WriteKeptMeta(hostPath, -1, meta);
}

bool SetShortName(const std::string& hostPath, int fd, const std::u16string& shortName) {
    struct stat st {};
    if (!StatOf(hostPath, fd, &st)) {
        SetLastError(Win32FromErrno(errno));
        return false;
    }
    const std::string folder = hostPath.substr(0, hostPath.rfind('/'));
    const std::string leaf = hostPath.substr(hostPath.rfind('/') + 1);
    const std::string index = ShortIndex(folder);
    if (!shortName.empty() &&
        (index.empty() || !TakeShortName(folder, index, shortName, leaf, st.st_ino))) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    KeptMeta meta;
    if (!ReadKeptMeta(hostPath, fd, &meta)) meta.attributes = AttributesOfStat(st, hostPath, fd);
    const std::u16string old = meta.shortName;
    meta.shortName = shortName;
    if (!WriteKeptMeta(hostPath, fd, meta)) return false;
    if (!old.empty() && !index.empty() && IndexKey(old) != IndexKey(shortName))
        ::unlink((index + "/" + IndexKey(old)).c_str());
    return true;
}

std::string FindByShortName(const std::string& dir, std::u16string_view name) {
    const std::string index = ShortIndex(dir);
    return index.empty() ? std::string() : IndexedEntry(dir, index, IndexKey(name));
}

std::u16string ShortNameOf(const std::string& hostPath, std::u16string_view longName) {
    if (IsShortNameForm(longName)) return std::u16string(longName);
    KeptMeta meta;
    ReadKeptMeta(hostPath, -1, &meta);
    return meta.shortName;
}

}  // namespace winsys
