// CreateFileW and the functions on file handles.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "internal/ansi.h"
#include "internal/fault.h"
#include "internal/file_meta.h"
#include "internal/files.h"
#include "internal/filesec_store.h"
#include "internal/machine.h"
#include "internal/usn_journal.h"
#include "winsys/filesec.h"
#include "winsys/security.h"
#include "winsys/text.h"

namespace winsys {

std::u16string WidenAnsi(const char* s) {
    return AnsiToWide(s);
}

namespace {

constexpr DWORD kCreationKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY |
                                FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// CreateFileW of the named stream `stream` of the file `base`: the stream
// is a file of the base file's extras folder, with its own share modes; a
// base file that does not exist is made (empty) when the disposition may
// create the stream.
HANDLE OpenNamedStream(const std::u16string& base, const std::u16string& stream, DWORD granted,
                       DWORD share, DWORD disp, DWORD fa, bool inherit) {
    MappedPath m;
    if (!MapPath(base, &m)) return INVALID_HANDLE_VALUE;
    if (m.nullDevice) return Fail(ERROR_INVALID_NAME);
    if (!VolumeHoldsStreams(m.windowsPath)) return Fail(ERROR_INVALID_NAME);
    const bool mayCreate = disp != OPEN_EXISTING && disp != TRUNCATE_EXISTING;
    const bool writes = HasWriteAccess(granted) || (granted & DELETE) || disp == CREATE_ALWAYS ||
                        disp == TRUNCATE_EXISTING || mayCreate;
    if (m.readOnly && writes) return Fail(ERROR_ACCESS_DENIED);
    if (!m.exists) {
        if (!mayCreate) return Fail(m.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        HANDLE made = CreateFileW(base.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (made == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
        CloseHandle(made);
        if (!MapPath(base, &m)) return INVALID_HANDLE_VALUE;
    }
    if (HasWriteAccess(granted) && (AttributesOfPath(m.hostPath) & FILE_ATTRIBUTE_READONLY))
        return Fail(ERROR_ACCESS_DENIED);
    const std::string folder = ExtrasFolder(m.hostPath, -1, mayCreate);
    if (folder.empty()) return Fail(mayCreate ? GetLastError() : ERROR_FILE_NOT_FOUND);
    const std::string host = StreamFile(folder, stream);
    struct stat st {};
    const bool exists = ::stat(host.c_str(), &st) == 0;
    if (exists && disp == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
    if (!exists && !mayCreate) return Fail(ERROR_FILE_NOT_FOUND);
    int oflags = O_CLOEXEC | O_NOFOLLOW;
    if (HasWriteAccess(granted))
        oflags |= HasReadAccess(granted) ? O_RDWR : O_WRONLY;
    else
        oflags |= O_RDONLY;
    if ((granted & FILE_APPEND_DATA) && !(granted & FILE_WRITE_DATA)) oflags |= O_APPEND;
    if (!exists) oflags |= O_CREAT | O_EXCL;
    auto file = std::make_shared<FileObject>();
    file->access = granted;
    file->share = share;
    file->flags = fa & 0xFFF00000u;
    {
        OpenLockGuard guard;
        if (!guard.Held()) return INVALID_HANDLE_VALUE;
        int fd = ::open(host.c_str(), oflags, 0666);
        if (fd < 0) return Fail(errno == EEXIST ? ERROR_FILE_EXISTS : Win32FromErrno(errno));
        if (::fstat(fd, &st) != 0 ||
            !AcquireShareLock(st, granted, file->share, &file->lockFd, &file->lockPath)) {
            const DWORD error = GetLastError();
            ::close(fd);
            if (!exists) ::unlink(host.c_str());
            return Fail(error);
        }
        file->fd = fd;
    }
    if (exists && (disp == CREATE_ALWAYS || disp == TRUNCATE_EXISTING) &&
        ::ftruncate(file->fd, 0) != 0)
        return Fail(Win32FromErrno(errno));
    file->hostPath = host;
    file->streamOf = m.hostPath;
    file->windowsPath = m.windowsPath + u":" + stream;
    if (fa & FILE_FLAG_DELETE_ON_CLOSE) file->deleteOnClose = true;
    if (!exists)
        RecordFileChange(*file, USN_REASON_STREAM_CHANGE);
    else if (disp == CREATE_ALWAYS || disp == TRUNCATE_EXISTING)
        RecordFileChange(*file, USN_REASON_NAMED_DATA_TRUNCATION);
    SetLastError(exists && (disp == OPEN_ALWAYS || disp == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                          : ERROR_SUCCESS);
    return InsertFile(file, inherit);
}

}  // namespace

}  // namespace winsys

using namespace winsys;

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/) {
    WINSYS_FAIL_POINT("CreateFileW", INVALID_HANDLE_VALUE);
    if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD disp = dwCreationDisposition;
    if (disp < CREATE_NEW || disp > TRUNCATE_EXISTING) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD granted = MapFileAccess(dwDesiredAccess);
    const DWORD fa = dwFlagsAndAttributes;
    if (disp == TRUNCATE_EXISTING && !(granted & FILE_WRITE_DATA))
        return Fail(ERROR_INVALID_PARAMETER);
    if ((fa & FILE_FLAG_DELETE_ON_CLOSE) && !(granted & DELETE))
        return Fail(ERROR_INVALID_PARAMETER);
    std::u16string pipeName;
    if (NamedPipeName(lpFileName, &pipeName))
        return OpenNamedPipeClient(pipeName, dwDesiredAccess, fa,
                                   lpSecurityAttributes && lpSecurityAttributes->bInheritHandle);
    if (HANDLE volume; OpenVolumeDevice(lpFileName, dwDesiredAccess, dwShareMode, &volume))
        return volume;
    std::u16string streamBase, stream;
    DWORD streamError = 0;
    if (SplitStreamPath(lpFileName, &streamBase, &stream, &streamError)) {
        if (streamError) return Fail(streamError);
        if (!stream.empty())
            return OpenNamedStream(
                streamBase, stream, granted,
                dwShareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE), disp, fa,
                lpSecurityAttributes && lpSecurityAttributes->bInheritHandle);
        return CreateFileW(streamBase.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                           dwCreationDisposition, dwFlagsAndAttributes, nullptr);
    }
    MappedPath m;
    if (!MapPath(lpFileName, &m)) return INVALID_HANDLE_VALUE;
    const bool inherit = lpSecurityAttributes && lpSecurityAttributes->bInheritHandle;

    auto file = std::make_shared<FileObject>();
    file->access = granted;
    file->share = dwShareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    file->flags = fa & 0xFFF00000u;
    file->windowsPath = m.windowsPath;

    if (m.nullDevice) {
        file->fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (file->fd < 0) return Fail(Win32FromErrno(errno));
        file->device = FileDevice::Null;
        SetLastError(ERROR_SUCCESS);
        return InsertFile(file, inherit);
    }

    struct stat lst {};
    const bool leafLink = ::lstat(m.hostPath.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    const bool openLink = leafLink && (fa & FILE_FLAG_OPEN_REPARSE_POINT);
    const bool exists = m.exists || openLink;
    const bool changes = HasWriteAccess(granted) || (granted & DELETE) || disp == CREATE_ALWAYS ||
                         disp == TRUNCATE_EXISTING || (!exists && disp != OPEN_EXISTING);
    if (m.readOnly && changes) return Fail(ERROR_ACCESS_DENIED);

    int oflags = O_CLOEXEC;
    if (HasWriteAccess(granted))
        oflags |= HasReadAccess(granted) ? O_RDWR : O_WRONLY;
    else
        oflags |= O_RDONLY;
    if ((granted & FILE_APPEND_DATA) && !(granted & FILE_WRITE_DATA)) oflags |= O_APPEND;
    if (!leafLink || openLink) oflags |= O_NOFOLLOW;

    if (exists && m.isDirectory && !openLink) {
        if (!(fa & FILE_FLAG_BACKUP_SEMANTICS)) return Fail(ERROR_ACCESS_DENIED);
        if (disp == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
        if (disp == CREATE_ALWAYS || disp == TRUNCATE_EXISTING) return Fail(ERROR_ACCESS_DENIED);
        oflags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (leafLink ? 0 : O_NOFOLLOW);
        file->isDirectory = true;
    } else if (exists) {
        if (disp == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
        DWORD attrs = AttributesOfStat(openLink ? lst : [&] {
            struct stat st {};
            ::stat(m.hostPath.c_str(), &st);
            return st;
        }(), m.hostPath, -1);
        bool writes = HasWriteAccess(granted) || disp == CREATE_ALWAYS ||
                      disp == TRUNCATE_EXISTING || (fa & FILE_FLAG_DELETE_ON_CLOSE);
        if (!openLink && (attrs & FILE_ATTRIBUTE_READONLY) && writes)
            return Fail(ERROR_ACCESS_DENIED);
        if (disp == CREATE_ALWAYS) {
            DWORD want = attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
            if ((fa & want) != want) return Fail(ERROR_ACCESS_DENIED);
        }
        if (openLink) {
            oflags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
            file->pathOnly = true;
        }
    } else {
        if (disp == OPEN_EXISTING || disp == TRUNCATE_EXISTING)
            return Fail(m.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        if (!m.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
        // A dangling link: creating through it would create its target,
        // which may change under us; refuse rather than follow.
        if (leafLink) return Fail(ERROR_ACCESS_DENIED);
        oflags |= O_CREAT | O_EXCL;
    }

    const bool created = (oflags & O_CREAT) != 0;
    {
        // Opened relative to its verified folder: a folder swapped for a
        // link after mapping cannot take the open out of the machine.
        std::string leaf = m.hostPath;
        int parent = AT_FDCWD;
        if (!m.readOnly) {
            parent = OpenVerifiedParent(m.hostPath, &leaf);
            if (parent < 0) return INVALID_HANDLE_VALUE;
        }
        FdCloser closeParent{parent == AT_FDCWD ? -1 : parent};
        OpenLockGuard guard;
        if (!guard.Held()) return INVALID_HANDLE_VALUE;
        // A file made with a security descriptor of its own is private to
        // its owner on the host too.
        const bool ownDescriptor =
            lpSecurityAttributes && lpSecurityAttributes->lpSecurityDescriptor;
        int fd = ::openat(parent, leaf.c_str(), oflags, ownDescriptor && created ? 0600 : 0666);
        if (fd < 0 && errno == EACCES && !created && !HasReadAccess(granted) &&
            !HasWriteAccess(granted)) {
            fd = ::openat(parent, leaf.c_str(), O_PATH | O_CLOEXEC | (oflags & O_NOFOLLOW));
            file->pathOnly = fd >= 0;
        }
        if (fd < 0) {
            int err = errno;
            if (err == ELOOP) return Fail(ERROR_ACCESS_DENIED);  // the leaf became a link
            if (err == EEXIST) return Fail(ERROR_FILE_EXISTS);
            return Fail(Win32FromErrnoForPath(err, m));
        }
        if (!m.readOnly && !DescriptorInsideMachine(fd)) {
            ::close(fd);
            return Fail(ERROR_ACCESS_DENIED);
        }
        struct stat st {};
        const bool stated = ::fstat(fd, &st) == 0;
        if (!stated) SetLastError(Win32FromErrno(errno));
        if (!stated ||
            !AcquireShareLock(st, granted, file->share, &file->lockFd, &file->lockPath)) {
            DWORD error = GetLastError();
            ::close(fd);
            if (created) ::unlinkat(parent, leaf.c_str(), 0);
            return Fail(error);
        }
        file->fd = fd;
    }
    file->hostPath = m.hostPath;
    if (exists && !file->isDirectory && (disp == CREATE_ALWAYS || disp == TRUNCATE_EXISTING)) {
        if (::ftruncate(file->fd, 0) != 0) return Fail(Win32FromErrno(errno));
        // An overwrite leaves the unnamed stream alone in the file.
        ClearExtras(m.hostPath, file->fd);
    }
    const DWORD keep = fa & kCreationKept;
    if (created)
        StoreNewEntryMeta(m.hostPath, file->fd, m.windowsPath, keep | FILE_ATTRIBUTE_ARCHIVE,
                          keep != 0);
    else if (exists && disp == CREATE_ALWAYS)
        StoreAttributes(m.hostPath, file->fd, keep | FILE_ATTRIBUTE_ARCHIVE);
    if (created && lpSecurityAttributes && lpSecurityAttributes->lpSecurityDescriptor) {
        if (!ApplyCreationSecurity(m.windowsPath, lpSecurityAttributes->lpSecurityDescriptor)) {
            const DWORD error = GetLastError();
            ::close(file->fd);
            file->fd = -1;
            ::unlink(m.hostPath.c_str());
            return Fail(error);
        }
    }
    if (fa & FILE_FLAG_DELETE_ON_CLOSE) file->deleteOnClose = true;
    if (created)
        RecordFileChange(*file, USN_REASON_FILE_CREATE);
    else if (exists && !file->isDirectory && (disp == CREATE_ALWAYS || disp == TRUNCATE_EXISTING))
        RecordFileChange(*file, USN_REASON_DATA_TRUNCATION);
    SetLastError(exists && (disp == OPEN_ALWAYS || disp == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                          : ERROR_SUCCESS);
    return InsertFile(file, inherit);
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string wide = WidenAnsi(lpFileName);
    return CreateFileW(wide.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                       dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

namespace winsys {
namespace {

LONGLONG OffsetOf(const OVERLAPPED& ov) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(ov.OffsetHigh) << 32) | ov.Offset);
}

// Whether the object keeps a file position: a synchronous handle. An
// overlapped one reads and writes only at the offsets it is given.
bool KeepsPosition(const FileObject& f) {
    return !(f.flags & FILE_FLAG_OVERLAPPED);
}

// Moves the position of a synchronous handle to `pos` after a transfer at
// an explicit offset (under f.lock). False with the last error set.
bool SetPosition(const FileObject& f, off_t pos) {
    if (!KeepsPosition(f) || ::lseek(f.fd, pos, SEEK_SET) >= 0) return true;
    SetLastError(Win32FromErrno(errno));
    return false;
}

// Reads up to `size` bytes of a disk file (under f.lock): at the position,
// which read(2) moves itself, or at `at` (>= 0) with pread(2). Stops at the
// end of the file. 0, or the errno of the failure.
int ReadDisk(const FileObject& f, char* buf, size_t size, off_t at, size_t* done) {
    *done = 0;
    while (*done < size) {
        ssize_t r = at < 0 ? ::read(f.fd, buf + *done, size - *done)
                           : ::pread(f.fd, buf + *done, size - *done, at + *done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) break;
        *done += static_cast<size_t>(r);
    }
    return 0;
}

// Writes all `size` bytes: at the position, which write(2) moves itself,
// or at `at` (>= 0) with pwrite(2). 0, or the errno of the failure (ENOSPC
// when the file took nothing more).
// A socket is written with send(2) and MSG_NOSIGNAL (at is then -1).
int WriteAll(int fd, const char* data, size_t size, off_t at, size_t* done, bool socket = false) {
    *done = 0;
    while (*done < size) {
        ssize_t r = socket   ? ::send(fd, data + *done, size - *done, MSG_NOSIGNAL)
                    : at < 0 ? ::write(fd, data + *done, size - *done)
                             : ::pwrite(fd, data + *done, size - *done, at + *done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r < 0 ? errno : ENOSPC;
        *done += static_cast<size_t>(r);
    }
    return 0;
}

// The offset of a transfer that must know it (an OVERLAPPED, or byte
// ranges to check): under f.lock. -1 with the last error set.
off_t TransferOffset(const FileObject& f, LPOVERLAPPED ov, bool toEnd) {
    off_t pos = ov ? static_cast<off_t>(OffsetOf(*ov)) : ::lseek(f.fd, 0, SEEK_CUR);
    if (toEnd) pos = ::lseek(f.fd, 0, SEEK_END);
    if (pos < 0) SetLastError(Win32FromErrno(errno));
    return pos;
}

// A disk read (a file, or NUL): under the object's lock, so the position
// read, the transfer and the position move are one step.
BOOL ReadDiskFile(FileObject& f, char* buf, DWORD size, LPDWORD read, LPOVERLAPPED ov) {
    std::lock_guard<std::mutex> g(f.lock);
    if (f.closed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    off_t at = -1;
    if (ov || RangesInUse(f)) {
        at = TransferOffset(f, ov, false);
        if (at < 0 || RangeBlocked(f, static_cast<ULONGLONG>(at), size, false)) return FALSE;
    }
    size_t done = 0;
    int err = ReadDisk(f, buf, size, at, &done);
    if (read) *read = static_cast<DWORD>(done);
    if (err) {
        SetLastError(Win32FromErrno(err));
        return FALSE;
    }
    return at < 0 || SetPosition(f, at + static_cast<off_t>(done)) ? TRUE : FALSE;
}

BOOL WriteDiskFile(FileObject& f, const char* buf, DWORD size, LPDWORD written, LPOVERLAPPED ov) {
    // Append access alone: the descriptor was opened O_APPEND (CreateFileW),
    // so write(2) goes to the end by itself.
    const bool toEnd = (f.access & FILE_APPEND_DATA) && !(f.access & FILE_WRITE_DATA);
    std::lock_guard<std::mutex> g(f.lock);
    if (f.closed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    off_t at = -1;
    if (ov || RangesInUse(f)) {
        at = TransferOffset(
            f, ov, toEnd || (ov && ov->Offset == 0xFFFFFFFFu && ov->OffsetHigh == 0xFFFFFFFFu));
        if (at < 0 || RangeBlocked(f, static_cast<ULONGLONG>(at), size, true)) return FALSE;
    }
    // Whether the write extends or overwrites the data, for the journal:
    // asked only while the open has not recorded both.
    const DWORD dataReasons = f.streamOf.empty()
                                  ? USN_REASON_DATA_EXTEND | USN_REASON_DATA_OVERWRITE
                                  : USN_REASON_NAMED_DATA_EXTEND | USN_REASON_NAMED_DATA_OVERWRITE;
    struct stat before {};
    off_t from = -1;
    if (size && (f.usnReasons.load(std::memory_order_relaxed) & dataReasons) != dataReasons &&
        ::fstat(f.fd, &before) == 0)
        from = at >= 0 ? at : ::lseek(f.fd, 0, SEEK_CUR);
    size_t done = 0;
    int err = WriteAll(f.fd, buf, size, at, &done);
    if (written) *written = static_cast<DWORD>(done);
    const bool moved = at < 0 || SetPosition(f, at + static_cast<off_t>(done));
    if (from >= 0 && done) {
        if (toEnd) from = before.st_size;
        const DWORD extend = dataReasons & (USN_REASON_DATA_EXTEND | USN_REASON_NAMED_DATA_EXTEND);
        RecordFileChange(f, (from + static_cast<off_t>(done) > before.st_size ? extend : 0) |
                                (from < before.st_size ? dataReasons & ~extend : 0));
    }
    if (err) {
        SetLastError(Win32FromErrno(err));
        return FALSE;
    }
    return moved ? TRUE : FALSE;
}

// A pipe, socket or character device: no position, no lock, so a transfer
// that blocks holds up nobody (a CloseHandle meanwhile returns at once; the
// descriptor stays open until the transfer ends).
BOOL ReadStream(FileObject& f, char* buf, DWORD size, LPDWORD read) {
    if (size == 0) return TRUE;
    ssize_t r;
    do {
        r = ::read(f.fd, buf, size);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    if (r == 0 && f.device == FileDevice::Pipe) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    if (read) *read = static_cast<DWORD>(r);
    return TRUE;
}

BOOL WriteStream(FileObject& f, const char* buf, DWORD size, LPDWORD written) {
    size_t done = 0;
    int err = WriteAll(f.fd, buf, size, -1, &done, f.socket);
    if (written) *written = static_cast<DWORD>(done);
    if (err) {
        SetLastError(err == EPIPE ? ERROR_NO_DATA : Win32FromErrno(err));
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL ReadFileObject(FileObject& f, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED ov) {
    if (read) *read = 0;
    WINSYS_FAIL_POINT("ReadFile", FALSE);
    if (!buffer && size) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (f.captureSlot >= 0) return TRUE;  // a captured console has no input
    if (!HasReadAccess(f.access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (f.isDirectory || f.pathOnly) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    char* buf = static_cast<char*>(buffer);
    if (IsSeekable(f)) return ReadDiskFile(f, buf, size, read, ov);
    return ReadStream(f, buf, size, read);
}

BOOL WriteFileObject(FileObject& f, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED ov) {
    if (written) *written = 0;
    WINSYS_FAIL_POINT("WriteFile", FALSE);
    if (!buffer && size) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    const char* buf = static_cast<const char*>(buffer);
    if (f.captureSlot >= 0) {
        CaptureConsoleBytes(f.captureSlot, buf, size);
        if (written) *written = size;
        return TRUE;
    }
    if (!HasWriteAccess(f.access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (f.isDirectory || f.pathOnly) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (IsSeekable(f)) return WriteDiskFile(f, buf, size, written, ov);
    return WriteStream(f, buf, size, written);
}

namespace {

// Moves the position of `f` to no further than `limit`; false with the
// last error set (and the position as it was).
BOOL MovePointer(FileObject& f, LONGLONG distance, DWORD method, LONGLONG limit, LONGLONG* result) {
    if (f.device == FileDevice::Null) {
        *result = 0;
        return TRUE;
    }
    if (!IsSeekable(f) || f.pathOnly) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(f.lock);
    LONGLONG base = 0;
    if (method == FILE_CURRENT) {
        base = ::lseek(f.fd, 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat st {};
        base = ::fstat(f.fd, &st) == 0 ? st.st_size : -1;
    } else if (method != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (base < 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    if ((distance > 0 && base > LLONG_MAX - distance)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LONGLONG target = base + distance;
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    if (target > limit) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (::lseek(f.fd, static_cast<off_t>(target), SEEK_SET) < 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    *result = target;
    return TRUE;
}

}  // namespace

BOOL MoveFileObjectPointer(FileObject& f, LONGLONG distance, DWORD method, LONGLONG* result) {
    return MovePointer(f, distance, method, LLONG_MAX, result);
}

}  // namespace winsys

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    WINSYS_FAIL_POINT("ReadFile", FALSE);
    auto f = FileFromHandle(hFile);
    if (!f) return FALSE;
    return ReadFileObject(*f, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    WINSYS_FAIL_POINT("WriteFile", FALSE);
    auto f = FileFromHandle(hFile);
    if (!f) return FALSE;
    return WriteFileObject(*f, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                           lpOverlapped);
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
    auto f = FileFromHandle(hFile);
    if (!f) return INVALID_SET_FILE_POINTER;
    LONGLONG distance =
        lpDistanceToMoveHigh
            ? static_cast<LONGLONG>(
                  (static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                  static_cast<DWORD>(lDistanceToMove))
            : static_cast<LONGLONG>(lDistanceToMove);
    // Without the high part the new position must fit in 32 bits.
    LONGLONG result = 0;
    if (!MovePointer(*f, distance, dwMoveMethod, lpDistanceToMoveHigh ? LLONG_MAX : 0xFFFFFFFFll,
                     &result))
        return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(result >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(result);
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                             PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
    auto f = FileFromHandle(hFile);
    if (!f) return FALSE;
    LONGLONG result = 0;
    if (!MoveFileObjectPointer(*f, liDistanceToMove.QuadPart, dwMoveMethod, &result)) return FALSE;
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = result;
    return TRUE;
}

namespace winsys {

BOOL SetFileObjectEnd(FileObject& f, LONGLONG size) {
    if (!HasWriteAccess(f.access) || f.isDirectory) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (f.device != FileDevice::Disk) return TRUE;
    std::lock_guard<std::mutex> g(f.lock);
    off_t end = size >= 0 ? static_cast<off_t>(size) : ::lseek(f.fd, 0, SEEK_CUR);
    struct stat st {};
    const bool sized = ::fstat(f.fd, &st) == 0;
    if (end < 0 || ::ftruncate(f.fd, end) != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    if (sized && end != st.st_size) {
        const bool named = !f.streamOf.empty();
        RecordFileChange(
            f, end < st.st_size
                   ? (named ? USN_REASON_NAMED_DATA_TRUNCATION : USN_REASON_DATA_TRUNCATION)
                   : (named ? USN_REASON_NAMED_DATA_EXTEND : USN_REASON_DATA_EXTEND));
    }
    return TRUE;
}

BOOL FlushFileObject(FileObject& f) {
    if (f.device != FileDevice::Disk) return TRUE;
    if (!HasWriteAccess(f.access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::fsync(f.fd) != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL FileObjectSize(FileObject& f, LONGLONG* size) {
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    *size = S_ISREG(st.st_mode) ? st.st_size : 0;
    return TRUE;
}

}  // namespace winsys

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    auto f = FileFromHandle(hFile);
    return f ? SetFileObjectEnd(*f, -1) : FALSE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    auto f = FileFromHandle(hFile);
    return f ? FlushFileObject(*f) : FALSE;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    auto f = FileFromHandle(hFile);
    if (!f) return FALSE;
    if (!lpFileSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return FileObjectSize(*f, &lpFileSize->QuadPart);
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.QuadPart >> 32);
    DWORD low = static_cast<DWORD>(size.QuadPart);
    // A size whose low part looks like the failure value: the caller reads
    // the last error to tell them apart.
    if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
    return low;
}

DWORD WINAPI GetFileType(HANDLE hFile) {
    auto f = FileFromHandle(hFile);
    if (!f) return FILE_TYPE_UNKNOWN;
    switch (f->device) {
        case FileDevice::Disk:
            return FILE_TYPE_DISK;
        case FileDevice::Null:
        case FileDevice::Console:
        case FileDevice::Character:
            return FILE_TYPE_CHAR;
        case FileDevice::Pipe:
            return FILE_TYPE_PIPE;
    }
    return FILE_TYPE_UNKNOWN;
}

namespace {

bool RangeArgs(HANDLE h, DWORD reserved, LPOVERLAPPED ov, std::shared_ptr<FileObject>* f) {
    if (reserved != 0 || !ov) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *f = FileFromHandle(h);
    if (!*f) return false;
    if ((*f)->device != FileDevice::Disk || (*f)->isDirectory) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    return true;
}

ULONGLONG Join64(DWORD low, DWORD high) {
    return (static_cast<ULONGLONG>(high) << 32) | low;
}

}  // namespace

BOOL WINAPI LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                       DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped) {
    std::shared_ptr<FileObject> f;
    if (!RangeArgs(hFile, dwReserved, lpOverlapped, &f)) return FALSE;
    if (!HasReadAccess(f->access) && !HasWriteAccess(f->access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return LockRangeOf(*f, Join64(lpOverlapped->Offset, lpOverlapped->OffsetHigh),
                       Join64(nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh),
                       (dwFlags & LOCKFILE_EXCLUSIVE_LOCK) != 0,
                       !(dwFlags & LOCKFILE_FAIL_IMMEDIATELY))
               ? TRUE
               : FALSE;
}

BOOL WINAPI UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow,
                         DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped) {
    std::shared_ptr<FileObject> f;
    if (!RangeArgs(hFile, dwReserved, lpOverlapped, &f)) return FALSE;
    return UnlockRangeOf(*f, Join64(lpOverlapped->Offset, lpOverlapped->OffsetHigh),
                         Join64(nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh))
               ? TRUE
               : FALSE;
}

BOOL WINAPI LockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh,
                     DWORD nNumberOfBytesToLockLow, DWORD nNumberOfBytesToLockHigh) {
    OVERLAPPED ov{};
    ov.Offset = dwFileOffsetLow;
    ov.OffsetHigh = dwFileOffsetHigh;
    return LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                      nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh, &ov);
}

BOOL WINAPI UnlockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh,
                       DWORD nNumberOfBytesToUnlockLow, DWORD nNumberOfBytesToUnlockHigh) {
    OVERLAPPED ov{};
    ov.Offset = dwFileOffsetLow;
    ov.OffsetHigh = dwFileOffsetHigh;
    return UnlockFileEx(hFile, 0, nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh, &ov);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE hFile,
                                       LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
    auto f = FileFromHandle(hFile);
    if (!f) return FALSE;
    if (!lpFileInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (f->device != FileDevice::Disk) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    struct stat st {};
    if (::fstat(f->fd, &st) != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    BY_HANDLE_FILE_INFORMATION& info = *lpFileInformation;
    info = BY_HANDLE_FILE_INFORMATION{};
    info.dwFileAttributes = AttributesOfStat(st, f->hostPath, f->pathOnly ? -1 : f->fd);
    if (f->pathOnly && S_ISLNK(st.st_mode)) info.dwFileAttributes = AttributesOfPath(f->hostPath);
    info.ftCreationTime = CreationTimeOf(f->hostPath, f->fd, st);
    info.ftLastAccessTime = FileTimeFromTimespec(st.st_atim);
    info.ftLastWriteTime = FileTimeFromTimespec(st.st_mtim);
    const VolumeProfile* volume =
        f->windowsPath.size() > 1 ? Profile().Volume(f->windowsPath[0]) : nullptr;
    info.dwVolumeSerialNumber = volume ? volume->serialNumber : Profile().volumes[0].serialNumber;
    ULONGLONG size = S_ISREG(st.st_mode) ? static_cast<ULONGLONG>(st.st_size) : 0;
    info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info.nFileSizeLow = static_cast<DWORD>(size);
    info.nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    info.nFileIndexHigh = static_cast<DWORD>(static_cast<ULONGLONG>(st.st_ino) >> 32);
    info.nFileIndexLow = static_cast<DWORD>(st.st_ino);
    return TRUE;
}

BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                        LPFILETIME lpLastWriteTime) {
    auto f = FileFromHandle(hFile);
    if (!f) return FALSE;
    struct stat st {};
    if (::fstat(f->fd, &st) != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    if (lpCreationTime) *lpCreationTime = CreationTimeOf(f->hostPath, f->fd, st);
    if (lpLastAccessTime) *lpLastAccessTime = FileTimeFromTimespec(st.st_atim);
    if (lpLastWriteTime) *lpLastWriteTime = FileTimeFromTimespec(st.st_mtim);
    return TRUE;
}

BOOL WINAPI SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime,
                        const FILETIME* lpLastAccessTime, const FILETIME* lpLastWriteTime) {
    WINSYS_FAIL_POINT("SetFileTime", FALSE);
    auto f = FileFromHandle(hFile);
    if (!f) return FALSE;
    if (!(f->access & FILE_WRITE_ATTRIBUTES) || f->device != FileDevice::Disk) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto given = [](const FILETIME* t) {
        return t && !(t->dwLowDateTime == 0 && t->dwHighDateTime == 0) &&
               !(t->dwLowDateTime == 0xFFFFFFFFu && t->dwHighDateTime == 0xFFFFFFFFu);
    };
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = 0;
    ts[0].tv_nsec = ts[1].tv_nsec = UTIME_OMIT;
    if (given(lpLastAccessTime)) ts[0] = TimespecFromFileTime(*lpLastAccessTime);
    if (given(lpLastWriteTime)) ts[1] = TimespecFromFileTime(*lpLastWriteTime);
    if (ts[0].tv_nsec != UTIME_OMIT || ts[1].tv_nsec != UTIME_OMIT) {
        int rc = ::futimens(f->fd, ts);
        if (rc != 0 && errno == EBADF)
            rc = ::utimensat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(f->fd)).c_str(), ts, 0);
        if (rc != 0) {
            SetLastError(Win32FromErrno(errno));
            return FALSE;
        }
    }
    if (given(lpCreationTime) && !StoreCreationTime(f->hostPath, f->fd, *lpCreationTime))
        return FALSE;
    if (given(lpCreationTime) || given(lpLastAccessTime) || given(lpLastWriteTime))
        RecordFileChange(*f, USN_REASON_BASIC_INFO_CHANGE);
    return TRUE;
}
