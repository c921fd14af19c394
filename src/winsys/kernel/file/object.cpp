// File objects, and the attributes and creation times the stand-in keeps
// with a file (extended attributes user.winsys.attrib, laid out as
// internal/file_meta.h says, and user.winsys.btime).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "internal/file_meta.h"
#include "internal/files.h"
#include "internal/machine.h"
#include "internal/usn_journal.h"

namespace winsys {
namespace {

constexpr char kAttribName[] = "user.winsys.attrib";
constexpr char kBirthName[] = "user.winsys.btime";
constexpr DWORD kKeptMask =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_COMPRESSED;
// The flags byte after the attribute bits, and the longest value.
constexpr unsigned char kMetaShortName = 1, kMetaExtras = 2;
constexpr size_t kMetaMax = 64;
constexpr LONGLONG kEpochDifference = 11644473600LL;  // 1601-01-01 to 1970-01-01 (s)

// The name to give the xattr calls for `fd` (a path-only descriptor cannot
// be used directly; its /proc name can).
std::string FdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

ssize_t ReadXattr(const std::string& path, int fd, const char* name, void* buf, size_t n) {
    if (fd >= 0) {
        ssize_t r = ::fgetxattr(fd, name, buf, n);
        if (r >= 0 || errno != EBADF) return r;
        return ::getxattr(FdPath(fd).c_str(), name, buf, n);
    }
    return ::getxattr(path.c_str(), name, buf, n);
}

int WriteXattr(const std::string& path, int fd, const char* name, const void* buf, size_t n) {
    if (fd >= 0) {
        int r = ::fsetxattr(fd, name, buf, n, 0);
        if (r == 0 || errno != EBADF) return r;
        return ::setxattr(FdPath(fd).c_str(), name, buf, n, 0);
    }
    return ::setxattr(path.c_str(), name, buf, n, 0);
}

}  // namespace

void FileObject::Close() {
    std::lock_guard<std::mutex> g(lock);
    if (closed) return;
    closed = true;
    if (deleteOnClose && !hostPath.empty()) {
        struct stat st {};
        const bool stated = ::lstat(hostPath.c_str(), &st) == 0;
        const std::string extras =
            streamOf.empty() && stated ? ExtrasToDrop(hostPath, st) : std::string();
        if ((isDirectory ? ::rmdir(hostPath.c_str()) : ::unlink(hostPath.c_str())) == 0) {
            DropExtras(extras);
            RecordFileChange(*this,
                             streamOf.empty() ? USN_REASON_FILE_DELETE : USN_REASON_STREAM_CHANGE);
        }
    }
    RecordFileClose(*this);
    ReleaseShareState(*this);
    rangeWait.notify_all();
}

FileObject::~FileObject() {
    // An object that never had a handle (an open that failed half-way) has
    // not been closed yet.
    Close();
    if (ownsFd && fd >= 0) ::close(fd);
}

std::shared_ptr<FileObject> FileFromHandle(HANDLE h) {
    auto file = LookupHandleAs<FileObject>(h, HandleKind::File);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

HANDLE InsertFile(std::shared_ptr<FileObject> object, bool inherit) {
    return InsertHandle(std::move(object), inherit ? HANDLE_FLAG_INHERIT : 0);
}

DWORD MapFileAccess(DWORD access) {
    DWORD out =
        access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (access & GENERIC_READ) out |= FILE_GENERIC_READ;
    if (access & GENERIC_WRITE) out |= FILE_GENERIC_WRITE;
    if (access & GENERIC_EXECUTE) out |= FILE_GENERIC_EXECUTE;
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) out |= FILE_ALL_ACCESS;
    return out;
}

bool ReadKeptMeta(const std::string& hostPath, int fd, KeptMeta* meta) {
    *meta = KeptMeta{};
    unsigned char raw[kMetaMax];
    const ssize_t n = ReadXattr(hostPath, fd, kAttribName, raw, sizeof raw);
    if (n < 4) return false;
    meta->present = true;
    meta->attributes =
        raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<uint32_t>(raw[3]) << 24);
    if (n == 4) return true;
    const unsigned char flags = raw[4];
    size_t at = 5;
    if (flags & kMetaShortName) {
        if (at >= static_cast<size_t>(n)) return true;
        const size_t units = raw[at++];
        if (units > 12 || at + 2 * units > static_cast<size_t>(n)) return true;
        for (size_t i = 0; i < units; ++i, at += 2)
            meta->shortName += static_cast<char16_t>(raw[at] | (raw[at + 1] << 8));
    }
    if ((flags & kMetaExtras) && at + 12 <= static_cast<size_t>(n)) {
        for (int i = 7; i >= 0; --i) meta->extrasTag = (meta->extrasTag << 8) | raw[at + i];
        meta->eaSize = raw[at + 8] | (raw[at + 9] << 8) | (raw[at + 10] << 16) |
                       (static_cast<uint32_t>(raw[at + 11]) << 24);
    }
    return true;
}

bool WriteKeptMeta(const std::string& hostPath, int fd, const KeptMeta& meta) {
    unsigned char raw[kMetaMax];
    size_t n = 0;
    for (int i = 0; i < 4; ++i) raw[n++] = static_cast<unsigned char>(meta.attributes >> (8 * i));
    const bool shortName = !meta.shortName.empty() && meta.shortName.size() <= 12;
    const bool extras = meta.extrasTag != 0;
    if (shortName || extras) {
        raw[n++] = static_cast<unsigned char>((shortName ? kMetaShortName : 0) |
                                              (extras ? kMetaExtras : 0));
        if (shortName) {
            raw[n++] = static_cast<unsigned char>(meta.shortName.size());
            for (char16_t c : meta.shortName) {
                raw[n++] = static_cast<unsigned char>(c);
                raw[n++] = static_cast<unsigned char>(c >> 8);
            }
        }
        if (extras) {
            for (int i = 0; i < 8; ++i)
                raw[n++] = static_cast<unsigned char>(meta.extrasTag >> (8 * i));
            for (int i = 0; i < 4; ++i)
                raw[n++] = static_cast<unsigned char>(meta.eaSize >> (8 * i));
        }
    }
    if (WriteXattr(hostPath, fd, kAttribName, raw, n) != 0) {
        SetLastError(Win32FromErrno(errno));
        return false;
    }
    return true;
}

DWORD AttributesOfStat(const struct stat& lst, const std::string& hostPath, int fd) {
    KeptMeta meta;
    if (!S_ISLNK(lst.st_mode)) ReadKeptMeta(hostPath, fd, &meta);
    return AttributesOfStat(lst, hostPath, meta);
}

DWORD AttributesOfStat(const struct stat& lst, const std::string& hostPath, const KeptMeta& meta) {
    DWORD a = 0;
    if (S_ISLNK(lst.st_mode)) {
        a |= FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target {};
        if (::stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            a |= FILE_ATTRIBUTE_DIRECTORY;
        return a;
    }
    if (meta.present)
        a |= meta.attributes & kKeptMask;
    else if (S_ISREG(lst.st_mode))
        a |= FILE_ATTRIBUTE_ARCHIVE;
    if (S_ISDIR(lst.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(lst.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
    return a;
}

DWORD AttributesOfPath(const std::string& hostPath) {
    struct stat lst {};
    if (::lstat(hostPath.c_str(), &lst) != 0) return INVALID_FILE_ATTRIBUTES;
    return AttributesOfStat(lst, hostPath, -1);
}

bool StoreAttributes(const std::string& hostPath, int fd, DWORD attributes) {
    KeptMeta meta;
    ReadKeptMeta(hostPath, fd, &meta);
    const DWORD kept = attributes & kKeptMask;
    meta.attributes = kept;
    if (!WriteKeptMeta(hostPath, fd, meta)) return false;
    if (!(kept & FILE_ATTRIBUTE_READONLY)) {
        struct stat st {};
        int r = fd >= 0 ? ::fstat(fd, &st) : ::stat(hostPath.c_str(), &st);
        if (r == 0 && !(st.st_mode & S_IWUSR)) {
            mode_t mode = (st.st_mode & 07777) | S_IWUSR;
            if (fd >= 0 && ::fchmod(fd, mode) == 0) return true;
            if (InjectedFailure("chmod")) return false;
            if (::chmod(hostPath.c_str(), mode) != 0) {
                SetLastError(Win32FromErrno(errno));
                return false;
            }
        }
    }
    return true;
}

FILETIME FileTimeFromTimespec(const struct timespec& ts) {
    ULONGLONG v =
        static_cast<ULONGLONG>(static_cast<LONGLONG>(ts.tv_sec) + kEpochDifference) * 10000000ull +
        static_cast<ULONGLONG>(ts.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

struct timespec TimespecFromFileTime(const FILETIME& ft) {
    ULONGLONG v = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(static_cast<LONGLONG>(v / 10000000ull) - kEpochDifference);
    ts.tv_nsec = static_cast<long>((v % 10000000ull) * 100);
    return ts;
}

FILETIME CreationTimeOf(const std::string& hostPath, int fd, const struct stat& st) {
    unsigned char raw[8];
    if (!S_ISLNK(st.st_mode) && ReadXattr(hostPath, fd, kBirthName, raw, sizeof raw) == 8) {
        return FILETIME{static_cast<DWORD>(raw[0] | (raw[1] << 8) | (raw[2] << 16) |
                                           (static_cast<DWORD>(raw[3]) << 24)),
                        static_cast<DWORD>(raw[4] | (raw[5] << 8) | (raw[6] << 16) |
                                           (static_cast<DWORD>(raw[7]) << 24))};
    }
    struct statx sx {};
    int rc = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx)
                     : ::statx(AT_FDCWD, hostPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx);
    if (rc == 0 && (sx.stx_mask & STATX_BTIME)) {
        struct timespec ts {};
        ts.tv_sec = sx.stx_btime.tv_sec;
        ts.tv_nsec = sx.stx_btime.tv_nsec;
        return FileTimeFromTimespec(ts);
    }
    return FileTimeFromTimespec(st.st_mtim);
}

bool StoreCreationTime(const std::string& hostPath, int fd, const FILETIME& t) {
    unsigned char raw[8];
    for (int i = 0; i < 4; ++i) {
        raw[i] = static_cast<unsigned char>(t.dwLowDateTime >> (8 * i));
        raw[4 + i] = static_cast<unsigned char>(t.dwHighDateTime >> (8 * i));
    }
    if (WriteXattr(hostPath, fd, kBirthName, raw, sizeof raw) != 0) {
        SetLastError(Win32FromErrno(errno));
        return false;
    }
    return true;
}

bool DescriptorInsideMachine(int fd) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(FdPath(fd).c_str(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    std::string real(buf, static_cast<size_t>(n));
    char* root = ::realpath(RootDir().c_str(), nullptr);
    if (!root) return false;
    std::string r = root;
    std::free(root);
    return real == r ||
           (real.size() > r.size() && real.compare(0, r.size(), r) == 0 && real[r.size()] == '/');
}

int OpenVerifiedParent(const std::string& hostPath, std::string* leaf) {
    size_t cut = hostPath.rfind('/');
    if (cut == std::string::npos || cut + 1 >= hostPath.size()) {
        SetLastError(ERROR_INVALID_NAME);
        return -1;
    }
    *leaf = hostPath.substr(cut + 1);
    std::string parent = cut == 0 ? "/" : hostPath.substr(0, cut);
    int fd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : Win32FromErrno(errno));
        return -1;
    }
    if (!DescriptorInsideMachine(fd)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    return fd;
}

FdCloser::~FdCloser() {
    if (fd >= 0) ::close(fd);
}

}  // namespace winsys
