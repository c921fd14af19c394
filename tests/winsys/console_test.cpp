// The standard handles and the console: file types, the captured console
// with its attributes, SGR colours on a terminal, and failures on streams
// that are no console.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "file_fixture.h"
#include "winsys/testing_console.h"
#include "winsys/windows.h"

namespace {

using winsys::testing::CaptureConsole;
using winsys::testing::CapturedConsole;
using winsys::testing::CapturedConsoleText;
using winsys::testing::ConsoleAttributeCalls;
using winsys_test::FileTest;

class Console : public FileTest {};

std::string Drain(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST_F(Console, StandardHandles) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out);
    EXPECT_NE(GetStdHandle(STD_ERROR_HANDLE), out);
    EXPECT_EQ(GetStdHandle(7), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // SetStdHandle replaces what later calls give.
    HANDLE file = Open(P("std.txt"), GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, file));
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), file);
    EXPECT_EQ(GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)), static_cast<DWORD>(FILE_TYPE_DISK));
    CloseHandle(file);

    // Standard input over a pipe, then closed.
    int saved = ::dup(0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::dup2(fds[0], 0);
    winsys::testing::ResetHooks();
    EXPECT_EQ(GetFileType(GetStdHandle(STD_INPUT_HANDLE)), static_cast<DWORD>(FILE_TYPE_PIPE));
    ASSERT_EQ(::write(fds[1], "in", 2), 2);
    ::close(fds[1]);
    char buf[4];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, 4, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "in");
    EXPECT_FALSE(ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, 4, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    ::close(0);
    winsys::testing::ResetHooks();
    EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), nullptr);
    int devnull = ::open("/dev/null", O_RDONLY);  // takes the free descriptor 0
    ASSERT_EQ(devnull, 0);
    winsys::testing::ResetHooks();
    EXPECT_EQ(GetFileType(GetStdHandle(STD_INPUT_HANDLE)), static_cast<DWORD>(FILE_TYPE_CHAR));
    ::dup2(saved, 0);
    ::close(saved);
    ::close(fds[0]);
    winsys::testing::ResetHooks();
}

TEST_F(Console, CapturedConsoleSeesTextAndAttributes) {
    CaptureConsole(STD_OUTPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    EXPECT_EQ(GetFileType(out), static_cast<DWORD>(FILE_TYPE_CHAR));
    DWORD mode = 0;
    EXPECT_TRUE(GetConsoleMode(out, &mode));
    EXPECT_TRUE(mode & ENABLE_PROCESSED_OUTPUT);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
    EXPECT_EQ(info.wAttributes, 0x07);
    const WORD red = FOREGROUND_RED | FOREGROUND_INTENSITY;
    ASSERT_TRUE(SetConsoleTextAttribute(out, red));
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleW(out, u"Fehler: \u00e9\U0001F600", 11, &written, nullptr));
    EXPECT_EQ(written, 11u);
    ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
    EXPECT_EQ(info.wAttributes, red);
    ASSERT_TRUE(SetConsoleTextAttribute(out, (info.wAttributes & 0xF0) | 0x07));
    ASSERT_TRUE(WriteFile(out, " bytes\n", 7, &written, nullptr));
    ASSERT_TRUE(SetConsoleOutputCP(1252));
    ASSERT_TRUE(WriteConsoleA(out, "\x80", 1, &written, nullptr));
    auto segments = CapturedConsole(STD_OUTPUT_HANDLE);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].attributes, red);
    EXPECT_EQ(segments[0].text, "Fehler: \xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(segments[1].attributes, 0x07);
    EXPECT_EQ(segments[1].text, " bytes\n\xe2\x82\xac");
    EXPECT_EQ(ConsoleAttributeCalls(), (std::vector<WORD>{red, 0x07}));
    EXPECT_EQ(CapturedConsoleText(STD_ERROR_HANDLE), "");

    // The C runtime's descriptor 1 is the same console (in text mode).
    EXPECT_EQ(_write(1, "crt\n", 4), 4);
    EXPECT_EQ(CapturedConsoleText(STD_OUTPUT_HANDLE).substr(24), "crt\r\n");
}

TEST_F(Console, StreamsThatAreNoConsole) {
    HANDLE file = Open(P("redirected.txt"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    EXPECT_FALSE(GetConsoleScreenBufferInfo(file, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetConsoleTextAttribute(file, FOREGROUND_GREEN));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DWORD written = 9, mode = 0;
    EXPECT_FALSE(WriteConsoleW(file, u"x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(GetConsoleMode(file, &mode));
    CloseHandle(file);
    EXPECT_EQ(Get(P("redirected.txt")), "");  // nothing, not even a colour sequence
    EXPECT_EQ(ConsoleAttributeCalls(), std::vector<WORD>{FOREGROUND_GREEN});
}

TEST_F(Console, TerminalGetsSgrColoursAndUtf8) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    HANDLE term = winsys::testing::ConsoleOnDescriptor(fds[1]);
    struct Case {
        WORD attributes;
        const char* sgr;
    } cases[] = {
        {0x07, "\x1b[0;37;40m"},
        {FOREGROUND_RED | FOREGROUND_INTENSITY, "\x1b[0;91;40m"},
        {FOREGROUND_BLUE, "\x1b[0;34;40m"},
        {FOREGROUND_GREEN | FOREGROUND_RED | BACKGROUND_BLUE, "\x1b[0;33;44m"},
        {0x0F | BACKGROUND_RED | BACKGROUND_INTENSITY, "\x1b[0;97;101m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        ASSERT_TRUE(SetConsoleTextAttribute(term, c.attributes));
        EXPECT_EQ(Drain(fds[0]), c.sgr);
    }
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleW(term, u"\u20ac!", 2, &written, nullptr));
    EXPECT_EQ(Drain(fds[0]), "\xe2\x82\xac!");
    ASSERT_TRUE(WriteFile(term, "\x80raw", 4, &written, nullptr));  // bytes as they are
    EXPECT_EQ(Drain(fds[0]), "\x80raw");
    CloseHandle(term);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(Console, CodePagesAndConsoleCalls) {
    EXPECT_EQ(GetConsoleOutputCP(), 437u);
    EXPECT_EQ(GetConsoleCP(), 437u);
    EXPECT_TRUE(SetConsoleOutputCP(CP_UTF8));
    EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
    EXPECT_FALSE(SetConsoleOutputCP(12345));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(AllocConsole());
    EXPECT_TRUE(AttachConsole(ATTACH_PARENT_PROCESS));
    EXPECT_TRUE(FreeConsole());
    EXPECT_EQ(GetConsoleWindow(), nullptr);
    EXPECT_EQ(
        winsys::testing::ConsoleCalls(),
        (std::vector<std::string>{"AllocConsole", "AttachConsole(4294967295)", "FreeConsole"}));
}

}  // namespace
