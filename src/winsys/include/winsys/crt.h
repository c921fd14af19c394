// The MS C runtime functions of the stand-in.
#pragma once

#include <cstdint>

#include "winsys/base.h"
#include "winsys/sync.h"

// --- Threads ---------------------------------------------------------------
// A thread made by CreateThread; returns its handle (close it with
// CloseHandle), or 0 with errno set (EINVAL for a null start routine,
// EAGAIN when no thread can be made).
std::uintptr_t _beginthreadex(void* security, unsigned stack_size,
                              unsigned(WINAPI* start_address)(void*), void* arglist,
                              unsigned initflag, unsigned* thrdaddr);
[[noreturn]] void _endthreadex(unsigned retval);

// --- Files -----------------------------------------------------------------
// Descriptors of the MS C runtime over the Win32 file functions: each
// descriptor owns a file handle, opens honour the machine's share modes,
// and paths are Windows paths (narrow ones in the ANSI code page). The
// numbers are the runtime's own, not Linux descriptors; 0, 1 and 2 are the
// standard handles. Failures set errno as the MS runtime does (ENOENT,
// EACCES for share and access conflicts, EEXIST, ENOSPC, EBADF, EINVAL).
//
// glibc owns fopen, rename and remove; their wide forms are here
// (_wfopen, _wrename, _wremove), and _fsopen for narrow paths.
#include <sys/stat.h>

#include <cstdio>

typedef int errno_t;

#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_RDWR 0x0002
#define _O_APPEND 0x0008
#define _O_RANDOM 0x0010
#define _O_SEQUENTIAL 0x0020
#define _O_TEMPORARY 0x0040
#define _O_NOINHERIT 0x0080
#define _O_CREAT 0x0100
#define _O_TRUNC 0x0200
#define _O_EXCL 0x0400
#define _O_SHORT_LIVED 0x1000
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000
#define _O_RAW _O_BINARY
#define _O_WTEXT 0x10000
#define _O_U16TEXT 0x20000
#define _O_U8TEXT 0x40000

#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40
#define _SH_SECURE 0x80

#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFCHR 0x2000
#define _S_IFIFO 0x1000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080
#define _S_IEXEC 0x0040

// The MS 64-bit stat record. Where the C library makes st_atime and friends
// name st_atim.tv_sec, the times are records with tv_sec, so `st.st_mtime`
// reads the same either way.
struct _stat64 {
    unsigned int st_dev;
    unsigned short st_ino;
    unsigned short st_mode;
    short st_nlink;
    short st_uid;
    short st_gid;
    unsigned int st_rdev;
    std::int64_t st_size;
#ifdef st_mtime
    struct {
        std::int64_t tv_sec;
    } st_atim, st_mtim, st_ctim;
#else
    std::int64_t st_atime;
    std::int64_t st_mtime;
    std::int64_t st_ctime;
#endif
};

// Opens `filename`; *pfh gets the descriptor (-1 on failure). `shflag` is
// one of the _SH_ values; `pmode` (_S_IREAD, _S_IWRITE) matters when the
// file is created: without _S_IWRITE it becomes read-only.
errno_t _wsopen_s(int* pfh, const WCHAR* filename, int oflag, int shflag, int pmode);
errno_t _sopen_s(int* pfh, const char* filename, int oflag, int shflag, int pmode);
int _wsopen(const WCHAR* filename, int oflag, int shflag, ...);
int _sopen(const char* filename, int oflag, int shflag, ...);
int _wopen(const WCHAR* filename, int oflag, ...);
int _open(const char* filename, int oflag, ...);
int _close(int fd);
// In text mode (without _O_BINARY) "\n" is written as "\r\n" and "\r\n" is
// read as "\n".
int _read(int fd, void* buffer, unsigned int count);
int _write(int fd, const void* buffer, unsigned int count);
std::int64_t _lseeki64(int fd, std::int64_t offset, int origin);
std::int64_t _telli64(int fd);
std::int64_t _filelengthi64(int fd);
// Sets the file's size (zero-filled when it grows); the position stays.
int _chsize(int fd, long size);
errno_t _chsize_s(int fd, std::int64_t size);
int _commit(int fd);
int _fstat64(int fd, struct _stat64* buffer);
int _wstat64(const WCHAR* path, struct _stat64* buffer);
int _stat64(const char* path, struct _stat64* buffer);
// The handle a descriptor owns (closing the descriptor closes it), or -1.
std::intptr_t _get_osfhandle(int fd);
// A descriptor that owns `osfhandle` (_O_APPEND, _O_RDONLY, _O_TEXT).
int _open_osfhandle(std::intptr_t osfhandle, int flags);
// A new descriptor for the same open file (sharing its position).
int _dup(int fd);
int _dup2(int fd1, int fd2);

int _wmkdir(const WCHAR* dirname);
int _mkdir(const char* dirname);
int _wrmdir(const WCHAR* dirname);
int _rmdir(const char* dirname);
// Fails with EEXIST when `newname` exists.
int _wrename(const WCHAR* oldname, const WCHAR* newname);
// Files only (EACCES for a folder); a symbolic link is removed itself.
int _wremove(const WCHAR* path);
int _wunlink(const WCHAR* path);
int _unlink(const char* path);
// Mode 0 (exists), 2 (writable), 4 (readable), 6 (both).
int _waccess(const WCHAR* path, int mode);
int _access(const char* path, int mode);

// Streams over the descriptors: modes "r", "w", "a" with "+", "b", "t",
// "x", "N" (not inherited) and "D" (deleted on close).
FILE* _wfopen(const WCHAR* filename, const WCHAR* mode);
errno_t _wfopen_s(FILE** pFile, const WCHAR* filename, const WCHAR* mode);
FILE* _wfsopen(const WCHAR* filename, const WCHAR* mode, int shflag);
FILE* _fsopen(const char* filename, const char* mode, int shflag);
// A stream over a C runtime descriptor; closing the stream closes it.
FILE* _fdopen(int fd, const char* mode);

// --- Time ------------------------------------------------------------------
// Seconds since 1970-01-01 UTC from GetSystemTimeAsFileTime, so the
// machine's clock (a test's system time, the virtual clock) rules it;
// also stored in *timer when that is not null.
std::int64_t _time64(std::int64_t* timer);
