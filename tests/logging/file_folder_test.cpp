// The file-folder backend: per-name files from record tags, the single
// file, and the scanner that deletes files too old or too many.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/file_folder_backend.h"
#include "support/check_result.h"
#include "support/logging/logging_test_util.h"
#include "winsys/systime.h"
#include "winsys/testing.h"

using namespace Logging;
using logtest::MachineFileExists;
using logtest::ReadMachineFile;
using logtest::WriteMachineFile;

namespace {

constexpr ULONGLONG kHour = 3600ull * 10000000ull;

class FileFolderTest : public logtest::LoggingTest {
protected:
    const std::string folder = "C:\\ff";
    void SetUp() override {
        LoggingTest::SetUp();
        // File times and the scanner's waits follow the virtual clock; each
        // test starts it elsewhere, so that a scanner of an earlier test
        // still ending never waits for the same tick.
        static ULONGLONG start = 1000;
        start += 100000000;
        winsys::testing::UseVirtualClock(true, start);
        logtest::MakeFolder(folder);
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW(logtest::W(folder + "\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((logtest::W(folder + "\\") + found.cFileName).c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    void TearDown() override {
        LoggingTest::TearDown();
        winsys::testing::UseVirtualClock(false);
    }
    FileFolderConfig Config(DWORD maxFiles = 0xFFFFFFFF, DWORD maxAge = 0xFFFFFFFF,
                            DWORD maxSize = 0xFFFFFFFF) {
        FileFolderConfig config(folder, "job-", "log", maxFiles, maxAge, maxSize, 0, nullptr);
        config.flags = 0;
        return config;
    }
    std::string Path(const std::string& name) { return folder + "\\" + name; }
    // A file last written `age` (100-ns units) before now.
    [[nodiscard]] ::testing::AssertionResult MakeFile(const std::string& name, ULONGLONG age) {
        CHECK_OK(WriteMachineFile(Path(name), "x\n"));
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULONGLONG t = ((ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime) - age;
        FILETIME when{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
        HANDLE h = CreateFileW(logtest::W(Path(name)).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        CHECK_NE(INVALID_HANDLE_VALUE, h);
        CHECK_TRUE(SetFileTime(h, nullptr, nullptr, &when));
        CloseHandle(h);
        return ::testing::AssertionSuccess();
    }
    // Tunes the channel and returns once the
    // scanner's first pass is over (it then waits 30 s for its stop).
    [[nodiscard]] ::testing::AssertionResult TuneAndScan(const FileFolderConfig& config) {
        ULONGLONG start = GetTickCount64();
        CHECK_EQ(0u, Manager().TuneChannel("main", config));
        CHECK_TRUE(winsys::testing::AwaitTimedWaitUntil(start + 30000, 10000));
        return ::testing::AssertionSuccess();
    }
};

}  // namespace

TEST_F(FileFolderTest, RecordsGoToTheFileOfTheirTag) {
    ASSERT_EQ(0u, Manager().TuneChannel("main", Config()));
    WriteFormat("main#42", INFORMATION, "first");
    WriteFormat("main#42", INFORMATION, "second");
    WriteFormat("main", INFORMATION, "no tag, no file");
    EXPECT_EQ("first\nsecond\n", ReadMachineFile(Path("job-42.log")));
    std::string homeDir;
    EXPECT_EQ(0u, Manager().GetProperty("main", "homeDir", homeDir));
    EXPECT_EQ(folder + "\\", homeDir);
    FileFolderBackend backend("");
    std::string sub;
    EXPECT_EQ(0u, backend.MakeSubChannelName("main", "42", sub));
    EXPECT_EQ("main#42", sub);
}

// A tag is a file name only as a plain name.
TEST_F(FileFolderTest, TagsThatAreNoPlainNameAreDropped) {
    logtest::MakeFolder("C:\\ff\\sub");
    ASSERT_EQ(0u, Manager().TuneChannel("main", Config()));
    for (const char* tag : {"..\\escape", "sub\\x", "sub/x", "C:x", "..", "a..b"}) {
        WriteFormat((std::string("main#") + tag).c_str(), INFORMATION, "dropped");
        EXPECT_FALSE(MachineFileExists(Path(std::string("job-") + tag + ".log"))) << tag;
    }
    EXPECT_FALSE(MachineFileExists("C:\\escape.log"));
    EXPECT_FALSE(MachineFileExists("C:\\ff\\sub\\x.log"));
}

TEST_F(FileFolderTest, PerNameFileStartsOverAtMaxSize) {
    ASSERT_TRUE(WriteMachineFile(Path("job-full.log"), std::string(1000, 'f')));
    ASSERT_TRUE(WriteMachineFile(Path("job-room.log"), std::string(999, 'r')));
    ASSERT_EQ(0u, Manager().TuneChannel("main", Config(0xFFFFFFFF, 0xFFFFFFFF, 1000)));
    WriteFormat("main#full", INFORMATION, "new");
    WriteFormat("main#room", INFORMATION, "new");
    EXPECT_EQ("new\n", ReadMachineFile(Path("job-full.log")));
    EXPECT_EQ(std::string(999, 'r') + "new\n", ReadMachineFile(Path("job-room.log")));
}

TEST_F(FileFolderTest, SingleFileIsTruncatedAtOpen) {
    ASSERT_TRUE(WriteMachineFile(Path("all.log"), "old\n"));
    FileFolderConfig config = Config();
    config.file = "all.log";
    ASSERT_EQ(0u, Manager().TuneChannel("main", config));
    std::string active;
    EXPECT_EQ(0u, Manager().GetProperty("main", "active", active));
    EXPECT_EQ("1", active);
    WriteFormat("main", INFORMATION, "one");
    WriteFormat("main#7", INFORMATION, "two");
    EXPECT_EQ("one\ntwo\n", ReadMachineFile(Path("all.log")));
}

TEST_F(FileFolderTest, EmptyFolderIsRefused) {
    FileFolderConfig config = Config();
    config.folder.clear();
    EXPECT_EQ(LOGGING_RC_INVALID_PARAM, Manager().TuneChannel("main", config));
}

TEST_F(FileFolderTest, TooManyFilesLoseTheOldest) {
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(MakeFile("job-" + std::to_string(i) + ".log", i * kHour));
    ASSERT_TRUE(MakeFile("other-9.log", 9 * kHour));
    ASSERT_TRUE(TuneAndScan(Config(3)));
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(MachineFileExists(Path("job-" + std::to_string(i) + ".log"))) << i;
    EXPECT_FALSE(MachineFileExists(Path("job-4.log")));
    EXPECT_FALSE(MachineFileExists(Path("job-5.log")));
    EXPECT_TRUE(MachineFileExists(Path("other-9.log")));
    DWORD count = 0;
    EXPECT_EQ(0u, Manager().GetDWordProperty("main", "count", count));
    EXPECT_EQ(3u, count);
}

TEST_F(FileFolderTest, FilesOlderThanMaxAgeGo) {
    ASSERT_TRUE(MakeFile("job-old.log", 25 * kHour));
    ASSERT_TRUE(MakeFile("job-young.log", 24 * kHour + 59 * 60 * 10000000ull));
    // Written "in the future" by a clock that was later set back.
    ASSERT_TRUE(MakeFile("job-future.log", 0 - 2 * kHour));
    ASSERT_TRUE(TuneAndScan(Config(0xFFFFFFFF, 24)));
    EXPECT_FALSE(MachineFileExists(Path("job-old.log")));
    EXPECT_TRUE(MachineFileExists(Path("job-young.log")));
    EXPECT_TRUE(MachineFileExists(Path("job-future.log")));
}

TEST_F(FileFolderTest, ChangedLimitsTakeEffectAtTheNextScan) {
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(MakeFile("job-" + std::to_string(i) + ".log", i * kHour));
    ASSERT_TRUE(TuneAndScan(Config(10)));
    EXPECT_TRUE(MachineFileExists(Path("job-4.log")));
    ULONGLONG now = GetTickCount64();
    ASSERT_EQ(0u, Manager().SetProperty("main", "maxFiles", "2"));
    winsys::testing::AdvanceClock(30000);
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(now + 60000, 10000));
    EXPECT_TRUE(MachineFileExists(Path("job-2.log")));
    EXPECT_FALSE(MachineFileExists(Path("job-3.log")));
    EXPECT_FALSE(MachineFileExists(Path("job-4.log")));
}
