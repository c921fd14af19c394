// Share modes and byte-range locks across the processes of the machine
// (see internal/files.h for the scheme).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "internal/files.h"
#include "internal/machine.h"

namespace winsys {
namespace {

constexpr off_t kHasRead = 0, kHasWrite = 1, kHasDelete = 2;
constexpr off_t kDeniesRead = 3, kDeniesWrite = 4, kDeniesDelete = 5;
// Held (shared) by every description that has byte ranges locked, so a
// read or write can skip the range checks when nobody locks ranges.
constexpr off_t kHasRanges = 6;
constexpr ULONGLONG kRangeBase = 16;

std::mutex& ProcessOpenLock() {
    static auto* m = new std::mutex;
    return *m;
}

// The open.lock descriptor of the current root (reopened when the root
// changes, as it does between machines made by tests). Files may still be
// closed while the program exits, so nothing here is ever destroyed.
int OpenLockFd() {
    static int fd = -1;
    static std::string& forRoot = *new std::string;
    const std::string& root = RootDir();
    if (fd >= 0 && forRoot == root) return fd;
    if (fd >= 0) ::close(fd);
    std::string dir = root + "/.winsys";
    ::mkdir(dir.c_str(), 0755);
    ::mkdir((dir + "/locks").c_str(), 0755);
    fd = ::open((dir + "/open.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    forRoot = root;
    return fd;
}

std::string LockFileName(const struct stat& st) {
    char name[64];
    std::snprintf(name, sizeof name, "/%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return RootDir() + "/.winsys/locks" + name;
}

// Whether a description other than `fd`'s holds a lock that a lock of
// `type` on [start, start+len) would meet.
bool Held(int fd, off_t start, off_t len, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

bool SetLock(int fd, off_t start, off_t len, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    int rc;
    do {
        rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool Conflicts(int fd, DWORD access, DWORD share) {
    bool r = HasReadAccess(access), w = HasWriteAccess(access), d = (access & DELETE) != 0;
    return (r && Held(fd, kDeniesRead, 1, F_WRLCK)) || (w && Held(fd, kDeniesWrite, 1, F_WRLCK)) ||
           (d && Held(fd, kDeniesDelete, 1, F_WRLCK)) ||
           (!(share & FILE_SHARE_READ) && Held(fd, kHasRead, 1, F_WRLCK)) ||
           (!(share & FILE_SHARE_WRITE) && Held(fd, kHasWrite, 1, F_WRLCK)) ||
           (!(share & FILE_SHARE_DELETE) && Held(fd, kHasDelete, 1, F_WRLCK));
}

bool Counts(DWORD access) {
    return HasReadAccess(access) || HasWriteAccess(access) || (access & DELETE) != 0;
}

// The lock-file range of a file range (clamped to what fcntl can name;
// never a zero length, which would mean "to the end").
bool RangeSpan(ULONGLONG offset, ULONGLONG length, off_t* start, off_t* len) {
    if (length == 0) return false;
    const ULONGLONG max = static_cast<ULONGLONG>(LLONG_MAX);
    if (offset >= max - kRangeBase) return false;
    ULONGLONG s = offset + kRangeBase;
    ULONGLONG l = length > max - s ? max - s : length;
    if (l == 0) return false;
    *start = static_cast<off_t>(s);
    *len = static_cast<off_t>(l);
    return true;
}

bool Overlap(const LockRange& r, ULONGLONG offset, ULONGLONG length) {
    if (r.length == 0 || length == 0) return false;
    ULONGLONG rEnd = r.offset + r.length < r.offset ? ~0ull : r.offset + r.length;
    ULONGLONG end = offset + length < offset ? ~0ull : offset + length;
    return r.offset < end && offset < rEnd;
}

constexpr size_t kCounterPage = 4096;

// Maps the range counter of `file` (under file.lock). A lock file is never
// shrunk while anyone holds it, so growing it to a page is safe.
std::uint32_t* RangeCounter(FileObject& file) {
    if (file.rangeCounterTried || file.lockFd < 0) return file.rangeCounter;
    file.rangeCounterTried = true;
    struct stat st {};
    if (::fstat(file.lockFd, &st) != 0) return nullptr;
    if (st.st_size < static_cast<off_t>(kCounterPage) &&
        ::ftruncate(file.lockFd, static_cast<off_t>(kCounterPage)) != 0)
        return nullptr;
    void* page = ::mmap(nullptr, kCounterPage, PROT_READ | PROT_WRITE, MAP_SHARED, file.lockFd, 0);
    if (page == MAP_FAILED) return nullptr;
    file.rangeCounter = static_cast<std::uint32_t*>(page);
    file.mappedCounter.store(file.rangeCounter, std::memory_order_release);
    return file.rangeCounter;
}

bool EnsureLockFile(FileObject& file) {
    if (file.lockFd >= 0) return true;
    if (file.device != FileDevice::Disk || file.fd < 0) return false;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return false;
    OpenLockGuard guard;
    file.lockPath = LockFileName(st);
    file.lockFd = ::open(file.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return file.lockFd >= 0;
}

}  // namespace

OpenLockGuard::OpenLockGuard() {
    ProcessOpenLock().lock();
    int fd = OpenLockFd();
    if (fd >= 0) {
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

OpenLockGuard::~OpenLockGuard() {
    int fd = OpenLockFd();
    if (fd >= 0) ::flock(fd, LOCK_UN);
    ProcessOpenLock().unlock();
}

bool AcquireShareLock(const struct stat& st, DWORD access, DWORD share, int* lockFd,
                      std::string* lockPath) {
    *lockFd = -1;
    std::string path = LockFileName(st);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetLastError(Win32FromErrno(errno));
        return false;
    }
    if (Counts(access)) {
        if (Conflicts(fd, access, share)) {
            ::close(fd);
            SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        }
        if (HasReadAccess(access)) SetLock(fd, kHasRead, 1, F_RDLCK, false);
        if (HasWriteAccess(access)) SetLock(fd, kHasWrite, 1, F_RDLCK, false);
        if (access & DELETE) SetLock(fd, kHasDelete, 1, F_RDLCK, false);
        if (!(share & FILE_SHARE_READ)) SetLock(fd, kDeniesRead, 1, F_RDLCK, false);
        if (!(share & FILE_SHARE_WRITE)) SetLock(fd, kDeniesWrite, 1, F_RDLCK, false);
        if (!(share & FILE_SHARE_DELETE)) SetLock(fd, kDeniesDelete, 1, F_RDLCK, false);
    }
    *lockFd = fd;
    *lockPath = path;
    return true;
}

bool ShareCheck(const struct stat& st, DWORD access, DWORD share) {
    int fd = ::open(LockFileName(st).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;  // nobody has it open
    bool ok = !Conflicts(fd, access, share);
    ::close(fd);
    if (!ok) SetLastError(ERROR_SHARING_VIOLATION);
    return ok;
}

void ReleaseShareLock(int lockFd, const std::string& lockPath) {
    if (lockFd < 0) return;
    OpenLockGuard guard;
    // Taking the whole file exclusively succeeds only when no other
    // description holds anything: then the lock file can go.
    if (SetLock(lockFd, 0, 0, F_WRLCK, false)) ::unlink(lockPath.c_str());
    ::close(lockFd);
}

bool LockRangeOf(FileObject& file, ULONGLONG offset, ULONGLONG length, bool exclusive, bool wait) {
    if (!EnsureLockFile(file)) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    {
        std::lock_guard<std::mutex> g(file.lock);
        for (const LockRange& r : file.ranges) {
            if (Overlap(r, offset, length) && (exclusive || r.exclusive)) {
                SetLastError(ERROR_LOCK_VIOLATION);
                return false;
            }
        }
    }
    off_t start = 0, len = 0;
    if (RangeSpan(offset, length, &start, &len)) {
        if (!SetLock(file.lockFd, start, len, exclusive ? F_WRLCK : F_RDLCK, wait)) {
            SetLastError(ERROR_LOCK_VIOLATION);
            return false;
        }
    }
    std::lock_guard<std::mutex> g(file.lock);
    if (file.ranges.empty()) {
        SetLock(file.lockFd, kHasRanges, 1, F_RDLCK, false);
        if (std::uint32_t* counter = RangeCounter(file))
            __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
    }
    file.ranges.push_back(LockRange{offset, length, exclusive});
    file.hasRanges.store(true, std::memory_order_release);
    return true;
}

bool UnlockRangeOf(FileObject& file, ULONGLONG offset, ULONGLONG length) {
    std::lock_guard<std::mutex> g(file.lock);
    for (auto it = file.ranges.begin(); it != file.ranges.end(); ++it) {
        if (it->offset != offset || it->length != length) continue;
        file.ranges.erase(it);
        file.hasRanges.store(!file.ranges.empty(), std::memory_order_release);
        off_t start = 0, len = 0;
        if (file.lockFd >= 0 && RangeSpan(offset, length, &start, &len)) {
            SetLock(file.lockFd, start, len, F_UNLCK, false);
            // Put back what the remaining ranges of this object cover there.
            for (const LockRange& r : file.ranges) {
                off_t s2 = 0, l2 = 0;
                if (Overlap(r, offset, length) && RangeSpan(r.offset, r.length, &s2, &l2))
                    SetLock(file.lockFd, s2, l2, r.exclusive ? F_WRLCK : F_RDLCK, false);
            }
            if (file.ranges.empty()) {
                SetLock(file.lockFd, kHasRanges, 1, F_UNLCK, false);
                if (file.rangeCounter) __atomic_sub_fetch(file.rangeCounter, 1, __ATOMIC_SEQ_CST);
            }
        }
        return true;
    }
    SetLastError(ERROR_NOT_LOCKED);
    return false;
}

bool RangesInUse(FileObject& file) {
    if (file.device != FileDevice::Disk) return false;
    // Once the counter is mapped the answer needs no lock: the mirrors are
    // stored under file.lock with the state they mirror, and the answer is
    // a snapshot either way (the lock was let go before the write).
    if (std::uint32_t* counter = file.mappedCounter.load(std::memory_order_acquire)) {
        if (file.hasRanges.load(std::memory_order_acquire)) return true;
        return __atomic_load_n(counter, __ATOMIC_SEQ_CST) != 0 &&
               Held(file.lockFd, kHasRanges, 1, F_WRLCK);
    }
    std::lock_guard<std::mutex> g(file.lock);
    if (!file.ranges.empty()) return true;
    if (file.lockFd < 0) return false;
    // The shared counter answers without a system call; a process that died
    // holding ranges leaves it too high, which only costs the slower check.
    if (std::uint32_t* counter = RangeCounter(file))
        return __atomic_load_n(counter, __ATOMIC_SEQ_CST) != 0 &&
               Held(file.lockFd, kHasRanges, 1, F_WRLCK);
    return Held(file.lockFd, kHasRanges, 1, F_WRLCK);
}

void ReleaseRangeCounter(FileObject& file) {
    std::lock_guard<std::mutex> g(file.lock);
    if (!file.rangeCounter) return;
    if (!file.ranges.empty()) __atomic_sub_fetch(file.rangeCounter, 1, __ATOMIC_SEQ_CST);
    file.mappedCounter.store(nullptr, std::memory_order_release);
    ::munmap(file.rangeCounter, kCounterPage);
    file.rangeCounter = nullptr;
}

bool RangeBlocked(FileObject& file, ULONGLONG offset, ULONGLONG length, bool write) {
    if (length == 0 || file.device != FileDevice::Disk) return false;
    {
        std::lock_guard<std::mutex> g(file.lock);
        // A shared lock keeps even its own handle from writing.
        if (write)
            for (const LockRange& r : file.ranges)
                if (!r.exclusive && Overlap(r, offset, length)) {
                    SetLastError(ERROR_LOCK_VIOLATION);
                    return true;
                }
    }
    if (file.lockFd < 0) return false;
    off_t start = 0, len = 0;
    if (!RangeSpan(offset, length, &start, &len)) return false;
    if (Held(file.lockFd, start, len, write ? F_WRLCK : F_RDLCK)) {
        SetLastError(ERROR_LOCK_VIOLATION);
        return true;
    }
    return false;
}

}  // namespace winsys
