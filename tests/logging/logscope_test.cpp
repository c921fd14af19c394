// The log-scope backend: records queued in memory reach the numbered files
// through the worker on Close, on Flush and for critical records; prefixes,
// properties and invalid settings.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "logging/logscope_backend.h"
#include "support/logging/logging_test_util.h"

using namespace Logging;
using logtest::MachineFileExists;
using logtest::ReadMachineFile;

namespace {

class LogScopeTest : public logtest::LoggingTest {
protected:
    void SetUp() override {
        LoggingTest::SetUp();
        logtest::MakeFolder("C:\\scope");
        for (const char* name : {"app", "other"})
            for (int i = 0; i < 4; ++i) DeleteFileW(logtest::W(Path(name, i)).c_str());
    }
    static std::string Path(const std::string& prefix, int i) {
        return "C:\\scope\\" + prefix + "." + std::to_string(i) + ".log";
    }
    static LogScopeConfig Config(const std::string& prefix, DWORD maxSize, DWORD compress = 0) {
        LogScopeConfig config(prefix, maxSize, 3, compress, false);
        config.folder = "C:\\scope";
        config.flags = 0;
        return config;
    }
};

}  // namespace

TEST_F(LogScopeTest, CloseWritesTheQueueAndRotatesTheFamily) {
    ASSERT_EQ(0u, Manager().TuneChannel("main", Config("app", 250)));
    // Records of 100 bytes with the line end: two fit a file below 250.
    std::string text(99, 'x');
    for (char c : std::string("abcdef")) {
        text[0] = c;
        WriteText("main", INFORMATION, text.data(), text.size());
    }
    ASSERT_EQ(0u, RemoveChannel("main"));
    auto record = [&](char c) {
        std::string r(99, 'x');
        r[0] = c;
        return r + "\n";
    };
    // Each file ends with the record that made it reach 250 bytes.
    EXPECT_EQ(record('a') + record('b') + record('c'), ReadMachineFile(Path("app", 2)));
    EXPECT_EQ(record('d') + record('e') + record('f'), ReadMachineFile(Path("app", 1)));
    EXPECT_EQ("", ReadMachineFile(Path("app", 0)));
    EXPECT_FALSE(MachineFileExists(Path("app", 3)));
}

TEST_F(LogScopeTest, CriticalRecordIsInTheFileOnReturn) {
    ASSERT_EQ(0u, Manager().TuneChannel("main", Config("app", 0xFFFFFFFF)));
    WriteFormat("main", INFORMATION, "queued");
    WriteFormat("main", CRITICAL_ERROR, "last words");
    EXPECT_EQ("queued\nlast words\n", ReadMachineFile(Path("app", 0)));
    std::string tail;
    EXPECT_EQ(0u, Manager().ReadLog("main", 1, tail, 0));
    EXPECT_NE(std::string::npos, tail.find("last words"));
    DWORD count = 0;
    EXPECT_EQ(0u, Manager().GetDWordProperty("main", "readLog", count));
    EXPECT_EQ(1u, count);
}

TEST_F(LogScopeTest, SamePrefixTwiceGetsTheAddress) {
    ASSERT_EQ(0u, Manager().TuneChannel("one", Config("app", 0xFFFFFFFF)));
    ASSERT_EQ(0u, Manager().TuneChannel("two", Config("app", 0xFFFFFFFF)));
    std::string prefix;
    EXPECT_EQ(0u, Manager().GetProperty("two", "prefix", prefix));
    EXPECT_NE("app", prefix);
    std::string file;
    EXPECT_EQ(0u, Manager().GetProperty("two", "currentFile", file));
    EXPECT_EQ("C:\\scope\\" + prefix + ".0.log", file);
}

TEST_F(LogScopeTest, PropertiesAndInvalidSettings) {
    ASSERT_EQ(0u, Manager().TuneChannel("main", Config("app", 1000)));
    for (const char* ro : {"compress", "queued", "currentFile"})
        EXPECT_EQ(LOGGING_RC_READ_ONLY, Manager().SetProperty("main", ro, "1")) << ro;
    EXPECT_EQ(0u, Manager().SetProperty("main", "number-of-logs", "5"));
    DWORD maxFiles = 0;
    EXPECT_EQ(0u, Manager().GetDWordProperty("main", "maxFiles", maxFiles));
    EXPECT_EQ(5u, maxFiles);
    std::string name;
    EXPECT_EQ(0u, Manager().GetProperty("main", "log-file-1", name));
    EXPECT_EQ(Path("app", 1), name);

    EXPECT_EQ(LOGGING_RC_INVALID_PARAM, Manager().TuneChannel("bad", Config("other", 0)));
    LogScopeConfig none = Config("other", 1000);
    none.maxFiles = 0;
    EXPECT_EQ(LOGGING_RC_INVALID_PARAM, Manager().TuneChannel("bad", none));
    EXPECT_FALSE(Manager().ChannelExists("bad", false));
}

TEST_F(LogScopeTest, RetuningKeepsWrittenRecords) {
    ASSERT_EQ(0u, Manager().TuneChannel("main", Config("app", 0xFFFFFFFF)));
    WriteFormat("main", INFORMATION, "one");
    LogScopeConfig again = Config("app", 0xFFFFFFFF);
    again.level = WARNING;
    ASSERT_EQ(0u, Manager().TuneChannel("main", again));
    WriteFormat("main", INFORMATION, "filtered");
    WriteFormat("main", WARNING, "two");
    ASSERT_EQ(0u, RemoveChannel("main"));
    EXPECT_EQ("one\ntwo\n", ReadMachineFile(Path("app", 0)));
}

TEST_F(LogScopeTest, PostInitCommandsMakeALogScopeChannel) {
    setenv("LOGGING_POST_INIT_CMD",
           "tune app logscope prefix=app,maxFiles=3,compress=0;;level app warn", 1);
    Manager().RequestConfiguration(2, "C:\\scope\\none", "");
    WriteFormat("null", INFORMATION, "dispatch");
    unsetenv("LOGGING_POST_INIT_CMD");
    ChannelConfig* raw = nullptr;
    ASSERT_EQ(0u, Manager().CopyChannelConfig("app", &raw));
    std::unique_ptr<ChannelConfig> config(raw);
    ASSERT_EQ(TYPE_LOGSCOPE, config->GetType());
    auto& scope = static_cast<LogScopeConfig&>(*config);
    EXPECT_EQ("app", scope.prefix);
    EXPECT_EQ(3u, scope.maxFiles);
    EXPECT_EQ(WARNING, scope.level);
}

TEST_F(LogScopeTest, RotationsAreNotifiedThroughTheBackendBase) {
    LogScopeBackend backend("C:\\scope");
    std::atomic<int> calls{0};
    backend.SetRotationNotification(
        [](void* user, DWORD a, DWORD b, DWORD c) {
            EXPECT_EQ(0u, a | b | c);
            ++*static_cast<std::atomic<int>*>(user);
        },
        &calls);
    ASSERT_EQ(0u, backend.SetConfig("main", Config("app", 10)));
    for (int i = 0; i < 3; ++i) backend.Enqueue("0123456789\n", static_cast<std::size_t>(-1));
    backend.Close();
    // Every file ends with the record that reached 10 bytes; how the
    // records were batched decides how many files that made.
    EXPECT_GE(calls.load(), 2);
    EXPECT_EQ("", ReadMachineFile(Path("app", 0)));
}

TEST_F(LogScopeTest, CompressOldGzipsTheRotatedFiles) {
    for (int i = 1; i < 3; ++i) DeleteFileW(logtest::W(Path("app", i) + ".gz").c_str());
    ASSERT_EQ(0u, Manager().TuneChannel("main", Config("app", 250, 2)));
    std::string text(99, 'x');
    for (int i = 0; i < 6; ++i) WriteText("main", INFORMATION, text.data(), text.size());
    ASSERT_EQ(0u, RemoveChannel("main"));
    WaitForCompression();
    std::string one = ReadMachineFile(Path("app", 1) + ".gz");
    std::string two = ReadMachineFile(Path("app", 2) + ".gz");
    EXPECT_TRUE(logtest::GzipAccepts(one));
    EXPECT_TRUE(logtest::GzipAccepts(two));
    EXPECT_LT(one.size(), 300u);
    EXPECT_EQ("", ReadMachineFile(Path("app", 0)));
}

// Limits set while records are written reach the writer between two
// batches; the worker never reads them while they change.
TEST_F(LogScopeTest, LimitsChangeWhileRecordsAreWritten) {
    ASSERT_EQ(0u, Manager().TuneChannel("main", Config("app", 0xFFFFFFFF)));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::string text(99, 'r');
        for (int i = 0; i < 3000; ++i) WriteText("main", INFORMATION, text.data(), text.size());
        done = true;
    });
    for (int i = 0; !done; ++i) {
        EXPECT_EQ(0u, Manager().SetProperty("main", "maxSize", i % 2 ? "1000" : "2000"));
        EXPECT_EQ(0u, Manager().SetProperty("main", "maxFiles", "3"));
    }
    writer.join();
    EXPECT_EQ(LOGGING_RC_INVALID_PARAM, Manager().SetProperty("main", "maxSize", "0"));
    ASSERT_EQ(0u, Manager().SetProperty("main", "maxSize", "500"));
    std::string text(99, 's');
    for (int i = 0; i < 20; ++i) WriteText("main", INFORMATION, text.data(), text.size());
    ASSERT_EQ(0u, RemoveChannel("main"));
    // The last limit made files of five 100-byte records.
    EXPECT_EQ(500u, ReadMachineFile(Path("app", 1)).size());
    EXPECT_EQ(500u, ReadMachineFile(Path("app", 2)).size());
    EXPECT_FALSE(MachineFileExists(Path("app", 3)));
}
