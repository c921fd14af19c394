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
#include <condition_variable>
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

// A file object: one open of a file, folder, pipe or device, behind one or
// more handles.
//
// The fields above `lock` are fixed before the object gets its first
// handle, and `fd` stays open until the object dies, so any holder of a
// reference may use them without a lock. The state below `lock` is the
// open's share of the file: its position moves, share locks and byte
// ranges. It is torn down by Close (run when the last handle is closed),
// and every use of it first checks `closed` under the lock.
class FileObject : public KernelObject {
public:
    ~FileObject() override;
    HandleKind Kind() const override { return HandleKind::File; }
    // The last handle is gone: releases the share locks and byte ranges and
    // carries out delete-on-close now, waiting for a synchronous disk read
    // or write in flight (which holds `lock`). A blocking pipe or socket
    // transfer in flight keeps `fd` (and so the pipe's end) until it ends.
    void LastHandleClosed() override { Close(); }
    void Close();

    int fd = -1;            // the host descriptor, closed when the object dies
    bool ownsFd = true;     // false for the standard streams
    bool pathOnly = false;  // an O_PATH descriptor (a link opened itself)
    DWORD access = 0;       // the access granted (generic rights mapped)
    DWORD share = 0;
    DWORD flags = 0;  // FILE_FLAG_* of the open
    FileDevice device = FileDevice::Disk;
    // A named pipe's Unix socket: written with send(2) and MSG_NOSIGNAL, so
    // a gone reader is ERROR_NO_DATA and never a SIGPIPE for the process.
    bool socket = false;
    bool isDirectory = false;
    bool deleteOnClose = false;
    int captureSlot = -1;  // a console captured for tests (0, 1, 2), or -1
    DWORD consoleMode = 0;
    std::string hostPath;
    std::u16string windowsPath;
    // A named stream: the host path of the file it belongs to (hostPath is
    // the stream's own file in the file's extras folder); empty otherwise.
    std::string streamOf;
    char16_t volume = 0;  // the drive letter of a volume device handle, else 0

    // Held across the position read, the transfer and the position move of
    // a synchronous disk read or write (so two threads on one handle never
    // read the same bytes nor write over each other), by every move of the
    // position, and by every use of the state below.
    std::mutex lock;
    std::condition_variable rangeWait;  // a waiting LockFileEx; Close wakes it
    bool closed = false;                // Close ran
    int lockFd = -1;                    // the share-lock file, or -1
    std::string lockPath;
    // The lock file's first page, shared by every process: its first word
    // counts the descriptions that hold byte ranges of the file (mapped on
    // first use; null when it could not be mapped).
    std::uint32_t* rangeCounter = nullptr;
    bool rangeCounterTried = false;
    std::vector<LockRange> ranges;  // byte ranges this object has locked

    // The change journal's view of this open (internal/usn_journal.h): the
    // reasons recorded so far (all bits set when no journal sees the open),
    // read without a lock to pass over a change already recorded; the rest
    // is set once under usnLock, which also orders the open's records.
    std::atomic<DWORD> usnReasons{0};
    // Whether the open's last write ended at the end of the file and its
    // position has not moved since (no seek, read or new end through it):
    // its next write extends the file again and overwrites nothing, which
    // the journal then need not ask the file system. Writes through other
    // opens of the file are not seen here.
    std::atomic<bool> usnAtEnd{false};
    std::mutex usnLock;
    bool usnIdentified = false;
    char16_t usnVolume = 0;
    std::uint64_t usnFile = 0, usnParent = 0;
    std::u16string usnName;
};

// The file object of `h` as a counted reference; null with
// ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<FileObject> FileFromHandle(HANDLE h);

// ReadFile and WriteFile on the object itself (the C runtime's descriptors
// hold their objects). Same arguments, results and last error; they honour
// the fail points of ReadFile and WriteFile.
BOOL ReadFileObject(FileObject& f, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED ov);
BOOL WriteFileObject(FileObject& f, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED ov);
// SetFilePointerEx on the object (FILE_BEGIN, FILE_CURRENT, FILE_END).
BOOL MoveFileObjectPointer(FileObject& f, LONGLONG distance, DWORD method, LONGLONG* result);
// SetEndOfFile at `size`, or at the position when `size` is negative (the
// position does not move).
BOOL SetFileObjectEnd(FileObject& f, LONGLONG size);
// FlushFileBuffers and GetFileSizeEx on the object.
BOOL FlushFileObject(FileObject& f);
BOOL FileObjectSize(FileObject& f, LONGLONG* size);
// Makes a handle for `object` (inheritable when `inherit`).
HANDLE InsertFile(std::shared_ptr<FileObject> object, bool inherit);

// --- Named pipes ------------------------------------------------------------
// Whether `path` names a pipe (\\.\pipe\NAME or \\?\pipe\NAME, prefix
// without case); *name is then NAME.
bool NamedPipeName(std::u16string_view path, std::u16string* name);
// A client handle connected to the pipe `name` (CreateFileW on a pipe path).
HANDLE OpenNamedPipeClient(std::u16string_view name, DWORD access, DWORD flags, bool inherit);
// A Unix stream socket connected to `hostPath`, also when the path is
// longer than sun_path holds (through the folder's descriptor); -1 with
// errno set on failure.
int ConnectUnixSocket(const std::string& hostPath);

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
    // Whether the machine-wide lock is held; false with the last error set
    // when its file (under <root>/.winsys) could not be made or locked.
    bool Held() const;

private:
    int fd_ = -1;
    DWORD error_ = ERROR_SUCCESS;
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

// Byte-range locks of `file` (they take file.lock). `wait` waits until the
// range is free or the file is closed.
bool LockRangeOf(FileObject& file, ULONGLONG offset, ULONGLONG length, bool exclusive, bool wait);
bool UnlockRangeOf(FileObject& file, ULONGLONG offset, ULONGLONG length);
// Under file.lock: whether any handle (of any process) has byte ranges of
// the file locked; when none has, reads and writes need no range checks.
bool RangesInUse(FileObject& file);
// Files with a position: disk files (not pipes, sockets or devices).
inline bool IsSeekable(const FileObject& f) {
    return f.device == FileDevice::Disk;
}

// Under file.lock: gives up the object's byte ranges and its share of the
// range counter, then its share locks (Close and the destructor).
void ReleaseShareState(FileObject& file);
// Under file.lock: whether a read (or a write) of [offset, offset+length)
// by `file` meets a range locked by another handle (ERROR_LOCK_VIOLATION is
// then set).
bool RangeBlocked(FileObject& file, ULONGLONG offset, ULONGLONG length, bool write);

// --- Kept attributes and times ------------------------------------------
// The Windows attributes of a host entry (lstat of `hostPath`).
DWORD AttributesOfPath(const std::string& hostPath);
DWORD AttributesOfStat(const struct stat& lst, const std::string& hostPath, int fd);
// Stores the kept attribute bits (READONLY, HIDDEN, SYSTEM, ARCHIVE,
// TEMPORARY, OFFLINE, NOT_CONTENT_INDEXED, ENCRYPTED, COMPRESSED) of a file
// or folder; its short name and extras stay.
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

// --- Volume devices ----------------------------------------------------
// CreateFileW of "\\?\Volume{GUID}" (no trailing separator): true when the
// name is a volume device name, with *handle the handle or
// INVALID_HANDLE_VALUE with the last error set.
bool OpenVolumeDevice(std::u16string_view name, DWORD access, DWORD share, HANDLE* handle);
// DeviceIoControl on a volume handle: the change-journal codes.
BOOL VolumeControl(FileObject& volume, DWORD code, const void* in, DWORD inSize, void* out,
                   DWORD outSize, LPDWORD returned);

// Closes a descriptor when it goes out of scope.
struct FdCloser {
    int fd;
    ~FdCloser();
};

}  // namespace winsys
