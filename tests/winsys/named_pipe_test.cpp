// Named-pipe clients over Unix sockets under the machine root,
// PeekNamedPipe on named and anonymous pipes, SHGetFolderPathA, and the
// system time under the virtual clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include "internal/files.h"
#include "winsys/file.h"
#include "winsys/process.h"
#include "winsys/shell.h"
#include "winsys/systime.h"
#include "winsys/testing.h"

namespace {

// Binds and listens on a Unix socket path (also deeper than sun_path, via
// the folder's descriptor, as the client connects).
int Listen(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string target = path;
    int folder = -1;
    if (target.size() >= sizeof a.sun_path) {
        const size_t slash = path.rfind('/');
        folder = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        target = "/proc/self/fd/" + std::to_string(folder) + path.substr(slash);
    }
    target.copy(a.sun_path, target.size());
    ::unlink(path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << errno;
    EXPECT_EQ(::listen(fd, 4), 0);
    if (folder >= 0) ::close(folder);
    return fd;
}

struct Server {
    explicit Server(const std::string& name) : path(winsys::testing::NamedPipePath(name)) {
        fd = Listen(path);
    }
    ~Server() {
        if (peer >= 0) ::close(peer);
        ::close(fd);
        ::unlink(path.c_str());
    }
    void Accept() { peer = ::accept(fd, nullptr, nullptr); }
    std::string path;
    int fd = -1;
    int peer = -1;
};

HANDLE OpenPipe(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

TEST(NamedPipe, ClientTalksToTheServerWithoutRegardToCase) {
    Server server("Pendix.Sock");
    HANDLE h = OpenPipe("\\\\.\\PIPE\\pendix.SOCK");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    server.Accept();
    ASSERT_GE(server.peer, 0);
    EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_PIPE));

    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "ping", 4, &n, nullptr));
    char got[8] = {};
    ASSERT_EQ(::read(server.peer, got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "ping");

    DWORD avail = 99, read = 99, left = 99;
    ASSERT_TRUE(PeekNamedPipe(h, nullptr, 0, &read, &avail, &left));
    EXPECT_EQ(avail, 0u);
    ASSERT_EQ(::write(server.peer, "pong!", 5), 5);
    char peek[3] = {};
    ASSERT_TRUE(PeekNamedPipe(h, peek, sizeof peek, &read, &avail, &left));
    EXPECT_EQ(avail, 5u);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(std::string(peek, 3), "pon");
    EXPECT_EQ(left, 0u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, avail, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "pong!");

    // The server goes: nothing is left, so peeking and reading fail at once
    // as on Windows, and writing finds no reader.
    ASSERT_EQ(::write(server.peer, "z", 1), 1);
    ::close(server.peer);
    server.peer = -1;
    ASSERT_TRUE(PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(avail, 1u);
    ASSERT_TRUE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_FALSE(PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    EXPECT_TRUE(CloseHandle(h));
}

// A client leaves the process's signals alone: writing to a gone server is
// ERROR_NO_DATA even where SIGPIPE would end the process.
TEST(NamedPipe, AGoneServerIsNoDataWithoutASignal) {
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &saved), 0);
    ::signal(SIGPIPE, SIG_DFL);
    Server server("nosignal");
    HANDLE h = OpenPipe("\\\\.\\pipe\\nosignal");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    server.Accept();
    ::close(server.peer);
    server.peer = -1;
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    EXPECT_TRUE(CloseHandle(h));
    ::sigaction(SIGPIPE, &saved, nullptr);
}

TEST(NamedPipe, OpenFailures) {
    // No socket at all, then a socket nobody listens on any more.
    EXPECT_EQ(OpenPipe("\\\\.\\pipe\\absent"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    const std::string stale = winsys::testing::NamedPipePath("stale");
    int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    stale.copy(a.sun_path, stale.size());
    ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(left);  // bound, never listened: connecting is refused
    EXPECT_EQ(OpenPipe("\\\\.\\pipe\\stale"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ::unlink(stale.c_str());

    for (const char* bad : {"\\\\.\\pipe\\", "\\\\.\\pipe\\..", "\\\\.\\pipe\\a/b"}) {
        EXPECT_EQ(OpenPipe(bad), INVALID_HANDLE_VALUE) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << bad;
    }
    EXPECT_THROW(winsys::testing::NamedPipePath("a/b"), std::invalid_argument);

    Server busy("busy");
    winsys::testing::FailNextCalls("CreateFileW", 1, ERROR_PIPE_BUSY);
    EXPECT_EQ(OpenPipe("\\\\.\\pipe\\busy"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    HANDLE h = OpenPipe("\\\\?\\pipe\\busy");
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

// A machine root deeper than sun_path's 108 bytes still reaches its pipes.
TEST(NamedPipe, SocketDeeperThanSunPath) {
    std::string deep = std::filesystem::temp_directory_path().string() + "/wi-pipes-";
    while (deep.size() < 150) deep += 'd';
    std::filesystem::create_directories(deep);
    const std::string path = deep + "/pendix.sock";
    ASSERT_GT(path.size(), sizeof(sockaddr_un::sun_path));
    int listener = Listen(path);
    int fd = winsys::ConnectUnixSocket(path);
    EXPECT_GE(fd, 0) << errno;
    if (fd >= 0) ::close(fd);
    ::close(listener);
    ::unlink(path.c_str());
    EXPECT_EQ(winsys::ConnectUnixSocket(path), -1);
    EXPECT_EQ(errno, ENOENT);
    std::filesystem::remove_all(deep);
}

TEST(PeekNamedPipe, AnonymousPipeAndOtherHandles) {
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    DWORD avail = 99, n = 0;
    ASSERT_TRUE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(avail, 0u);
    ASSERT_TRUE(WriteFile(w, "abc", 3, &n, nullptr));
    ASSERT_TRUE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(avail, 3u);
    char buf[4];
    EXPECT_FALSE(PeekNamedPipe(r, buf, sizeof buf, nullptr, &avail, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(w);
    // Bytes left after the writer went are still there; then the pipe is broken.
    ASSERT_TRUE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(avail, 3u);
    ASSERT_TRUE(ReadFile(r, buf, 3, &n, nullptr));
    EXPECT_FALSE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(r);

    HANDLE file =
        CreateFileW(u"C:\\peek.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(PeekNamedPipe(file, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(file);
    DeleteFileW(u"C:\\peek.txt");

    winsys::testing::FailNextCalls("PeekNamedPipe", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(PeekNamedPipe(nullptr, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(ShellFolders, NarrowCommonAppData) {
    char path[MAX_PATH] = "junk";
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path),
              S_OK);
    EXPECT_STREQ(path, "C:\\ProgramData");
    winsys::testing::FailNextCalls("SHGetFolderPathW", 1, ERROR_ACCESS_DENIED);
    EXPECT_NE(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path),
              S_OK);
    EXPECT_STREQ(path, "");
}

ULONGLONG FileTimeMs() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return ((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 10000;
}

// Code that measures elapsed time with the system time sees the virtual
// clock's sleeps.
TEST(VirtualClock, SleepMovesTheSystemTime) {
    winsys::testing::UseVirtualClock(true);
    const ULONGLONG before = FileTimeMs();
    Sleep(15000);
    const ULONGLONG after = FileTimeMs();
    EXPECT_GE(after - before, 15000u);
    EXPECT_LT(after - before, 15000u + 5000u);
}

}  // namespace
