// The file objects of the stand-in and what the file areas share: the
// machine-wide share locks, byte-range locks, kept attributes and times,
// and the errno to Win32 mapping.
//
// Share modes across processes: every open of a file (or folder) takes a
// lock file named after the file's identity (device and inode) under
// <root>/.winsys/locks/. Open-file-description byte locks on it stand for
// "has read / write / delete access" (bytes 0-2) and "denies read / write /
// delete" (bytes 3-5); every holder takes shared locks, and a conflict is a
// lock some other description holds on the opposite byte. The check and the
// taking happen under an exclusive flock of <root>/.winsys/open.lock (and a
// process mutex), so two opens never both pass. The locks go with the
// descriptor, so a process that dies holds nothing.
//
// Byte-range locks (LockFileEx) live in the same lock file from offset
// kRangeBase on, as shared (read) or exclusive (write) locks, so they too
// hold across processes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/handles.h"
#include "internal/paths.h"
#include "winsys/file.h"

namespace winsys {

// --- Errors ------------------------------------------------------------------
// The Win32 error for `err` (EACCES/EPERM 5, EEXIST 183, ENOSPC 112, EROFS
// 19, ENOTEMPTY 145, ENAMETOOLONG 206, ENOENT 2, ENOTDIR 3 ...).
DWORD Win32FromErrno(int err);
// As above for a failure about the path `m`: ENOENT is 2 when the folder
// that would hold the leaf exists and 3 when it does not.
DWORD Win32FromErrnoForPath(int err, const MappedPath& m);
// The C runtime's errno for a Win32 error, as the MS C runtime maps them
// (2, 3, 18, 123 -> ENOENT; 5, 19, 32, 33 -> EACCES; 80, 183 -> EEXIST;
// 112 -> ENOSPC; 145 -> ENOTEMPTY; unknown -> EINVAL).
int ErrnoFromWin32(DWORD error);

// --- File objects -------------------------------------------------------------
enum class FileDevice {
    Disk,       // a file or folder of the machine
    Null,       // NUL
    Console,    // a terminal, or a console captured for tests
    Pipe,       // a pipe or socket
    Character,  // another character device
};

struct LockRange {
    ULONGLONG offset = 0;
    ULONGLONG length = 0;
    bool exclusive = false;
};

class FileObject : public KernelObject {
public:
    ~FileObject() override;
    HandleKind Kind() const override { return HandleKind::File; }

    int fd = -1;            // the host descriptor
    bool ownsFd = true;     // false for the standard streams
    bool pathOnly = false;  // an O_PATH descriptor (a link opened itself)
    int lockFd = -1;        // the share-lock file, or -1
    // The lock file's first page, shared by every process: its first word
    // counts the descriptions that hold byte ranges of the file (mapped on
    // first use; null when it could not be mapped).
    std::uint32_t* rangeCounter = nullptr;
    bool rangeCounterTried = false;
    std::string lockPath;
    DWORD access = 0;  // the access granted (generic rights mapped)
    DWORD share = 0;
    DWORD flags = 0;  // FILE_FLAG_* of the open
    FileDevice device = FileDevice::Disk;
    bool isDirectory = false;
    bool deleteOnClose = false;
    int captureSlot = -1;  // a console captured for tests (0, 1, 2), or -1
    DWORD consoleMode = 0;
    std::string hostPath;
    std::u16string windowsPath;

    std::mutex lock;                // guards the position moves and the ranges below
    std::vector<LockRange> ranges;  // byte ranges this object has locked
    // Mirrors for the check every write makes (RangesInUse), so that it
    // needs no lock once the counter is mapped. Both are stored under
    // `lock` right after the state they mirror changes: `hasRanges` is
    // !ranges.empty(); `mappedCounter` is rangeCounter once mapped (it is
    // unmapped only when the object dies, when nobody can be writing).
    std::atomic<bool> hasRanges{false};
    std::atomic<std::uint32_t*> mappedCounter{nullptr};
};

// The file object of `h`; null with ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<FileObject> FileFromHandle(HANDLE h);

// The same for the calls that run most often: no lock and no reference
// count on the common path (see HandleUse). The object stays alive while
// this lives, even when another thread closes the handle meanwhile.
class HotFile {
public:
    explicit HotFile(HANDLE h) : use_(h, HandleKind::File) {
        if (!use_.get()) SetLastError(ERROR_INVALID_HANDLE);
    }
    explicit operator bool() const { return use_.get() != nullptr; }
    FileObject* operator->() const { return static_cast<FileObject*>(use_.get()); }
    FileObject& operator*() const { return *operator->(); }

private:
    HandleUse use_;
};
// Makes a handle for `object` (inheritable when `inherit`).
HANDLE InsertFile(std::shared_ptr<FileObject> object, bool inherit);

// GENERIC_* rights mapped to the file rights (MAXIMUM_ALLOWED to all).
DWORD MapFileAccess(DWORD access);
inline bool HasReadAccess(DWORD a) {
    return (a & (FILE_READ_DATA | FILE_EXECUTE)) != 0;
}
inline bool HasWriteAccess(DWORD a) {
    return (a & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}

// --- Share locks ----------------------------------------------------------
// Holds the machine-wide open lock while it lives.
class OpenLockGuard {
public:
    OpenLockGuard();
    ~OpenLockGuard();
    OpenLockGuard(const OpenLockGuard&) = delete;
    OpenLockGuard& operator=(const OpenLockGuard&) = delete;
};

// Under OpenLockGuard: checks `access` (mapped rights) and `share` against
// every open of the file `st` describes and, when they agree, takes this
// open's locks. On success *lockFd is the lock file's descriptor (the open
// keeps it) and *lockPath its name. ERROR_SHARING_VIOLATION on a conflict.
bool AcquireShareLock(const struct stat& st, DWORD access, DWORD share, int* lockFd,
                      std::string* lockPath);
// Under OpenLockGuard: whether an open with `access` and `share` would pass,
// without taking anything (for deletes and renames by name).
bool ShareCheck(const struct stat& st, DWORD access, DWORD share);
// Closes the lock descriptor, removing the lock file when no one else
// holds it (takes the open lock itself).
void ReleaseShareLock(int lockFd, const std::string& lockPath);

// Byte-range locks of `file` (its lock file must be open). `wait` blocks
// until the range is free.
bool LockRangeOf(FileObject& file, ULONGLONG offset, ULONGLONG length, bool exclusive, bool wait);
bool UnlockRangeOf(FileObject& file, ULONGLONG offset, ULONGLONG length);
// Whether any handle (of any process) has byte ranges of the file locked;
// when none has, reads and writes need no range checks.
bool RangesInUse(FileObject& file);
// Files with a position: disk files (not pipes, sockets or devices).
inline bool IsSeekable(const FileObject& f) {
    return f.device == FileDevice::Disk;
}

// Writes all `size` bytes at the descriptor's position, which write(2)
// moves itself; *done is what was written. 0, or the errno of the failure
// (ENOSPC when the file took nothing).
inline int WriteAllAtPosition(int fd, const char* data, size_t size, size_t* done) {
    *done = 0;
    while (*done < size) {
        ssize_t r = ::write(fd, data + *done, size - *done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r < 0 ? errno : ENOSPC;
        *done += static_cast<size_t>(r);
    }
    return 0;
}

// WriteFile's common case, for callers inside winsys that write often: a
// disk file opened with write access and written at its position, with no
// byte-range locks and no forced failure armed. Returns -1 without writing
// when the case is another one (the caller then calls WriteFile); else 1
// when all `size` bytes were written, or 0 with the last error set. Inline,
// so that a log line's write(2) sits one call below the C runtime's _write.
[[gnu::always_inline]] inline int WriteFileCommon(HANDLE h, const char* data, DWORD size) {
    if (AnyFailureArmed()) return -1;
    HotFile f(h);
    if (!f) return -1;
    const FileObject& file = *f;
    if (file.captureSlot >= 0 || !(file.access & FILE_WRITE_DATA) || file.isDirectory ||
        file.pathOnly || !IsSeekable(file) || RangesInUse(*f))
        return -1;
    size_t done;
    if (int err = WriteAllAtPosition(file.fd, data, size, &done)) {
        SetLastError(Win32FromErrno(err));
        return 0;
    }
    return 1;
}
// Gives up the object's share of the range counter (before its lock file
// is released).
void ReleaseRangeCounter(FileObject& file);
// Whether a read (or a write) of [offset, offset+length) by `file` meets a
// range locked by another handle (ERROR_LOCK_VIOLATION is then set).
bool RangeBlocked(FileObject& file, ULONGLONG offset, ULONGLONG length, bool write);

// --- Kept attributes and times ------------------------------------------
// The Windows attributes of a host entry (lstat of `hostPath`).
DWORD AttributesOfPath(const std::string& hostPath);
DWORD AttributesOfStat(const struct stat& lst, const std::string& hostPath, int fd);
// Stores the kept attribute bits (READONLY, HIDDEN, SYSTEM, ARCHIVE,
// TEMPORARY, OFFLINE, NOT_CONTENT_INDEXED) of a file or folder.
bool StoreAttributes(const std::string& hostPath, int fd, DWORD attributes);
// The creation time: the kept one, the file system's birth time, or the
// modification time.
FILETIME CreationTimeOf(const std::string& hostPath, int fd, const struct stat& st);
bool StoreCreationTime(const std::string& hostPath, int fd, const FILETIME& t);
FILETIME FileTimeFromTimespec(const struct timespec& ts);
struct timespec TimespecFromFileTime(const FILETIME& ft);

// Narrow text in the machine's ANSI code page as UTF-16 (`s` not null).
std::u16string WidenAnsi(const char* s);

// Bytes written to a console captured for tests (console area).
void CaptureConsoleBytes(int slot, const char* data, size_t size);

// Whether descriptor `fd` really lies inside the machine root.
bool DescriptorInsideMachine(int fd);
// Opens the folder that holds `hostPath` (O_PATH) after checking that it
// really lies inside the machine, so that a change of the path's folders
// after mapping cannot lead a creation, deletion or rename out of it. Sets
// *leaf to the last component. -1 with the last error set on failure.
int OpenVerifiedParent(const std::string& hostPath, std::string* leaf);

// Closes a descriptor when it goes out of scope.
struct FdCloser {
    int fd;
    ~FdCloser();
};

}  // namespace winsys
