// Share modes and byte-range locks across the processes of the machine
// (see internal/files.h for the scheme).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
// changes, as it does between machines made by tests), or -1 with errno
// set when its folders cannot be made or it cannot be opened. Files may
// still be closed while the program exits, so nothing here is ever
// destroyed. Under ProcessOpenLock().
int OpenLockFd() {
    static int fd = -1;
    static std::string& forRoot = *new std::string;
    const std::string& root = RootDir();
    if (fd >= 0 && forRoot == root) return fd;
    if (fd >= 0) ::close(fd);
    fd = -1;
    std::string dir = root + "/.winsys";
    for (const std::string& folder : {dir, dir + "/locks"})
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    fd = ::open((dir + "/open.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) forRoot = root;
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
    return file.rangeCounter;
}

// Under file.lock: opens the lock file of an object that took no share
// locks (a file opened by another area). False with the last error set.
bool EnsureLockFile(FileObject& file) {
    if (file.lockFd >= 0) return true;
    SetLastError(ERROR_INVALID_FUNCTION);
    if (file.device != FileDevice::Disk || file.fd < 0) return false;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return false;
    OpenLockGuard guard;
    if (!guard.Held()) return false;
    file.lockPath = LockFileName(st);
    file.lockFd = ::open(file.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return file.lockFd >= 0;
}

// Closes the lock descriptor, removing the lock file when no one else
// holds it.
void ReleaseShareLock(int lockFd, const std::string& lockPath) {
    if (lockFd < 0) return;
    OpenLockGuard guard;
    // Taking the whole file exclusively succeeds only when no other
    // description holds anything: then the lock file can go. Without the
    // open lock another open could be taking it meanwhile: keep it.
    if (guard.Held() && SetLock(lockFd, 0, 0, F_WRLCK, false)) ::unlink(lockPath.c_str());
    ::close(lockFd);
}

}  // namespace

OpenLockGuard::OpenLockGuard() {
    ProcessOpenLock().lock();
    fd_ = OpenLockFd();
    if (fd_ < 0) {
        error_ = Win32FromErrno(errno);
        return;
    }
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error_ = Win32FromErrno(errno);
        fd_ = -1;
    }
}

OpenLockGuard::~OpenLockGuard() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    ProcessOpenLock().unlock();
}

bool OpenLockGuard::Held() const {
    if (fd_ < 0) SetLastError(error_);
    return fd_ >= 0;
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

bool LockRangeOf(FileObject& file, ULONGLONG offset, ULONGLONG length, bool exclusive, bool wait) {
    std::unique_lock<std::mutex> g(file.lock);
    bool waited = false;
    for (;;) {
        if (file.closed) {
            // Closed while it waited: the wait is cancelled, as on Windows.
            SetLastError(waited ? ERROR_OPERATION_ABORTED : ERROR_INVALID_HANDLE);
            return false;
        }
        if (!EnsureLockFile(file)) return false;
        for (const LockRange& r : file.ranges) {
            if (Overlap(r, offset, length) && (exclusive || r.exclusive)) {
                SetLastError(ERROR_LOCK_VIOLATION);
                return false;
            }
        }
        off_t start = 0, len = 0;
        if (!RangeSpan(offset, length, &start, &len) ||
            SetLock(file.lockFd, start, len, exclusive ? F_WRLCK : F_RDLCK, false))
            break;
        if (!wait || (errno != EAGAIN && errno != EACCES)) {
            SetLastError(ERROR_LOCK_VIOLATION);
            return false;
        }
        // Held by another description (of this process or another one,
        // which cannot wake us): look again shortly, letting go of the
        // object meanwhile so that reads, writes and Close go on.
        waited = true;
        file.rangeWait.wait_for(g, std::chrono::milliseconds(2));
    }
    if (file.ranges.empty()) {
        SetLock(file.lockFd, kHasRanges, 1, F_RDLCK, false);
        if (std::uint32_t* counter = RangeCounter(file))
            __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
    }
    file.ranges.push_back(LockRange{offset, length, exclusive});
    return true;
}

bool UnlockRangeOf(FileObject& file, ULONGLONG offset, ULONGLONG length) {
    std::lock_guard<std::mutex> g(file.lock);
    for (auto it = file.ranges.begin(); it != file.ranges.end(); ++it) {
        if (it->offset != offset || it->length != length) continue;
        file.ranges.erase(it);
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
    SetLastError(file.closed ? ERROR_INVALID_HANDLE : ERROR_NOT_LOCKED);
    return false;
}

bool RangesInUse(FileObject& file) {
    if (file.device != FileDevice::Disk) return false;
    if (!file.ranges.empty()) return true;
    if (file.lockFd < 0) return false;
    // The shared counter answers without a system call; a process that died
    // holding ranges leaves it too high, which only costs the slower check.
    if (std::uint32_t* counter = RangeCounter(file))
        return __atomic_load_n(counter, __ATOMIC_SEQ_CST) != 0 &&
               Held(file.lockFd, kHasRanges, 1, F_WRLCK);
    return Held(file.lockFd, kHasRanges, 1, F_WRLCK);
}

void ReleaseShareState(FileObject& file) {
    if (file.rangeCounter) {
        if (!file.ranges.empty()) __atomic_sub_fetch(file.rangeCounter, 1, __ATOMIC_SEQ_CST);
        ::munmap(file.rangeCounter, kCounterPage);
        file.rangeCounter = nullptr;
    }
    file.ranges.clear();
    // Closing the lock descriptor lets go of every byte lock it held.
    ReleaseShareLock(file.lockFd, file.lockPath);
    file.lockFd = -1;
}

bool RangeBlocked(FileObject& file, ULONGLONG offset, ULONGLONG length, bool write) {
    if (length == 0 || file.device != FileDevice::Disk) return false;
    // A shared lock keeps even its own handle from writing.
    if (write)
        for (const LockRange& r : file.ranges)
            if (!r.exclusive && Overlap(r, offset, length)) {
                SetLastError(ERROR_LOCK_VIOLATION);
                return true;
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
