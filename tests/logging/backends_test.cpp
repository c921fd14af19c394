// Console and file channels end to end: tuned through the C structures,
// byte-exact lines on the console streams and in the file, rotation by
// size and by day, properties, the link guard, and failures reported on
// the panic path while the process goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "logging/file_backend.h"
#include "support/check_result.h"
#include "support/logging/logging_test_util.h"
#include "winsys/console.h"
#include "winsys/systime.h"
#include "winsys/testing.h"
#include "winsys/testing_console.h"

using namespace Logging;
using logtest::FileStruct;
using logtest::ReadMachineFile;
using logtest::SplitLines;

namespace {

const char* kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d:\d{3}[+-]\d\d:\d\d )";

_log_console_channel_config ConsoleStruct(DWORD level, DWORD flags) {
    _log_console_channel_config c{};
    c.size = sizeof c;
    c.type = TYPE_CONSOLE;
    c.enabled = 1;
    c.level = level;
    c.flags = flags;
    c.msgprefix = nullptr;
    return c;
}

std::string Expected(DWORD level, const std::string& text) {
    static const char letters[] = " DIWEC ";
    return std::string(kStamp) + std::to_string(GetCurrentThreadId()) + " " + letters[level] +
           "00000000: " + text;
}

[[nodiscard]] ::testing::AssertionResult ExpectLines(const std::vector<std::string>& lines,
                                                     const std::vector<std::string>& patterns) {
    CHECK_EQ(patterns.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i];
    return ::testing::AssertionSuccess();
}

[[nodiscard]] ::testing::AssertionResult SetModified(const std::string& path, LONGLONG secondsAgo) {
    HANDLE h = CreateFileW(logtest::W(path).c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK_NE(INVALID_HANDLE_VALUE, h);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULONGLONG t = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32 | now.dwLowDateTime) -
                  static_cast<ULONGLONG>(secondsAgo) * 10000000ull;
    FILETIME then{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &then));
    CloseHandle(h);
    return ::testing::AssertionSuccess();
}

class BackendsTest : public logtest::LoggingTest {
protected:
    void SetUp() override {
        LoggingTest::SetUp();
        logtest::MakeFolder("C:\\logs");
        winsys::testing::ClearDebugOutput();
    }
    std::string Debug() {
        std::string all;
        for (const std::string& s : winsys::testing::DebugOutput()) all += s;
        return all;
    }
};

}  // namespace

TEST_F(BackendsTest, ConsoleAndFileChannelsWriteByteExactLines) {
    winsys::testing::CaptureConsole(STD_OUTPUT_HANDLE);
    winsys::testing::CaptureConsole(STD_ERROR_HANDLE);
    _log_console_channel_config console = ConsoleStruct(DEBUG_TRACE, OF_DEFAULT_CONSOLE);
    _log_file_channel_config file =
        FileStruct("C:\\logs\\bootstrapper.log", DEBUG_TRACE, OF_DEFAULT, 0xFFFFFFFF, false);
    ASSERT_EQ(0u, TuneChannel("console", &console));
    ASSERT_EQ(0u, TuneChannel("file", &file));
    ASSERT_EQ(0u, SetDefaultChannel("console"));
    ASSERT_EQ(0u, Manager().LinkChannel("file", "console"));

    for (DWORD level = DEBUG_TRACE; level <= BLOCKED; ++level)
        WriteFormat(nullptr, level, "level %u: %s", static_cast<unsigned>(level),
                    LevelToString(level));
    // A masked secret and an SGR sequence in the text.
    WriteFormat(nullptr, INFORMATION, "password=%s", MaskSecret("s3cr3t"));
    WriteFormat(nullptr, INFORMATION, "\x1b[1;31mred\x1b[0m");

    std::vector<std::string> all;
    for (DWORD level = DEBUG_TRACE; level <= BLOCKED; ++level)
        all.push_back(
            Expected(level, "level " + std::to_string(level) + ": " + LevelToString(level)));
    std::string masked = Expected(INFORMATION, "password=\\*\\*\\*\\*\\*");
    std::string red = Expected(INFORMATION, "red");

    ASSERT_TRUE(ExpectLines(SplitLines(winsys::testing::CapturedConsoleText(STD_OUTPUT_HANDLE)),
                            {all[0], all[1], masked, red}));
    ASSERT_TRUE(ExpectLines(SplitLines(winsys::testing::CapturedConsoleText(STD_ERROR_HANDLE)),
                            {all[2], all[3], all[4], all[5]}));
    std::string content = ReadMachineFile("C:\\logs\\bootstrapper.log");
    EXPECT_EQ(std::string::npos, content.find("s3cr3t"));
    EXPECT_EQ(std::string::npos, content.find('\x1b'));
    std::vector<std::string> fileLines = all;
    fileLines.push_back(masked);
    fileLines.push_back(red);
    ASSERT_TRUE(ExpectLines(SplitLines(content), fileLines));

    // Colours by level, and the text's own red, with the saved attributes back.
    std::vector<WORD> calls = winsys::testing::ConsoleAttributeCalls();
    auto has = [&](WORD a) { return std::find(calls.begin(), calls.end(), a) != calls.end(); };
    EXPECT_TRUE(has(0x08));  // bright black for level 1
    EXPECT_TRUE(has(0x0A));  // bright green for level 2
    EXPECT_TRUE(has(0x0E));  // bright yellow for level 3
    EXPECT_TRUE(has(0x0C));  // bright red for levels 4 and above
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(0x07, calls.back());
    auto segments = winsys::testing::CapturedConsole(STD_OUTPUT_HANDLE);
    bool redText = false;
    for (const auto& s : segments)
        if (s.text == "red" && s.attributes == 0x0C) redText = true;
    EXPECT_TRUE(redText);
}

TEST_F(BackendsTest, NoStdErrKeepsEveryLevelOnTheStandardOutput) {
    winsys::testing::CaptureConsole(STD_OUTPUT_HANDLE);
    winsys::testing::CaptureConsole(STD_ERROR_HANDLE);
    _log_console_channel_config console = ConsoleStruct(INFORMATION, OF_SIGNATURE | OF_NOSTDERR);
    ASSERT_EQ(0u, TuneChannel("console", &console));
    WriteFormat("console", WARNING, "w");
    WriteFormat("console", DEBUG_TRACE, "filtered");
    EXPECT_EQ("W00000000: w\n", winsys::testing::CapturedConsoleText(STD_OUTPUT_HANDLE));
    EXPECT_EQ("", winsys::testing::CapturedConsoleText(STD_ERROR_HANDLE));
}

TEST_F(BackendsTest, FileRotatesPastItsMaximumSize) {
    const char* path = "C:\\logs\\size.log";
    ASSERT_TRUE(logtest::WriteMachineFile(path, std::string(80, 'o')));
    ASSERT_TRUE(logtest::WriteMachineFile("C:\\logs\\size.log.bak", "old backup"));
    _log_file_channel_config file = FileStruct(path, INFORMATION, OF_NATIVE_EOL, 100);
    ASSERT_EQ(0u, TuneChannel("file", &file));
    std::string record(58, 'n');  // 60 bytes with CR LF
    WriteText("file", INFORMATION, record.data(), record.size());
    EXPECT_EQ(std::string(80, 'o') + record + "\r\n", ReadMachineFile("C:\\logs\\size.log.bak"));
    EXPECT_TRUE(logtest::MachineFileExists(path));
    EXPECT_EQ("", ReadMachineFile(path));
    WriteText("file", INFORMATION, "next", 4);
    EXPECT_EQ("next\r\n", ReadMachineFile(path));
    EXPECT_EQ(std::string::npos, Debug().find("unable")) << Debug();
}

TEST_F(BackendsTest, FileRotatesWhenTheDayChanges) {
    const char* path = "C:\\logs\\day.log";
    ASSERT_TRUE(logtest::WriteMachineFile(path, "yesterday\r\n"));
    ASSERT_TRUE(SetModified(path, 26 * 3600));
    _log_file_channel_config file =
        FileStruct(path, INFORMATION, OF_NATIVE_EOL, 0xFFFFFFFF, true, true);
    ASSERT_EQ(0u, TuneChannel("file", &file));
    WriteText("file", INFORMATION, "today", 5);
    EXPECT_EQ("yesterday\r\ntoday\r\n", ReadMachineFile("C:\\logs\\day.log.bak"));
    EXPECT_EQ("", ReadMachineFile(path));
    // The fresh file was opened today: no further rotation.
    WriteText("file", INFORMATION, "again", 5);
    EXPECT_EQ("again\r\n", ReadMachineFile(path));
    // Without oneday and without a size limit nothing rotates.
    ASSERT_TRUE(SetModified(path, 26 * 3600));
    _log_file_channel_config plain = FileStruct(path, INFORMATION, OF_NATIVE_EOL, 0xFFFFFFFF);
    ASSERT_EQ(0u, TuneChannel("file", &plain));
    WriteText("file", INFORMATION, "more", 4);
    EXPECT_EQ("again\r\nmore\r\n", ReadMachineFile(path));
}

TEST_F(BackendsTest, FileProperties) {
    _log_file_channel_config file = FileStruct("a.log", INFORMATION, OF_DEFAULT, 0xFFFFFFFF);
    ASSERT_EQ(0u, TuneChannel("main", &file));
    std::string home, value;
    ASSERT_EQ(0u, Manager().GetProperty("main", "homeDir", home));
    EXPECT_EQ(ProgramFolder(), home);
    EXPECT_EQ(0u, Manager().GetProperty("main", "log-file-1", value));
    EXPECT_EQ(home + "\\a.log.bak", value);
    EXPECT_EQ(LOGGING_RC_NO_SUCH_PROPERTY, Manager().GetProperty("main", "log-file-2", value));
    EXPECT_EQ(0u, Manager().GetProperty("main", "number-of-logs", value));
    EXPECT_EQ("2", value);
    _log_file_channel_config open =
        FileStruct("C:\\logs\\p.log", INFORMATION, OF_DEFAULT, 0xFFFFFFFF);
    ASSERT_EQ(0u, TuneChannel("open", &open));
    EXPECT_EQ(0u, Manager().GetProperty("open", "active", value));
    EXPECT_EQ("1", value);
    open.enabled = 0;
    ASSERT_EQ(0u, TuneChannel("open", &open));
    EXPECT_EQ(0u, Manager().GetProperty("open", "active", value));
    EXPECT_EQ("0", value);
    for (const char* ro : {"active", "file", "number-of-logs", "oneday", "homeDir"})
        EXPECT_EQ(LOGGING_RC_READ_ONLY, Manager().SetProperty("main", ro, "1")) << ro;
    EXPECT_EQ(0u, Manager().SetProperty("main", "maxSize", "0x1000"));
    DWORD size = 0;
    EXPECT_EQ(0u, Manager().GetDWordProperty("main", "maxSize", size));
    EXPECT_EQ(0x1000u, size);
    EXPECT_EQ(LOGGING_RC_PROPERTY_TYPE_MISMATCH, Manager().SetProperty("main", "maxSize", "abc"));
    EXPECT_EQ(0u, Manager().SetProperty("main", "retries", "0x10"));
    EXPECT_EQ(0u, Manager().GetProperty("main", "retries", value));
    EXPECT_EQ("0x10", value);
    EXPECT_EQ(LOGGING_RC_PROPERTY_TYPE_MISMATCH, Manager().SetProperty("main", "retries", "abc"));
    EXPECT_EQ(LOGGING_RC_NO_SUCH_PROPERTY, Manager().SetProperty("main", "other", ""));
    // An empty name becomes the channel's name; absolute names stay as they are.
    FileConfig unnamed;
    ASSERT_EQ(0u, Manager().TuneChannel("main2", unnamed));
    EXPECT_EQ(0u, Manager().GetProperty("main2", "file", value));
    EXPECT_EQ("main2.log", value);
    EXPECT_EQ("C:\\logs\\a.log", LogFilePath("D:\\home", "C:\\logs\\a.log"));
    EXPECT_EQ("\\\\server\\share\\a.log", LogFilePath("D:\\home", "\\\\server\\share\\a.log"));
    EXPECT_EQ("/tmp/a.log", LogFilePath("D:\\home", "/tmp/a.log"));
    EXPECT_EQ("D:\\home\\a.log", LogFilePath("D:\\home\\", "a.log"));
}

TEST_F(BackendsTest, FailuresGoToThePanicPathAndTheProcessGoesOn) {
    // No panic channel: the debugger output.
    _log_file_channel_config missing =
        FileStruct("C:\\no\\such\\folder\\x.log", INFORMATION, OF_DEFAULT, 0xFFFFFFFF);
    ASSERT_EQ(0u, TuneChannel("file", &missing));
    EXPECT_NE(std::string::npos,
              Debug().find("FileIo(C:\\no\\such\\folder\\x.log): open failed. Error 2"))
        << Debug();
    WriteFormat("file", ERROR_TRACE, "dropped");

    // With "panic" tuned as a file channel the reports land in its file.
    _log_file_channel_config panic =
        FileStruct("C:\\logs\\panic.log", DEBUG_TRACE, OF_SIGNATURE | OF_NATIVE_EOL, 0xFFFFFFFF);
    ASSERT_EQ(0u, TuneChannel("panic", &panic));
    WriteFormat("file", ERROR_TRACE, "dropped again");
    EXPECT_EQ("E00000000: FileIo(C:\\no\\such\\folder\\x.log): open failed. Error 2\r\n",
              ReadMachineFile("C:\\logs\\panic.log"));

    // A full disk: the write fails, is reported, and the next record goes on.
    _log_file_channel_config good =
        FileStruct("C:\\logs\\good.log", INFORMATION, OF_NATIVE_EOL, 0xFFFFFFFF);
    ASSERT_EQ(0u, TuneChannel("file", &good));
    winsys::testing::FailNextCalls("_write", 1, ERROR_DISK_FULL);
    WriteFormat("file", INFORMATION, "lost");
    WriteFormat("file", INFORMATION, "kept");
    EXPECT_EQ("kept\r\n", ReadMachineFile("C:\\logs\\good.log"));
    std::string reports = ReadMachineFile("C:\\logs\\panic.log");
    EXPECT_NE(std::string::npos, reports.find("FileIo(C:\\logs\\good.log): write() failed: 28\r\n"))
        << reports;

    // A panic channel that fails itself reports to the debugger, not into itself.
    winsys::testing::ClearDebugOutput();
    _log_file_channel_config badPanic =
        FileStruct("C:\\nowhere\\panic.log", DEBUG_TRACE, OF_DEFAULT, 0xFFFFFFFF);
    ASSERT_EQ(0u, TuneChannel("panic", &badPanic));
    ASSERT_EQ(0u, TuneChannel("file", &missing));
    EXPECT_NE(std::string::npos, Debug().find("FileIo(C:\\nowhere\\panic.log): open failed"));
    WriteFormat("file", INFORMATION, "still running");
}

TEST_F(BackendsTest, LinkedLogFileIsReplacedByAPlainFile) {
    const char* root = std::getenv("WINSYS_ROOT");
    ASSERT_TRUE(root);
    std::string dir = std::string(root) + "/drive_c/logs/";
    ASSERT_TRUE(logtest::WriteMachineFile("C:\\logs\\target.txt", "precious"));
    ASSERT_EQ(0, ::symlink((dir + "target.txt").c_str(), (dir + "linked.log").c_str()));
    _log_file_channel_config file =
        FileStruct("C:\\logs\\linked.log", INFORMATION, OF_NATIVE_EOL, 0xFFFFFFFF);
    ASSERT_EQ(0u, TuneChannel("file", &file));
    WriteText("file", INFORMATION, "line", 4);
    EXPECT_EQ("precious", ReadMachineFile("C:\\logs\\target.txt"));
    EXPECT_EQ("line\r\n", ReadMachineFile("C:\\logs\\linked.log"));
    EXPECT_NE(std::string::npos, Debug().find("Symlink found C:\\logs\\linked.log"));
}

TEST_F(BackendsTest, SharedFileOpensPerRecordAndRotates) {
    _log_shared_file_channel_config c{};
    c.size = sizeof c;
    c.type = TYPE_SHAREDFILE;
    c.enabled = 1;
    c.level = INFORMATION;
    c.flags = OF_NATIVE_EOL;
    c.maxSize = 10;
    c.timeout = 0;
    c.file = "C:\\logs\\shared.log";
    ASSERT_EQ(0u, TuneChannel("shared", &c));
    WriteText("shared", INFORMATION, "abc", 3);
    EXPECT_EQ("abc\r\n", ReadMachineFile("C:\\logs\\shared.log"));
    // Held by another writer beyond the time-out: the record is lost and reported.
    HANDLE holder = CreateFileW(u"C:\\logs\\shared.log", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    WriteText("shared", INFORMATION, "lost", 4);
    CloseHandle(holder);
    EXPECT_NE(std::string::npos,
              Debug().find("FileIo(C:\\logs\\shared.log): open failed. Error 13"));
    WriteText("shared", INFORMATION, "123456", 6);
    EXPECT_EQ("abc\r\n123456\r\n", ReadMachineFile("C:\\logs\\shared.log.bak"));
    EXPECT_FALSE(logtest::MachineFileExists("C:\\logs\\shared.log"));
    WriteText("shared", INFORMATION, "z", 1);
    EXPECT_EQ("z\r\n", ReadMachineFile("C:\\logs\\shared.log"));
}
