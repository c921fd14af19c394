// The MS C runtime file functions: open flags and share flags, errno
// values, text mode, sizes, descriptors over handles, and streams.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_fixture.h"
#include "winsys/windows.h"

namespace {

using winsys_test::FileTest;

class CrtFile : public FileTest {};

constexpr int kLogFlags = _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT | _O_TRUNC;

TEST_F(CrtFile, OpenFlagsAndErrors) {
    ASSERT_TRUE(Put(P("exists.txt"), "old"));
    struct Case {
        std::string rel;
        int oflag;
        int shflag;
        int pmode;
        errno_t result;
    } cases[] = {
        {"new.log", kLogFlags, _SH_DENYWR, _S_IREAD | _S_IWRITE, 0},
        {"exists.txt", _O_RDONLY | _O_BINARY, _SH_DENYNO, 0, 0},
        {"exists.txt", _O_CREAT | _O_EXCL | _O_WRONLY, _SH_DENYNO, _S_IWRITE, EEXIST},
        {"missing.txt", _O_RDONLY, _SH_DENYNO, 0, ENOENT},
        {"nodir\\missing.txt", _O_RDWR | _O_CREAT, _SH_DENYNO, _S_IWRITE, ENOENT},
        {"exists.txt", _O_RDONLY, 0x55, 0, EINVAL},
        {"exists.txt", _O_RDWR | _O_WRONLY, _SH_DENYNO, 0, EINVAL},
        {"", _O_RDONLY, _SH_DENYNO, 0, EACCES},  // the folder itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel + " " + std::to_string(c.oflag));
        int fd = 123;
        errno = 0;
        std::u16string path = c.rel.empty() ? dir_ : P(c.rel);
        errno_t r = _wsopen_s(&fd, path.c_str(), c.oflag, c.shflag, c.pmode);
        EXPECT_EQ(r, c.result);
        if (r == 0) {
            EXPECT_GE(fd, 3);
            EXPECT_EQ(_close(fd), 0);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.result);
        }
    }
    int fd = 0;
    EXPECT_EQ(_wsopen_s(&fd, nullptr, _O_RDONLY, _SH_DENYNO, 0), EINVAL);
    EXPECT_EQ(_wsopen_s(nullptr, P("exists.txt").c_str(), _O_RDONLY, _SH_DENYNO, 0), EINVAL);
}

TEST_F(CrtFile, DenyWriteLetsOthersReadOnly) {
    std::string narrow = winsys::PathToUtf8(P("shared.log"));
    int writer = -1;
    ASSERT_EQ(_sopen_s(&writer, narrow.c_str(), kLogFlags, _SH_DENYWR, _S_IREAD | _S_IWRITE), 0);
    ASSERT_EQ(_write(writer, "line\n", 5), 5);
    int other = -1;
    EXPECT_EQ(_sopen_s(&other, narrow.c_str(), _O_WRONLY | _O_BINARY, _SH_DENYNO, 0), EACCES);
    EXPECT_EQ(_sopen_s(&other, narrow.c_str(), kLogFlags, _SH_DENYWR, _S_IREAD | _S_IWRITE),
              EACCES);
    // A reader must itself allow the writer's write access.
    EXPECT_EQ(_sopen_s(&other, narrow.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR, 0), EACCES);
    ASSERT_EQ(_sopen_s(&other, narrow.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0), 0);
    char buf[8] = {};
    EXPECT_EQ(_read(other, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "line\n");
    EXPECT_EQ(_close(other), 0);
    EXPECT_EQ(_close(writer), 0);
    EXPECT_EQ(_close(writer), -1);
    EXPECT_EQ(errno, EBADF);
    ASSERT_EQ(_sopen_s(&other, narrow.c_str(), _O_WRONLY | _O_BINARY, _SH_DENYNO, 0), 0);
    _close(other);
}

TEST_F(CrtFile, CreatedWithoutWritePermissionIsReadOnly) {
    int fd = -1;
    ASSERT_EQ(
        _wsopen_s(&fd, P("ro.txt").c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _SH_DENYNO, _S_IREAD),
        0);
    EXPECT_EQ(_write(fd, "x", 1), 1);  // the creating descriptor still writes
    _close(fd);
    EXPECT_EQ(_wsopen_s(&fd, P("ro.txt").c_str(), _O_WRONLY, _SH_DENYNO, 0), EACCES);
    struct _stat64 st {};
    ASSERT_EQ(_wstat64(P("ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & (_S_IREAD | _S_IWRITE), _S_IREAD);
}

TEST_F(CrtFile, SeekSizeAndStat) {
    int fd = -1;
    ASSERT_EQ(_wsopen_s(&fd, P("data.bin").c_str(), kLogFlags, _SH_DENYWR, _S_IREAD | _S_IWRITE),
              0);
    ASSERT_EQ(_write(fd, "0123456789", 10), 10);
    EXPECT_EQ(_lseeki64(fd, 0, SEEK_CUR), 10);
    EXPECT_EQ(_lseeki64(fd, -3, SEEK_END), 7);
    EXPECT_EQ(_lseeki64(fd, -100, SEEK_CUR), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(_lseeki64(fd, 0, 7), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(_lseeki64(fd, 2, SEEK_SET), 2);
    EXPECT_EQ(_chsize(fd, 4), 0);
    EXPECT_EQ(_telli64(fd), 2);  // the position stays
    EXPECT_EQ(_filelengthi64(fd), 4);
    EXPECT_EQ(_chsize_s(fd, 6), 0);
    EXPECT_EQ(_chsize_s(fd, -1), EINVAL);
    struct _stat64 st {};
    ASSERT_EQ(_fstat64(fd, &st), 0);
    EXPECT_EQ(st.st_size, 6);
    EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFREG);
    EXPECT_GT(st.st_mtime, 1600000000);
    EXPECT_EQ(_lseeki64(fd, 0, SEEK_SET), 0);
    char buf[8] = {};
    EXPECT_EQ(_read(fd, buf, 8), 6);
    EXPECT_EQ(std::memcmp(buf, "0123\0\0", 6), 0);
    EXPECT_EQ(_commit(fd), 0);
    _close(fd);
    EXPECT_EQ(_fstat64(fd, &st), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(_wstat64(P("none").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(_wstat64(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFDIR);
}

TEST_F(CrtFile, TextMode) {
    int fd = -1;
    ASSERT_EQ(_wsopen_s(&fd, P("text.txt").c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_TEXT,
                        _SH_DENYNO, _S_IREAD | _S_IWRITE),
              0);
    EXPECT_EQ(_write(fd, "a\nb\n", 4), 4);
    _close(fd);
    EXPECT_EQ(Get(P("text.txt")), "a\r\nb\r\n");
    ASSERT_EQ(_wsopen_s(&fd, P("text.txt").c_str(), _O_RDONLY, _SH_DENYNO, 0), 0);
    char buf[16] = {};
    // The "\r" that ends the first block is paired with the "\n" after it.
    EXPECT_EQ(_read(fd, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "a\n");
    EXPECT_EQ(_read(fd, buf, 16), 2);
    EXPECT_EQ(std::string(buf, 2), "b\n");
    _close(fd);
}

TEST_F(CrtFile, AppendWritesAtTheEnd) {
    ASSERT_TRUE(Put(P("app.txt"), "start"));
    int a = -1, b = -1;
    ASSERT_EQ(_wsopen_s(&a, P("app.txt").c_str(), _O_WRONLY | _O_APPEND | _O_BINARY, _SH_DENYNO, 0),
              0);
    ASSERT_EQ(_wsopen_s(&b, P("app.txt").c_str(), _O_WRONLY | _O_BINARY, _SH_DENYNO, 0), 0);
    EXPECT_EQ(_write(b, "S", 1), 1);  // overwrites the first byte
    EXPECT_EQ(_write(a, "+1", 2), 2);
    EXPECT_EQ(_lseeki64(a, 0, SEEK_SET), 0);
    EXPECT_EQ(_write(a, "+2", 2), 2);
    _close(a);
    _close(b);
    EXPECT_EQ(Get(P("app.txt")), "Start+1+2");
}

TEST_F(CrtFile, DescriptorsAndHandles) {
    int fd = -1;
    ASSERT_EQ(_wsopen_s(&fd, P("h.bin").c_str(), kLogFlags, _SH_DENYWR, _S_IREAD | _S_IWRITE), 0);
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, "ab", 2, &put, nullptr));
    EXPECT_EQ(_telli64(fd), 2);  // one position for both
    int copy = _dup(fd);
    ASSERT_GE(copy, 0);
    EXPECT_NE(copy, fd);
    EXPECT_EQ(_write(copy, "cd", 2), 2);
    EXPECT_EQ(_telli64(fd), 4);
    _close(fd);
    EXPECT_FALSE(CloseHandle(h));  // closing the descriptor closed its handle
    EXPECT_EQ(_write(copy, "e", 1), 1);
    _close(copy);
    EXPECT_EQ(Get(P("h.bin")), "abcde");
    EXPECT_EQ(_get_osfhandle(99), -1);
    EXPECT_EQ(errno, EBADF);

    HANDLE raw = Open(P("h.bin"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    int owned = _open_osfhandle(reinterpret_cast<std::intptr_t>(raw), _O_APPEND);
    ASSERT_GE(owned, 0);
    EXPECT_EQ(_write(owned, "f", 1), 1);
    EXPECT_EQ(_close(owned), 0);
    EXPECT_FALSE(CloseHandle(raw));
    EXPECT_EQ(Get(P("h.bin")), "abcdef");
    EXPECT_EQ(_open_osfhandle(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE), 0), -1);
}

TEST_F(CrtFile, ForcedDiskFull) {
    int fd = -1;
    winsys::testing::FailNextCalls("_wsopen_s", 1, ERROR_DISK_FULL);
    EXPECT_EQ(_wsopen_s(&fd, P("full.log").c_str(), kLogFlags, _SH_DENYWR, _S_IREAD | _S_IWRITE),
              ENOSPC);
    winsys::testing::FailNextCalls("CreateFileW", 1, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(_wsopen_s(&fd, P("full.log").c_str(), kLogFlags, _SH_DENYWR, _S_IREAD | _S_IWRITE),
              EACCES);
    ASSERT_EQ(_wsopen_s(&fd, P("full.log").c_str(), kLogFlags, _SH_DENYWR, _S_IREAD | _S_IWRITE),
              0);
    winsys::testing::FailNextCalls("WriteFile", 1, ERROR_DISK_FULL);
    errno = 0;
    EXPECT_EQ(_write(fd, "abc", 3), -1);
    EXPECT_EQ(errno, ENOSPC);
    winsys::testing::FailNextCalls("_write", 1, ERROR_DISK_FULL);
    EXPECT_EQ(_write(fd, "abc", 3), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(_write(fd, "abc", 3), 3);
    _close(fd);
}

TEST_F(CrtFile, NamesRenameRemoveMkdir) {
    ASSERT_TRUE(Put(P("a.log"), "A"));
    ASSERT_TRUE(Put(P("b.log"), "B"));
    EXPECT_EQ(_wrename(P("a.log").c_str(), P("b.log").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(_wremove(P("b.log").c_str()), 0);
    EXPECT_EQ(_wrename(P("a.log").c_str(), P("b.log").c_str()), 0);
    EXPECT_EQ(Get(P("b.log")), "A");
    EXPECT_EQ(_wremove(P("a.log").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_wmkdir(P("logs").c_str()), 0);
    EXPECT_EQ(_wmkdir(P("logs").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(_mkdir(winsys::PathToUtf8(P("missing\\logs")).c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_wremove(P("logs").c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(_wrmdir(P("logs").c_str()), 0);
    EXPECT_EQ(_waccess(P("b.log").c_str(), 6), 0);
    SetFileAttributesW(P("b.log").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(_waccess(P("b.log").c_str(), 2), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(_access(winsys::PathToUtf8(P("zz")).c_str(), 0), -1);
    EXPECT_EQ(errno, ENOENT);
    // A log that is open (without delete sharing) cannot be renamed away.
    ASSERT_TRUE(Put(P("open.log"), "o"));
    int fd = -1;
    ASSERT_EQ(_wsopen_s(&fd, P("open.log").c_str(), _O_RDWR, _SH_DENYWR, 0), 0);
    EXPECT_EQ(_wrename(P("open.log").c_str(), P("old.log").c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    _close(fd);
}

TEST_F(CrtFile, Streams) {
    FILE* f = _wfopen(P("s.txt").c_str(), u"w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "one\ntwo\n");
    std::fclose(f);
    EXPECT_EQ(Get(P("s.txt")), "one\r\ntwo\r\n");
    f = _wfopen(P("s.txt").c_str(), u"a");
    ASSERT_NE(f, nullptr);
    std::fputs("three\n", f);
    std::fclose(f);
    f = _wfopen(P("s.txt").c_str(), u"r");
    ASSERT_NE(f, nullptr);
    char line[32];
    std::string lines;
    while (std::fgets(line, sizeof line, f)) lines += line;
    std::fclose(f);
    EXPECT_EQ(lines, "one\ntwo\nthree\n");
    f = _wfopen(P("s.txt").c_str(), u"rb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(std::fgets(line, sizeof line, f));
    EXPECT_STREQ(line, "one\r\n");
    std::fclose(f);

    errno = 0;
    EXPECT_EQ(_wfopen(P("none.txt").c_str(), u"r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_wfopen(P("s.txt").c_str(), u"q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(_wfopen(P("s.txt").c_str(), u"wx"), nullptr);
    EXPECT_EQ(errno, EEXIST);

    // _wfsopen with deny-write keeps other writers out.
    FILE* held = _wfsopen(P("s.txt").c_str(), u"ab", _SH_DENYWR);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(_wfopen(P("s.txt").c_str(), u"a"), nullptr);
    EXPECT_EQ(errno, EACCES);
    FILE* reader = _fsopen(winsys::PathToUtf8(P("s.txt")).c_str(), "r", _SH_DENYNO);
    ASSERT_NE(reader, nullptr);
    std::fclose(reader);
    std::fclose(held);
}

}  // namespace
