// The file functions that work on names: attributes, deletion, folders,
// moves and copies, directory listings, and the path texts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "internal/fault.h"
#include "internal/file_meta.h"
#include "internal/files.h"
#include "internal/filesec_store.h"
#include "internal/modules.h"
#include "internal/usn_journal.h"
#include "winsys/env.h"
#include "winsys/registry.h"

namespace winsys {
namespace {

bool FailBool(DWORD error) {
    SetLastError(error);
    return false;
}

DWORD MissingError(const MappedPath& m) {
    return m.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// The size protocol of the path texts: the length when `buffer` holds the
// text and its terminator, else the size needed.
DWORD CopyOut(const std::u16string& text, DWORD size, WCHAR* buffer) {
    if (buffer && size > text.size()) {
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = u'\0';
        return static_cast<DWORD>(text.size());
    }
    return static_cast<DWORD>(text.size() + 1);
}

bool Lstat(const MappedPath& m, struct stat* st) {
    return !m.nullDevice && ::lstat(m.hostPath.c_str(), st) == 0;
}

std::u16string LastComponent(const std::u16string& path) {
    size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

// --- Directory listings ------------------------------------------------------

class FindObject : public KernelObject {
public:
    HandleKind Kind() const override { return HandleKind::Other; }
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
};

// A listing of a file's streams (FindFirstStreamW).
class StreamFind : public KernelObject {
public:
    HandleKind Kind() const override { return HandleKind::Other; }
    std::vector<WIN32_FIND_STREAM_DATA> entries;
    size_t next = 0;
};

bool MatchAt(std::u16string_view p, std::u16string_view n) {
    size_t pi = 0, ni = 0, starP = std::u16string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == u'?' || PathUpcase(p[pi]) == PathUpcase(n[ni]))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == u'*') {
            starP = pi++;
            starN = ni;
        } else if (starP != std::u16string_view::npos) {
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == u'*') ++pi;
    return pi == p.size();
}

// Wildcard match without case; a pattern ending in ".*" also matches names
// without an extension ("*.*" matches everything), as on Windows.
bool WildcardMatch(const std::u16string& pattern, const std::u16string& name) {
    if (MatchAt(pattern, name)) return true;
    return pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, u".*") == 0 &&
           name.find(u'.') == std::u16string::npos && MatchAt(pattern, name + u".");
}

bool FillFindData(const std::string& hostPath, const std::u16string& name, WIN32_FIND_DATAW* d) {
    struct stat st {};
    if (::lstat(hostPath.c_str(), &st) != 0) return false;
    if (name.size() >= MAX_PATH) return false;
    *d = WIN32_FIND_DATAW{};
    KeptMeta meta;
    if (!S_ISLNK(st.st_mode) && ReadKeptMeta(hostPath, -1, &meta) && !IsShortNameForm(name))
        std::copy(meta.shortName.begin(), meta.shortName.end(), d->cAlternateFileName);
    d->dwFileAttributes = AttributesOfStat(st, hostPath, meta);
    if (S_ISLNK(st.st_mode)) d->dwReserved0 = IO_REPARSE_TAG_SYMLINK;
    d->ftCreationTime = CreationTimeOf(hostPath, -1, st);
    d->ftLastAccessTime = FileTimeFromTimespec(st.st_atim);
    d->ftLastWriteTime = FileTimeFromTimespec(st.st_mtim);
    ULONGLONG size = S_ISREG(st.st_mode) ? static_cast<ULONGLONG>(st.st_size) : 0;
    d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(size);
    std::copy(name.begin(), name.end(), d->cFileName);
    return true;
}

bool NameLess(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
    auto rank = [](const WIN32_FIND_DATAW& d) {
        std::u16string_view n(d.cFileName);
        return n == u"." ? 0 : n == u".." ? 1 : 2;
    };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    for (size_t i = 0;; ++i) {
        char16_t x = PathUpcase(a.cFileName[i]), y = PathUpcase(b.cFileName[i]);
        if (x != y || x == 0) return x < y;
    }
}

// DeleteFileW of "file:stream": removes that stream alone.
BOOL DeleteNamedStream(const std::u16string& base, const std::u16string& stream) {
    MappedPath m;
    if (!MapPath(base, &m)) return FALSE;
    if (m.nullDevice || m.readOnly) return FailBool(ERROR_ACCESS_DENIED);
    if (!m.exists) return FailBool(MissingError(m));
    if (!VolumeHoldsStreams(m.windowsPath)) return FailBool(ERROR_INVALID_NAME);
    const std::string folder = ExtrasFolder(m.hostPath, -1, false);
    if (folder.empty()) return FailBool(ERROR_FILE_NOT_FOUND);
    const std::string host = StreamFile(folder, stream);
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) return FailBool(ERROR_FILE_NOT_FOUND);
    OpenLockGuard guard;
    if (!guard.Held()) return FALSE;
    if (!ShareCheck(st, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return FALSE;
    if (::unlink(host.c_str()) != 0) return FailBool(Win32FromErrno(errno));
    struct stat file {};
    if (::lstat(m.hostPath.c_str(), &file) == 0)
        RecordPathChange(m.hostPath, m.windowsPath, file, USN_REASON_STREAM_CHANGE);
    return TRUE;
}

// --- Pending moves ---------------------------------------------------------

bool RecordPendingMove(const std::u16string& from, const std::u16string& to) {
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(
        HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, nullptr, 0,
        KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return FailBool(static_cast<DWORD>(rc));
    const WCHAR* name = u"PendingFileRenameOperations";
    std::u16string units;
    DWORD type = 0, bytes = 0;
    rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
    if (rc == ERROR_SUCCESS && type == REG_MULTI_SZ && bytes >= sizeof(WCHAR)) {
        units.resize(bytes / sizeof(WCHAR));
        rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(units.data()),
                              &bytes);
        if (rc != ERROR_SUCCESS) units.clear();
        units.resize(bytes / sizeof(WCHAR));
        // Drop the list's final terminator; the pairs stay whole.
        if (units.size() >= 2 && units.back() == 0 && units[units.size() - 2] == 0)
            units.pop_back();
    }
    units += from;
    units += u'\0';
    units += to;
    units += u'\0';
    units += u'\0';
    rc = RegSetValueExW(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(units.data()),
                        static_cast<DWORD>(units.size() * sizeof(WCHAR)));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return FailBool(static_cast<DWORD>(rc));
    return true;
}

std::u16string FromEnvironment(const char16_t* variable) {
    DWORD n = GetEnvironmentVariableW(variable, nullptr, 0);
    if (n == 0) return std::u16string();
    std::u16string value(n, u'\0');
    DWORD got = GetEnvironmentVariableW(variable, value.data(), n);
    if (got == 0 || got >= n) return std::u16string();
    value.resize(got);
    return value;
}

}  // namespace
}  // namespace winsys

using namespace winsys;

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    MappedPath m;
    if (!MapPath(lpFileName, &m)) return INVALID_FILE_ATTRIBUTES;
    if (m.nullDevice) return FILE_ATTRIBUTE_ARCHIVE;
    struct stat st {};
    if (!Lstat(m, &st)) {
        SetLastError(MissingError(m));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOfStat(st, m.hostPath, -1);
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(WidenAnsi(lpFileName).c_str());
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                 LPVOID lpFileInformation) {
    if (!lpFileName || !lpFileInformation || fInfoLevelId != GetFileExInfoStandard)
        return FailBool(ERROR_INVALID_PARAMETER);
    MappedPath m;
    if (!MapPath(lpFileName, &m)) return FALSE;
    struct stat st {};
    if (m.nullDevice || !Lstat(m, &st))
        return FailBool(m.nullDevice ? ERROR_INVALID_FUNCTION : MissingError(m));
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
    *data = WIN32_FILE_ATTRIBUTE_DATA{};
    data->dwFileAttributes = AttributesOfStat(st, m.hostPath, -1);
    data->ftCreationTime = CreationTimeOf(m.hostPath, -1, st);
    data->ftLastAccessTime = FileTimeFromTimespec(st.st_atim);
    data->ftLastWriteTime = FileTimeFromTimespec(st.st_mtim);
    ULONGLONG size = S_ISREG(st.st_mode) ? static_cast<ULONGLONG>(st.st_size) : 0;
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    if (!lpFileName) return FailBool(ERROR_INVALID_PARAMETER);
    MappedPath m;
    if (!MapPath(lpFileName, &m)) return FALSE;
    struct stat st {};
    if (m.nullDevice) return FailBool(ERROR_INVALID_FUNCTION);
    if (!Lstat(m, &st)) return FailBool(MissingError(m));
    if (m.readOnly) return FailBool(ERROR_ACCESS_DENIED);
    // Linux keeps no user attributes on a symbolic link itself.
    if (S_ISLNK(st.st_mode)) return TRUE;
    if (!StoreAttributes(m.hostPath, -1, dwFileAttributes)) return FALSE;
    RecordPathChange(m.hostPath, m.windowsPath, st, USN_REASON_BASIC_INFO_CHANGE);
    return TRUE;
}

BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    if (!lpFileName) return FailBool(ERROR_INVALID_PARAMETER);
    return SetFileAttributesW(WidenAnsi(lpFileName).c_str(), dwFileAttributes);
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
    WINSYS_FAIL_POINT("DeleteFileW", FALSE);
    if (!lpFileName) return FailBool(ERROR_INVALID_PARAMETER);
    std::u16string streamBase, stream;
    DWORD streamError = 0;
    if (SplitStreamPath(lpFileName, &streamBase, &stream, &streamError)) {
        if (streamError) return FailBool(streamError);
        if (!stream.empty()) return DeleteNamedStream(streamBase, stream);
        return DeleteFileW(streamBase.c_str());
    }
    MappedPath m;
    if (!MapPath(lpFileName, &m)) return FALSE;
    if (m.nullDevice) return FailBool(ERROR_ACCESS_DENIED);
    struct stat st {};
    if (!Lstat(m, &st)) return FailBool(MissingError(m));
    if (S_ISDIR(st.st_mode) || m.readOnly) return FailBool(ERROR_ACCESS_DENIED);
    if (!S_ISLNK(st.st_mode) && (AttributesOfStat(st, m.hostPath, -1) & FILE_ATTRIBUTE_READONLY))
        return FailBool(ERROR_ACCESS_DENIED);
    std::string leaf;
    FdCloser parent{OpenVerifiedParent(m.hostPath, &leaf)};
    if (parent.fd < 0) return FALSE;
    OpenLockGuard guard;
    if (!guard.Held()) return FALSE;
    if (!ShareCheck(st, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return FALSE;
    const std::string extras = ExtrasToDrop(m.hostPath, st);
    if (::unlinkat(parent.fd, leaf.c_str(), 0) != 0)
        return FailBool(Win32FromErrnoForPath(errno, m));
    DropExtras(extras);
    DropFileSecurity(m.windowsPath);
    RecordPathChange(m.hostPath, m.windowsPath, st, USN_REASON_FILE_DELETE | USN_REASON_CLOSE);
    return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName) return FailBool(ERROR_INVALID_PARAMETER);
    return DeleteFileW(WidenAnsi(lpFileName).c_str());
}

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    WINSYS_FAIL_POINT("CreateDirectoryW", FALSE);
    if (!lpPathName) return FailBool(ERROR_INVALID_PARAMETER);
    MappedPath m;
    if (!MapPath(lpPathName, &m)) return FALSE;
    struct stat st {};
    if (m.nullDevice || Lstat(m, &st)) return FailBool(ERROR_ALREADY_EXISTS);
    if (!m.parentExists) return FailBool(ERROR_PATH_NOT_FOUND);
    if (m.readOnly) return FailBool(ERROR_ACCESS_DENIED);
    std::string leaf;
    FdCloser parent{OpenVerifiedParent(m.hostPath, &leaf)};
    if (parent.fd < 0) return FALSE;
    if (::mkdirat(parent.fd, leaf.c_str(), 0777) != 0) {
        int err = errno;
        return FailBool(err == ENOENT ? ERROR_PATH_NOT_FOUND : Win32FromErrno(err));
    }
    StoreNewEntryMeta(m.hostPath, -1, m.windowsPath, 0, false);
    RecordNewObjectOwner(m.windowsPath);
    if (::lstat(m.hostPath.c_str(), &st) == 0)
        RecordPathChange(m.hostPath, m.windowsPath, st, USN_REASON_FILE_CREATE);
    // The descriptor of the creator is the new folder's own security.
    if (lpSecurityAttributes && lpSecurityAttributes->lpSecurityDescriptor &&
        !ApplyCreationSecurity(m.windowsPath, lpSecurityAttributes->lpSecurityDescriptor)) {
        const DWORD error = GetLastError();
        ::unlinkat(parent.fd, leaf.c_str(), AT_REMOVEDIR);
        DropFileSecurity(m.windowsPath);
        return FailBool(error);
    }
    return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    if (!lpPathName) return FailBool(ERROR_INVALID_PARAMETER);
    return CreateDirectoryW(WidenAnsi(lpPathName).c_str(), lpSecurityAttributes);
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
    WINSYS_FAIL_POINT("RemoveDirectoryW", FALSE);
    if (!lpPathName) return FailBool(ERROR_INVALID_PARAMETER);
    MappedPath m;
    if (!MapPath(lpPathName, &m)) return FALSE;
    if (m.nullDevice) return FailBool(ERROR_DIRECTORY);
    struct stat st {};
    if (!Lstat(m, &st)) return FailBool(MissingError(m));
    if (m.readOnly) return FailBool(ERROR_ACCESS_DENIED);
    std::string leaf;
    FdCloser parent{OpenVerifiedParent(m.hostPath, &leaf)};
    if (parent.fd < 0) return FALSE;
    if (S_ISLNK(st.st_mode)) {
        if (!m.isDirectory) return FailBool(ERROR_DIRECTORY);
        if (::unlinkat(parent.fd, leaf.c_str(), 0) != 0) return FailBool(Win32FromErrno(errno));
        DropFileSecurity(m.windowsPath);
        return TRUE;
    }
    if (!S_ISDIR(st.st_mode)) return FailBool(ERROR_DIRECTORY);
    if (AttributesOfStat(st, m.hostPath, -1) & FILE_ATTRIBUTE_READONLY)
        return FailBool(ERROR_ACCESS_DENIED);
    if (PathNamesEqual(CurrentDirectory(), m.windowsPath)) return FailBool(ERROR_SHARING_VIOLATION);
    OpenLockGuard guard;
    if (!guard.Held()) return FALSE;
    if (!ShareCheck(st, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return FALSE;
    const std::string extras = ExtrasToDrop(m.hostPath, st);
    if (::unlinkat(parent.fd, leaf.c_str(), AT_REMOVEDIR) != 0) {
        int err = errno;
        return FailBool(err == EEXIST ? ERROR_DIR_NOT_EMPTY : Win32FromErrnoForPath(err, m));
    }
    DropExtras(extras);
    DropFileSecurity(m.windowsPath);
    RecordPathChange(m.hostPath, m.windowsPath, st, USN_REASON_FILE_DELETE | USN_REASON_CLOSE);
    return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName) return FailBool(ERROR_INVALID_PARAMETER);
    return RemoveDirectoryW(WidenAnsi(lpPathName).c_str());
}

BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    if (!lpExistingFileName) return FailBool(ERROR_INVALID_PARAMETER);
    const std::u16string from = WidenAnsi(lpExistingFileName);
    const std::u16string to = lpNewFileName ? WidenAnsi(lpNewFileName) : std::u16string();
    return MoveFileExW(from.c_str(), lpNewFileName ? to.c_str() : nullptr, dwFlags);
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    WINSYS_FAIL_POINT("MoveFileExW", FALSE);
    if (!lpExistingFileName) return FailBool(ERROR_INVALID_PARAMETER);
    if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        if (dwFlags & MOVEFILE_COPY_ALLOWED) return FailBool(ERROR_INVALID_PARAMETER);
        std::u16string from, to;
        if (!FullWindowsPath(lpExistingFileName, &from)) return FALSE;
        if (lpNewFileName && *lpNewFileName) {
            if (!FullWindowsPath(lpNewFileName, &to)) return FALSE;
            to = ((dwFlags & MOVEFILE_REPLACE_EXISTING) ? u"!\\??\\" : u"\\??\\") + to;
        }
        return RecordPendingMove(u"\\??\\" + from, to) ? TRUE : FALSE;
    }
    if (!lpNewFileName) return FailBool(ERROR_INVALID_PARAMETER);
    MappedPath src, dst;
    if (!MapPath(lpExistingFileName, &src) || !MapPath(lpNewFileName, &dst)) return FALSE;
    if (src.nullDevice || dst.nullDevice) return FailBool(ERROR_ACCESS_DENIED);
    struct stat sst {
    }, dstSt{};
    if (!Lstat(src, &sst)) return FailBool(MissingError(src));
    if (src.readOnly || dst.readOnly) return FailBool(ERROR_ACCESS_DENIED);
    std::string target = dst.hostPath;
    bool dstExists = Lstat(dst, &dstSt);
    if (dstExists && dstSt.st_dev == sst.st_dev && dstSt.st_ino == sst.st_ino &&
        dst.hostPath == src.hostPath) {
        // The same entry under another spelling: a change of case.
        std::u16string full;
        if (!FullWindowsPath(lpNewFileName, &full)) return FALSE;
        target =
            src.hostPath.substr(0, src.hostPath.rfind('/') + 1) + PathToUtf8(LastComponent(full));
        dstExists = false;
    }
    if (dstExists) {
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) return FailBool(ERROR_ALREADY_EXISTS);
        if (S_ISDIR(dstSt.st_mode) || S_ISDIR(sst.st_mode)) return FailBool(ERROR_ACCESS_DENIED);
        if (!S_ISLNK(dstSt.st_mode) &&
            (AttributesOfStat(dstSt, dst.hostPath, -1) & FILE_ATTRIBUTE_READONLY))
            return FailBool(ERROR_ACCESS_DENIED);
    } else if (!dst.parentExists) {
        return FailBool(ERROR_PATH_NOT_FOUND);
    }
    std::string srcLeaf, dstLeaf;
    FdCloser srcParent{OpenVerifiedParent(src.hostPath, &srcLeaf)};
    if (srcParent.fd < 0) return FALSE;
    FdCloser dstParent{OpenVerifiedParent(target, &dstLeaf)};
    if (dstParent.fd < 0) return FALSE;
    OpenLockGuard guard;
    if (!guard.Held()) return FALSE;
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (!ShareCheck(sst, DELETE, all)) return FALSE;
    if (dstExists && !ShareCheck(dstSt, DELETE, all)) return FailBool(ERROR_ACCESS_DENIED);
    const bool sameEntry = dstExists && dstSt.st_dev == sst.st_dev && dstSt.st_ino == sst.st_ino;
    const std::string replaced = dstExists && !sameEntry ? ExtrasToDrop(target, dstSt) : "";
    if (::renameat(srcParent.fd, srcLeaf.c_str(), dstParent.fd, dstLeaf.c_str()) != 0) {
        int err = errno;
        if (err == ENOENT) return FailBool(ERROR_PATH_NOT_FOUND);
        if (err == EINVAL) return FailBool(ERROR_SHARING_VIOLATION);  // into its own subtree
        return FailBool(Win32FromErrno(err));
    }
    DropExtras(replaced);
    if (dstExists && !sameEntry)
        RecordPathChange(target, dst.windowsPath, dstSt, USN_REASON_FILE_DELETE | USN_REASON_CLOSE);
    std::u16string newPath;
    if (FullWindowsPath(lpNewFileName, &newPath)) {
        if (target != dst.hostPath)
            newPath = newPath.substr(0, newPath.rfind(u'\\') + 1) +
                      PathFromUtf8(target.substr(target.rfind('/') + 1));
        RenameShortName(target, newPath);
        RecordRename(src.hostPath, src.windowsPath, sst, target, newPath);
    }
    MoveFileSecurity(src.windowsPath, dst.windowsPath);
    return TRUE;
}

BOOL WINAPI MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    WINSYS_FAIL_POINT("CopyFileW", FALSE);
    if (!lpExistingFileName || !lpNewFileName) return FailBool(ERROR_INVALID_PARAMETER);
    HANDLE in = CreateFileW(lpExistingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return FALSE;
    auto source = FileFromHandle(in);
    struct stat st {};
    if (::fstat(source->fd, &st) != 0) {
        DWORD error = Win32FromErrno(errno);
        CloseHandle(in);
        return FailBool(error);
    }
    DWORD attrs = AttributesOfStat(st, source->hostPath, source->fd);
    DWORD createAttrs =
        attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY |
                 FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    HANDLE out = CreateFileW(lpNewFileName, GENERIC_WRITE, 0, nullptr,
                             bFailIfExists ? CREATE_NEW : CREATE_ALWAYS,
                             createAttrs | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        CloseHandle(in);
        return FailBool(error);
    }
    auto dest = FileFromHandle(out);
    std::vector<char> buf(1 << 16);
    bool ok = true;
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        if (!WriteFile(out, buf.data(), got, &put, nullptr) || put != got) {
            ok = false;
            break;
        }
    }
    std::string destPath = dest->hostPath;
    if (ok) {
        // The copy keeps the source's times; a copy whose times could not
        // be set is a failed copy.
        struct timespec ts[2] = {st.st_atim, st.st_mtim};
        if (InjectedFailure("futimens")) {
            ok = false;
        } else if (::futimens(dest->fd, ts) != 0) {
            SetLastError(Win32FromErrno(errno));
            ok = false;
        }
    }
    if (ok) {
        StoreAttributes(destPath, dest->fd, attrs | FILE_ATTRIBUTE_ARCHIVE);
        CopyExtras(source->hostPath, source->fd, destPath, dest->fd, dest->windowsPath);
    }
    DWORD error = GetLastError();
    source.reset();
    dest.reset();
    CloseHandle(in);
    CloseHandle(out);
    if (!ok) {
        ::unlink(destPath.c_str());  // never leave half a copy behind
        return FailBool(error);
    }
    return TRUE;
}

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string spec = lpFileName;
    size_t cut = spec.find_last_of(u"\\/");
    std::u16string dir, leaf;
    if (cut != std::u16string::npos) {
        dir = spec.substr(0, cut + 1);
        leaf = spec.substr(cut + 1);
    } else if (spec.size() >= 2 && spec[1] == u':') {
        dir = spec.substr(0, 2);
        leaf = spec.substr(2);
    } else {
        dir = u".";
        leaf = spec;
    }
    if (leaf.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    MappedPath m;
    if (!MapPath(dir, &m)) return INVALID_HANDLE_VALUE;
    if (m.nullDevice || !m.exists || !m.isDirectory) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>();
    const bool wild = leaf.find_first_of(u"*?") != std::u16string::npos;
    if (!wild) {
        MappedPath one;
        struct stat st {};
        WIN32_FIND_DATAW d;
        if (MapPath(spec, &one) && !one.nullDevice && Lstat(one, &st) &&
            FillFindData(one.hostPath, LastComponent(one.windowsPath), &d))
            find->entries.push_back(d);
    } else {
        const bool root = m.windowsPath.size() <= 3;
        if (!root) {
            WIN32_FIND_DATAW d;
            if (WildcardMatch(leaf, u".") && FillFindData(m.hostPath, u".", &d))
                find->entries.push_back(d);
            if (WildcardMatch(leaf, u"..") && FillFindData(m.hostPath + "/..", u"..", &d))
                find->entries.push_back(d);
        }
        if (DIR* d = ::opendir(m.hostPath.c_str())) {
            while (dirent* e = ::readdir(d)) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
                std::u16string name = PathFromUtf8(e->d_name);
                WIN32_FIND_DATAW data;
                if (WildcardMatch(leaf, name) &&
                    FillFindData(m.hostPath + "/" + e->d_name, name, &data))
                    find->entries.push_back(data);
            }
            ::closedir(d);
        }
        std::sort(find->entries.begin(), find->entries.end(), NameLess);
    }
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *lpFindFileData = find->entries[0];
    find->next = 1;
    return InsertHandle(find);
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    auto find = std::dynamic_pointer_cast<FindObject>(LookupHandle(hFindFile));
    if (!find) return FailBool(ERROR_INVALID_HANDLE);
    if (!lpFindFileData) return FailBool(ERROR_INVALID_PARAMETER);
    if (find->next >= find->entries.size()) return FailBool(ERROR_NO_MORE_FILES);
    *lpFindFileData = find->entries[find->next++];
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    auto object = LookupHandle(hFindFile);
    if (!std::dynamic_pointer_cast<FindObject>(object) &&
        !std::dynamic_pointer_cast<StreamFind>(object))
        return FailBool(ERROR_INVALID_HANDLE);
    RemoveHandle(hFindFile, nullptr);
    return TRUE;
}

DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                              LPWSTR* lpFilePart) {
    if (lpFilePart) *lpFilePart = nullptr;
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string full;
    if (!FullWindowsPath(lpFileName, &full)) return 0;
    DWORD n = CopyOut(full, nBufferLength, lpBuffer);
    if (n == full.size() && lpFilePart) {
        size_t cut = full.find_last_of(u'\\');
        if (cut != std::u16string::npos && cut + 1 < full.size()) *lpFilePart = lpBuffer + cut + 1;
    }
    return n;
}

DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    return CopyOut(CurrentDirectory(), nBufferLength, lpBuffer);
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName) {
    if (!lpPathName) return FailBool(ERROR_INVALID_PARAMETER);
    return SetCurrentDirectoryPath(lpPathName) ? TRUE : FALSE;
}

DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    std::u16string path;
    for (const char16_t* name : {u"TMP", u"TEMP", u"USERPROFILE"}) {
        std::u16string value = FromEnvironment(name);
        if (value.empty()) continue;
        DWORD saved = GetLastError();
        bool ok = value[0] == u'/' ? HostToWindowsPath(PathToUtf8(value), &path)
                                   : FullWindowsPath(value, &path);
        SetLastError(saved);
        if (ok && path.size() >= 3) break;
        path.clear();
    }
    if (path.empty()) path = u"C:\\Windows\\Temp";
    if (path.back() != u'\\') path += u'\\';
    return CopyOut(path, nBufferLength, lpBuffer);
}

UINT WINAPI GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique,
                             LPWSTR lpTempFileName) {
    if (!lpPathName || !lpTempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    MappedPath m;
    if (!MapPath(lpPathName, &m)) return 0;
    if (m.nullDevice || !m.exists || !m.isDirectory) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    std::u16string base = m.windowsPath;
    if (base.back() != u'\\') base += u'\\';
    if (lpPrefixString) base += std::u16string(lpPrefixString).substr(0, 3);
    auto nameOf = [&](UINT unique) {
        static const char16_t kHex[] = u"0123456789ABCDEF";
        std::u16string hex;
        for (UINT v = unique & 0xFFFFu; v; v >>= 4) hex.insert(hex.begin(), kHex[v & 15]);
        if (hex.empty()) hex = u"0";
        return base + hex + u".TMP";
    };
    auto store = [&](const std::u16string& name) {
        if (name.size() >= MAX_PATH) return false;
        std::copy(name.begin(), name.end(), lpTempFileName);
        lpTempFileName[name.size()] = u'\0';
        return true;
    };
    if (uUnique != 0) {
        if (!store(nameOf(uUnique))) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        return uUnique;
    }
    std::random_device rd;
    UINT start = (rd() ^ static_cast<UINT>(::getpid())) & 0xFFFFu;
    for (UINT i = 0; i < 0x10000u; ++i) {
        UINT unique = (start + i) & 0xFFFFu;
        if (unique == 0) continue;
        std::u16string name = nameOf(unique);
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            store(name);
            SetLastError(ERROR_SUCCESS);
            return unique;
        }
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return 0;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return CopyOut(u"C:\\Windows\\System32", uSize, lpBuffer);
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return CopyOut(u"C:\\Windows", uSize, lpBuffer);
}

namespace {

// The path with each existing component in its short (or long) form; the
// separators, a drive, a "\\?\" prefix and a share's server and name stay as
// given, so a relative path stays relative.
DWORD ConvertPath(LPCWSTR path, LPWSTR buffer, DWORD size, bool toShort) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string in = path;
    std::u16string out;
    size_t at = 0;
    // Parts that name no entry of a folder.
    if (in.compare(0, 4, u"\\\\?\\") == 0 || in.compare(0, 4, u"\\\\.\\") == 0) {
        out = in.substr(0, 4);
        at = 4;
    }
    if (in.compare(at, 4, u"UNC\\") == 0 || (at == 0 && in.compare(0, 2, u"\\\\") == 0)) {
        size_t skip = at + (at ? 4 : 2);
        for (int part = 0; part < 2 && skip < in.size(); ++part) {
            const size_t sep = in.find_first_of(u"\\/", skip);
            skip = sep == std::u16string::npos ? in.size() : sep + 1;
        }
        out += in.substr(at, skip - at);
        at = skip;
    } else if (in.size() >= at + 2 && in[at + 1] == u':') {
        out += in.substr(at, 2);
        at += 2;
    }
    while (at < in.size()) {
        const size_t sep = in.find_first_of(u"\\/", at);
        const size_t end = sep == std::u16string::npos ? in.size() : sep;
        const std::u16string part = in.substr(at, end - at);
        if (part.empty() || part == u"." || part == u"..") {
            out += part;
        } else {
            MappedPath m;
            if (!MapPath(in.substr(0, end), &m)) return 0;
            struct stat st {};
            if (m.nullDevice || !Lstat(m, &st)) {
                SetLastError(MissingError(m));
                return 0;
            }
            const std::u16string found = LastComponent(m.windowsPath);
            if (toShort) {
                const std::u16string shortName = ShortNameOf(m.hostPath, found);
                out += shortName.empty() || IsShortNameForm(part) ? part : shortName;
            } else {
                out += found;
            }
        }
        if (sep == std::u16string::npos) break;
        out += in[sep];
        at = sep + 1;
    }
    return CopyOut(out, size, buffer);
}

}  // namespace

DWORD WINAPI GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer) {
    return ConvertPath(lpszShortPath, lpszLongPath, cchBuffer, false);
}

DWORD WINAPI GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer) {
    return ConvertPath(lpszLongPath, lpszShortPath, cchBuffer, true);
}

// --- Named streams -----------------------------------------------------------

HANDLE WINAPI FindFirstStreamW(LPCWSTR lpFileName, STREAM_INFO_LEVELS InfoLevel,
                               LPVOID lpFindStreamData, DWORD dwFlags) {
    if (!lpFileName || !lpFindStreamData || InfoLevel != FindStreamInfoStandard || dwFlags) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    MappedPath m;
    if (!MapPath(lpFileName, &m)) return INVALID_HANDLE_VALUE;
    struct stat st {};
    if (m.nullDevice || !Lstat(m, &st)) {
        SetLastError(m.nullDevice ? ERROR_INVALID_FUNCTION : MissingError(m));
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<StreamFind>();
    auto add = [&](const std::u16string& name, ULONGLONG size) {
        WIN32_FIND_STREAM_DATA d{};
        const std::u16string text = u":" + name + u":$DATA";
        if (text.size() >= sizeof d.cStreamName / sizeof d.cStreamName[0]) return;
        d.StreamSize.QuadPart = static_cast<LONGLONG>(size);
        std::copy(text.begin(), text.end(), d.cStreamName);
        find->entries.push_back(d);
    };
    if (S_ISREG(st.st_mode)) add(u"", static_cast<ULONGLONG>(st.st_size));
    if (VolumeHoldsStreams(m.windowsPath))
        for (const NamedStream& s : ListStreams(m.hostPath, -1)) add(s.name, s.size);
    if (find->entries.empty()) {
        SetLastError(ERROR_HANDLE_EOF);
        return INVALID_HANDLE_VALUE;
    }
    *static_cast<WIN32_FIND_STREAM_DATA*>(lpFindStreamData) = find->entries[0];
    find->next = 1;
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(find);
}

BOOL WINAPI FindNextStreamW(HANDLE hFindStream, LPVOID lpFindStreamData) {
    auto find = std::dynamic_pointer_cast<StreamFind>(LookupHandle(hFindStream));
    if (!find) return FailBool(ERROR_INVALID_HANDLE);
    if (!lpFindStreamData) return FailBool(ERROR_INVALID_PARAMETER);
    if (find->next >= find->entries.size()) return FailBool(ERROR_HANDLE_EOF);
    *static_cast<WIN32_FIND_STREAM_DATA*>(lpFindStreamData) = find->entries[find->next++];
    return TRUE;
}

BOOL WINAPI SetFileShortNameW(HANDLE hFile, LPCWSTR lpShortName) {
    auto file = FileFromHandle(hFile);
    if (!file) return FALSE;
    if (!lpShortName || file->device != FileDevice::Disk || !file->streamOf.empty())
        return FailBool(ERROR_INVALID_PARAMETER);
    if (!(file->access & DELETE) || !(file->access & FILE_WRITE_DATA))
        return FailBool(ERROR_ACCESS_DENIED);
    if (!VolumeHoldsShortNames(file->windowsPath)) return FailBool(ERROR_INVALID_FUNCTION);
    const std::u16string name = lpShortName;
    if (!name.empty() && (!IsShortNameForm(name) || name == u"." || name == u".."))
        return FailBool(ERROR_INVALID_PARAMETER);
    struct stat self {};
    if (::fstat(file->fd, &self) != 0) return FailBool(Win32FromErrno(errno));
    if (!name.empty()) {
        // No other entry of the folder may have the name, as its name or as
        // its short name.
        const std::u16string& path = file->windowsPath;
        MappedPath other;
        struct stat st {};
        if (MapPath(path.substr(0, path.find_last_of(u'\\') + 1) + name, &other) &&
            !other.nullDevice && Lstat(other, &st) && st.st_ino != self.st_ino)
            return FailBool(ERROR_ALREADY_EXISTS);
    }
    if (!SetShortName(file->hostPath, file->fd, name)) return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace {

const bool g_shortNameExport = [] {
    winsys::RegisterExport("kernel32.dll", "SetFileShortNameW",
                           reinterpret_cast<void*>(&SetFileShortNameW));
    return true;
}();

}  // namespace
