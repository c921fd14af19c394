// The MS C runtime file functions over the Win32 file functions.
#include "internal/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "winsys/console.h"
#include "winsys/crt.h"

namespace winsys {
namespace {

// A descriptor: its handle and a counted reference to the object the
// handle named when the descriptor was made. The calls on a descriptor go
// to that object, never through the handle value again, so a descriptor
// closed meanwhile (its handle closed and the value given to another file)
// cannot reach another file.
struct CrtFile {
    HANDLE handle = nullptr;
    std::shared_ptr<KernelObject> object;
    FileObject* file = nullptr;  // `object` when it is a file, else null
    bool text = false;
    bool append = false;
    bool ownsHandle = true;
};

// The descriptor table, indexed by descriptor, under one lock: a lookup
// leaves with a copy of the entry (and so a reference to its object); opens,
// closes and _dup2 change entries under it. It is held only for an index
// and a reference count, never across a call, so a plain mutex serves: it
// costs half of what an uncontended reader-writer lock does, and a
// log line's write takes it once.
struct Slot {
    bool used = false;  // used with a null handle: a closed 0, 1 or 2
    CrtFile file;
};

struct Table {
    std::mutex lock;
    std::vector<Slot> slots;
};

Table& TheTable() {
    static auto* t = new Table;
    return *t;
}

// Under the table lock.
void Store(Table& t, int fd, CrtFile file) {
    if (static_cast<size_t>(fd) >= t.slots.size()) t.slots.resize(static_cast<size_t>(fd) + 1);
    t.slots[static_cast<size_t>(fd)] = Slot{true, std::move(file)};
}

// Under the table lock: the entry of `fd`, null when it has none.
Slot* SlotOf(Table& t, int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= t.slots.size()) return nullptr;
    Slot& s = t.slots[static_cast<size_t>(fd)];
    return s.used ? &s : nullptr;
}

CrtFile Entry(HANDLE h, bool text, bool append, bool ownsHandle) {
    CrtFile f;
    f.handle = h;
    f.object = LookupHandle(h);
    if (f.object && f.object->Kind() == HandleKind::File)
        f.file = static_cast<FileObject*>(f.object.get());
    f.text = text;
    f.append = append;
    f.ownsHandle = ownsHandle;
    return f;
}

int Fail(int err, int result = -1) {
    errno = err;
    return result;
}

int FailFromWin32(int result = -1) {
    return Fail(ErrnoFromWin32(GetLastError()), result);
}

// The entry of `fd`; 0, 1 and 2 come from the standard handles of the
// moment until they are closed or replaced.
bool Lookup(int fd, CrtFile* out) {
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> g(t.lock);
        if (Slot* s = SlotOf(t, fd)) {
            if (!s->file.handle) return false;  // a closed 0-2
            *out = s->file;
            return true;
        }
    }
    if (fd < 0 || fd > 2) return false;
    // The standard handle of the moment (SetStdHandle and test captures
    // change it), in text mode, not owned.
    HANDLE h = GetStdHandle(fd == 0   ? STD_INPUT_HANDLE
                            : fd == 1 ? STD_OUTPUT_HANDLE
                                      : STD_ERROR_HANDLE);
    if (!h || h == INVALID_HANDLE_VALUE) return false;
    *out = Entry(h, true, false, false);
    return true;
}

int Insert(CrtFile file) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    int fd = 3;
    while (SlotOf(t, fd)) ++fd;
    Store(t, fd, std::move(file));
    return fd;
}

// Takes the entry of `fd` out (a closed 0-2 stays as such, so that the
// standard handle does not show through again); false when it has none.
bool TakeOut(int fd, CrtFile* out) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    Slot* s = SlotOf(t, fd);
    if (s) {
        if (!s->file.handle) return false;
        *out = std::move(s->file);
    } else {
        if (fd < 0 || fd > 2) return false;
        HANDLE h = GetStdHandle(fd == 0   ? STD_INPUT_HANDLE
                                : fd == 1 ? STD_OUTPUT_HANDLE
                                          : STD_ERROR_HANDLE);
        if (!h || h == INVALID_HANDLE_VALUE) return false;
        *out = CrtFile{h, nullptr, nullptr, true, false, false};
    }
    if (fd <= 2)
        Store(t, fd, CrtFile{});
    else
        *s = Slot{};
    return true;
}

// The calls on a descriptor's object (a handle of another kind than a file
// fails as ReadFile and WriteFile would).
BOOL ReadVia(const CrtFile& f, void* buffer, DWORD size, DWORD* got) {
    if (f.file) return ReadFileObject(*f.file, buffer, size, got, nullptr);
    *got = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL WriteVia(const CrtFile& f, const void* buffer, DWORD size, DWORD* put) {
    if (f.file) return WriteFileObject(*f.file, buffer, size, put, nullptr);
    *put = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

bool IsDiskFile(const CrtFile& f) {
    return f.file && f.file->device == FileDevice::Disk;
}

bool ShareFlags(int shflag, int oflag, DWORD* share) {
    switch (shflag & ~_SH_SECURE) {
        case _SH_DENYRW:
            *share = 0;
            return true;
        case _SH_DENYWR:
            *share = FILE_SHARE_READ;
            return true;
        case _SH_DENYRD:
            *share = FILE_SHARE_WRITE;
            return true;
        case _SH_DENYNO:
            *share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            return true;
        case 0:
            if (shflag == _SH_SECURE) {
                // Readers share reading; writers share nothing.
                *share = (oflag & 3) == _O_RDONLY ? FILE_SHARE_READ : 0;
                return true;
            }
            return false;
        default:
            return false;
    }
}

errno_t OpenCommon(const char* point, int* pfh, const std::u16string* path, int oflag, int shflag,
                   int pmode) {
    if (pfh) *pfh = -1;
    if (!pfh || !path) return Fail(EINVAL, EINVAL);
    if (InjectedFailure(point)) return FailFromWin32(ErrnoFromWin32(GetLastError()));
    DWORD share = 0;
    if (!ShareFlags(shflag, oflag, &share)) return Fail(EINVAL, EINVAL);
    DWORD access;
    switch (oflag & 3) {
        case _O_RDONLY:
            access = GENERIC_READ;
            break;
        case _O_WRONLY:
            access = GENERIC_WRITE;
            break;
        case _O_RDWR:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        default:
            return Fail(EINVAL, EINVAL);
    }
    DWORD disposition;
    if ((oflag & (_O_CREAT | _O_EXCL)) == (_O_CREAT | _O_EXCL))
        disposition = CREATE_NEW;
    else if ((oflag & (_O_CREAT | _O_TRUNC)) == (_O_CREAT | _O_TRUNC))
        disposition = CREATE_ALWAYS;
    else if (oflag & _O_CREAT)
        disposition = OPEN_ALWAYS;
    else if (oflag & _O_TRUNC)
        disposition = TRUNCATE_EXISTING;
    else
        disposition = OPEN_EXISTING;
    if (disposition == TRUNCATE_EXISTING && (oflag & 3) == _O_RDONLY) return Fail(EINVAL, EINVAL);
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if ((oflag & _O_CREAT) && !(pmode & _S_IWRITE)) attributes = FILE_ATTRIBUTE_READONLY;
    if (oflag & _O_SHORT_LIVED) attributes |= FILE_ATTRIBUTE_TEMPORARY;
    if (oflag & _O_TEMPORARY) {
        attributes |= FILE_FLAG_DELETE_ON_CLOSE;
        access |= DELETE;
        share |= FILE_SHARE_DELETE;
    }
    if (oflag & _O_RANDOM) attributes |= FILE_FLAG_RANDOM_ACCESS;
    if (oflag & _O_SEQUENTIAL) attributes |= FILE_FLAG_SEQUENTIAL_SCAN;
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr,
                           (oflag & _O_NOINHERIT) ? FALSE : TRUE};
    HANDLE h = CreateFileW(path->c_str(), access, share, &sa, disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        int err = ErrnoFromWin32(error);
        // A folder opened as a file.
        if (error == ERROR_ACCESS_DENIED) err = EACCES;
        return Fail(err, err);
    }
    *pfh = Insert(Entry(h, !(oflag & _O_BINARY), (oflag & _O_APPEND) != 0, true));
    return 0;
}

int VarMode(va_list ap, int oflag) {
    return (oflag & _O_CREAT) ? va_arg(ap, int) : 0;
}

// Writes all of `data`; false with errno set.
bool WriteRaw(const CrtFile& f, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        DWORD put = 0;
        if (!WriteVia(f, data + done, chunk, &put)) {
            errno = ErrnoFromWin32(GetLastError());
            return false;
        }
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        done += put;
    }
    return true;
}

std::int64_t Seek(const CrtFile& f, std::int64_t offset, DWORD method) {
    LONGLONG result = 0;
    if (!f.file) return Fail(EBADF);
    if (!MoveFileObjectPointer(*f.file, offset, method, &result)) {
        DWORD error = GetLastError();
        errno = error == ERROR_NEGATIVE_SEEK ? EINVAL : ErrnoFromWin32(error);
        return -1;
    }
    return result;
}

std::u16string Narrow(const char* s) {
    return WidenAnsi(s);
}

int FromBool(BOOL ok) {
    return ok ? 0 : FailFromWin32();
}

}  // namespace
}  // namespace winsys

using namespace winsys;

errno_t _wsopen_s(int* pfh, const WCHAR* filename, int oflag, int shflag, int pmode) {
    if (!filename) return OpenCommon("_wsopen_s", pfh, nullptr, oflag, shflag, pmode);
    std::u16string path = filename;
    return OpenCommon("_wsopen_s", pfh, &path, oflag, shflag, pmode);
}

errno_t _sopen_s(int* pfh, const char* filename, int oflag, int shflag, int pmode) {
    if (!filename) return OpenCommon("_sopen_s", pfh, nullptr, oflag, shflag, pmode);
    std::u16string path = Narrow(filename);
    return OpenCommon("_sopen_s", pfh, &path, oflag, shflag, pmode);
}

int _wsopen(const WCHAR* filename, int oflag, int shflag, ...) {
    va_list ap;
    va_start(ap, shflag);
    int pmode = VarMode(ap, oflag);
    va_end(ap);
    int fd = -1;
    std::u16string path = filename ? filename : u"";
    OpenCommon("_wsopen", &fd, filename ? &path : nullptr, oflag, shflag, pmode);
    return fd;
}

int _sopen(const char* filename, int oflag, int shflag, ...) {
    va_list ap;
    va_start(ap, shflag);
    int pmode = VarMode(ap, oflag);
    va_end(ap);
    int fd = -1;
    std::u16string path = filename ? Narrow(filename) : u"";
    OpenCommon("_sopen", &fd, filename ? &path : nullptr, oflag, shflag, pmode);
    return fd;
}

int _wopen(const WCHAR* filename, int oflag, ...) {
    va_list ap;
    va_start(ap, oflag);
    int pmode = VarMode(ap, oflag);
    va_end(ap);
    int fd = -1;
    std::u16string path = filename ? filename : u"";
    OpenCommon("_wopen", &fd, filename ? &path : nullptr, oflag, _SH_DENYNO, pmode);
    return fd;
}

int _open(const char* filename, int oflag, ...) {
    va_list ap;
    va_start(ap, oflag);
    int pmode = VarMode(ap, oflag);
    va_end(ap);
    int fd = -1;
    std::u16string path = filename ? Narrow(filename) : u"";
    OpenCommon("_open", &fd, filename ? &path : nullptr, oflag, _SH_DENYNO, pmode);
    return fd;
}

int _close(int fd) {
    CrtFile f;
    // Found and taken out in one step: of two racing closes only one
    // closes the handle (whose value may already be reused otherwise).
    if (!TakeOut(fd, &f)) return Fail(EBADF);
    if (f.ownsHandle && !CloseHandle(f.handle)) return FailFromWin32();
    return 0;
}

int _read(int fd, void* buffer, unsigned int count) {
    CrtFile f;
    if (!Lookup(fd, &f)) return Fail(EBADF);
    if (!buffer || count > static_cast<unsigned>(INT_MAX)) return Fail(EINVAL);
    char* out = static_cast<char*>(buffer);
    DWORD got = 0;
    if (!ReadVia(f, out, count, &got)) {
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
        return FailFromWin32();
    }
    if (!f.text || got == 0) return static_cast<int>(got);
    // Text mode: "\r\n" becomes "\n". A "\r" at the end of the block looks
    // at the next byte.
    size_t w = 0;
    for (size_t r = 0; r < got; ++r) {
        if (out[r] == '\r' && r + 1 < got && out[r + 1] == '\n') continue;
        if (out[r] == '\r' && r + 1 == got) {
            char next = 0;
            DWORD one = 0;
            if (ReadVia(f, &next, 1, &one) && one == 1) {
                if (next == '\n') {
                    out[w++] = '\n';
                    continue;
                }
                // Not part of a pair: the byte is read again next time.
                if (IsDiskFile(f) && Seek(f, -1, FILE_CURRENT) < 0) return -1;
            }
        }
        out[w++] = out[r];
    }
    return static_cast<int>(w);
}

int _write(int fd, const void* buffer, unsigned int count) {
    CrtFile f;
    if (!Lookup(fd, &f)) return Fail(EBADF);
    if (!buffer && count) return Fail(EINVAL);
    if (InjectedFailure("_write")) return FailFromWin32();
    if (count > static_cast<unsigned>(INT_MAX)) return Fail(EINVAL);
    const char* data = static_cast<const char*>(buffer);
    if (f.append && IsDiskFile(f) && Seek(f, 0, FILE_END) < 0) return -1;
    if (!f.text) return WriteRaw(f, data, count) ? static_cast<int>(count) : -1;
    std::string converted;
    converted.reserve(count + count / 8);
    for (unsigned i = 0; i < count; ++i) {
        if (data[i] == '\n') converted += '\r';
        converted += data[i];
    }
    return WriteRaw(f, converted.data(), converted.size()) ? static_cast<int>(count) : -1;
}

std::int64_t _lseeki64(int fd, std::int64_t offset, int origin) {
    CrtFile f;
    if (!Lookup(fd, &f)) return Fail(EBADF);
    if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return Fail(EINVAL);
    DWORD method = origin == SEEK_SET ? FILE_BEGIN : origin == SEEK_CUR ? FILE_CURRENT : FILE_END;
    return Seek(f, offset, method);
}

std::int64_t _telli64(int fd) {
    return _lseeki64(fd, 0, SEEK_CUR);
}

std::int64_t _filelengthi64(int fd) {
    CrtFile f;
    if (!Lookup(fd, &f) || !f.file) return Fail(EBADF);
    LONGLONG size = 0;
    if (!FileObjectSize(*f.file, &size)) return FailFromWin32();
    return size;
}

errno_t _chsize_s(int fd, std::int64_t size) {
    CrtFile f;
    if (!Lookup(fd, &f) || !f.file) return Fail(EBADF, EBADF);
    if (size < 0) return Fail(EINVAL, EINVAL);
    // The size changes in one step; the position stays where it was.
    if (!SetFileObjectEnd(*f.file, size)) {
        DWORD error = GetLastError();
        int err = error == ERROR_ACCESS_DENIED ? EBADF : ErrnoFromWin32(error);
        return Fail(err, err);
    }
    return 0;
}

int _chsize(int fd, long size) {
    return _chsize_s(fd, size) == 0 ? 0 : -1;
}

int _commit(int fd) {
    CrtFile f;
    if (!Lookup(fd, &f) || !f.file) return Fail(EBADF);
    return FromBool(FlushFileObject(*f.file));
}

namespace {

void FillStat(const struct stat& st, DWORD attributes, struct _stat64* out) {
    *out = {};
    out->st_dev = 2;  // drive C:
    out->st_rdev = 2;
    unsigned short mode = 0;
    if (S_ISDIR(st.st_mode))
        mode = _S_IFDIR | _S_IEXEC;
    else if (S_ISCHR(st.st_mode))
        mode = _S_IFCHR;
    else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        mode = _S_IFIFO;
    else
        mode = _S_IFREG;
    mode |= _S_IREAD;
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) mode |= _S_IWRITE;
    // The MS runtime repeats the owner bits for group and others.
    mode |= static_cast<unsigned short>((mode & 0700) >> 3 | (mode & 0700) >> 6);
    out->st_mode = mode;
    out->st_nlink = static_cast<short>(st.st_nlink);
    out->st_size = S_ISREG(st.st_mode) ? st.st_size : 0;
#ifdef st_mtime
    out->st_atim.tv_sec = st.st_atim.tv_sec;
    out->st_mtim.tv_sec = st.st_mtim.tv_sec;
    out->st_ctim.tv_sec = st.st_ctim.tv_sec;
#else
    out->st_atime = st.st_atim.tv_sec;
    out->st_mtime = st.st_mtim.tv_sec;
    out->st_ctime = st.st_ctim.tv_sec;
#endif
}

int StatPath(const std::u16string& path, struct _stat64* buffer) {
    if (!buffer) return Fail(EINVAL);
    // Wildcards are not file names.
    if (path.find_first_of(u"*?") != std::u16string::npos) return Fail(ENOENT);
    MappedPath m;
    if (!MapPath(path, &m)) return FailFromWin32();
    struct stat st {};
    if (m.nullDevice || !m.exists || ::stat(m.hostPath.c_str(), &st) != 0) return Fail(ENOENT);
    FillStat(st, AttributesOfPath(m.hostPath), buffer);
    return 0;
}

}  // namespace

int _fstat64(int fd, struct _stat64* buffer) {
    CrtFile f;
    if (!Lookup(fd, &f)) return Fail(EBADF);
    if (!buffer) return Fail(EINVAL);
    FileObject* file = f.file;
    if (!file) return Fail(EBADF);
    struct stat st {};
    if (file->fd < 0) {
        FillStat(st, 0, buffer);
        buffer->st_mode = _S_IFCHR;
        return 0;
    }
    if (::fstat(file->fd, &st) != 0) return Fail(errno);
    DWORD attributes = file->device == FileDevice::Disk
                           ? AttributesOfStat(st, file->hostPath, file->pathOnly ? -1 : file->fd)
                           : 0;
    FillStat(st, attributes, buffer);
    return 0;
}

int _wstat64(const WCHAR* path, struct _stat64* buffer) {
    if (!path) return Fail(EINVAL);
    return StatPath(path, buffer);
}

int _stat64(const char* path, struct _stat64* buffer) {
    if (!path) return Fail(EINVAL);
    return StatPath(Narrow(path), buffer);
}

std::intptr_t _get_osfhandle(int fd) {
    CrtFile f;
    if (!Lookup(fd, &f)) return Fail(EBADF);
    return reinterpret_cast<std::intptr_t>(f.handle);
}

int _open_osfhandle(std::intptr_t osfhandle, int flags) {
    HANDLE h = reinterpret_cast<HANDLE>(osfhandle);
    DWORD handleFlags = 0;
    if (!h || h == INVALID_HANDLE_VALUE || !GetHandleInformation(h, &handleFlags))
        return Fail(EBADF);
    return Insert(Entry(h, (flags & _O_TEXT) != 0, (flags & _O_APPEND) != 0, true));
}

namespace {

// A copy of the entry of `fd1` with a handle of its own for the same
// object (inheritable, as the C runtime's duplicates are).
bool Duplicate(int fd1, CrtFile* copy) {
    if (!Lookup(fd1, copy) || !copy->object) return Fail(EBADF), false;
    copy->handle = InsertHandle(copy->object, HANDLE_FLAG_INHERIT);
    copy->ownsHandle = true;
    return true;
}

}  // namespace

int _dup(int fd) {
    CrtFile f;
    if (!Duplicate(fd, &f)) return -1;
    return Insert(std::move(f));
}

int _dup2(int fd1, int fd2) {
    if (fd2 < 0) return Fail(EBADF);
    CrtFile f;
    if (fd1 == fd2) return Lookup(fd1, &f) ? 0 : Fail(EBADF);
    if (!Duplicate(fd1, &f)) return -1;
    CrtFile old;
    {
        // Replaced in one step, so no other open takes fd2 in between and
        // only this call closes what fd2 held.
        Table& t = TheTable();
        std::lock_guard<std::mutex> g(t.lock);
        if (Slot* s = SlotOf(t, fd2)) old = std::move(s->file);
        Store(t, fd2, std::move(f));
    }
    if (old.handle && old.ownsHandle) CloseHandle(old.handle);
    return 0;
}

int _wmkdir(const WCHAR* dirname) {
    if (!dirname) return Fail(EINVAL);
    return FromBool(CreateDirectoryW(dirname, nullptr));
}

int _mkdir(const char* dirname) {
    if (!dirname) return Fail(EINVAL);
    return _wmkdir(Narrow(dirname).c_str());
}

int _wrmdir(const WCHAR* dirname) {
    if (!dirname) return Fail(EINVAL);
    return FromBool(RemoveDirectoryW(dirname));
}

int _rmdir(const char* dirname) {
    if (!dirname) return Fail(EINVAL);
    return _wrmdir(Narrow(dirname).c_str());
}

int _wrename(const WCHAR* oldname, const WCHAR* newname) {
    if (!oldname || !newname) return Fail(EINVAL);
    return FromBool(MoveFileExW(oldname, newname, MOVEFILE_COPY_ALLOWED));
}

int _wremove(const WCHAR* path) {
    if (!path) return Fail(EINVAL);
    return FromBool(DeleteFileW(path));
}

int _wunlink(const WCHAR* path) {
    return _wremove(path);
}

int _unlink(const char* path) {
    if (!path) return Fail(EINVAL);
    return _wremove(Narrow(path).c_str());
}

int _waccess(const WCHAR* path, int mode) {
    if (!path || (mode & ~6)) return Fail(EINVAL);
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FailFromWin32();
    if ((mode & 2) && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(EACCES);
    return 0;
}

int _access(const char* path, int mode) {
    if (!path) return Fail(EINVAL);
    return _waccess(Narrow(path).c_str(), mode);
}

// --- Streams -------------------------------------------------------------------
namespace {

ssize_t CookieRead(void* cookie, char* buf, size_t size) {
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    unsigned n = static_cast<unsigned>(std::min<size_t>(size, INT_MAX));
    return _read(fd, buf, n);
}

ssize_t CookieWrite(void* cookie, const char* buf, size_t size) {
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    unsigned n = static_cast<unsigned>(std::min<size_t>(size, INT_MAX));
    int r = _write(fd, buf, n);
    return r < 0 ? 0 : r;  // 0 tells the stream of the error
}

int CookieSeek(void* cookie, off64_t* offset, int whence) {
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    std::int64_t r = _lseeki64(fd, *offset, whence);
    if (r < 0) return -1;
    *offset = r;
    return 0;
}

int CookieClose(void* cookie) {
    return _close(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)));
}

FILE* OpenStream(const std::u16string& path, const std::u16string& mode, int shflag) {
    if (mode.empty()) return Fail(EINVAL), nullptr;
    int oflag = 0;
    bool plus = false;
    switch (mode[0]) {
        case u'r':
            oflag = _O_RDONLY;
            break;
        case u'w':
            oflag = _O_WRONLY | _O_CREAT | _O_TRUNC;
            break;
        case u'a':
            oflag = _O_WRONLY | _O_CREAT | _O_APPEND;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    bool binary = false;
    for (size_t i = 1; i < mode.size(); ++i) {
        char16_t c = mode[i];
        if (c == u',') break;  // ",ccs=..." encodings: read as text
        switch (c) {
            case u'+':
                plus = true;
                break;
            case u'b':
                binary = true;
                break;
            case u't':
                binary = false;
                break;
            case u'x':
                oflag |= _O_EXCL;
                break;
            case u'N':
                oflag |= _O_NOINHERIT;
                break;
            case u'D':
                oflag |= _O_TEMPORARY;
                break;
            case u'T':
                oflag |= _O_SHORT_LIVED;
                break;
            case u'R':
                oflag |= _O_RANDOM;
                break;
            case u'S':
                oflag |= _O_SEQUENTIAL;
                break;
            case u'c':
            case u'n':
            case u' ':
                break;
            default:
                errno = EINVAL;
                return nullptr;
        }
    }
    if (plus) oflag = (oflag & ~3) | _O_RDWR;
    oflag |= binary ? _O_BINARY : _O_TEXT;
    int fd = -1;
    if (OpenCommon("_wfopen", &fd, &path, oflag, shflag, _S_IREAD | _S_IWRITE) != 0) return nullptr;
    cookie_io_functions_t io{CookieRead, CookieWrite, CookieSeek, CookieClose};
    const char* cmode = plus ? "r+" : (oflag & 3) == _O_RDONLY ? "r" : "w";
    FILE* stream =
        ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), cmode, io);
    if (!stream) {
        int err = errno;
        _close(fd);
        errno = err;
    }
    return stream;
}

}  // namespace

FILE* _wfsopen(const WCHAR* filename, const WCHAR* mode, int shflag) {
    if (!filename || !mode) return Fail(EINVAL), nullptr;
    return OpenStream(filename, mode, shflag);
}

FILE* _wfopen(const WCHAR* filename, const WCHAR* mode) {
    return _wfsopen(filename, mode, _SH_DENYNO);
}

errno_t _wfopen_s(FILE** pFile, const WCHAR* filename, const WCHAR* mode) {
    if (!pFile) return Fail(EINVAL, EINVAL);
    *pFile = nullptr;
    if (!filename || !mode) return Fail(EINVAL, EINVAL);
    *pFile = OpenStream(filename, mode, _SH_SECURE);
    return *pFile ? 0 : errno;
}

FILE* _fdopen(int fd, const char* mode) {
    if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return Fail(EINVAL), nullptr;
    if (_lseeki64(fd, 0, SEEK_CUR) < 0 && errno == EBADF) return nullptr;
    bool plus = std::strchr(mode, '+') != nullptr;
    const char* cmode = plus ? "r+" : mode[0] == 'r' ? "r" : "w";
    cookie_io_functions_t io{CookieRead, CookieWrite, CookieSeek, CookieClose};
    return ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), cmode, io);
}

FILE* _fsopen(const char* filename, const char* mode, int shflag) {
    if (!filename || !mode) return Fail(EINVAL), nullptr;
    std::u16string wmode;
    for (const char* p = mode; *p; ++p)
        wmode += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return OpenStream(Narrow(filename), wmode, shflag);
}
