// The manager: routing through links and redirections, loops, removal,
// the default channel, patterns, statistics and high-level records.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "logging_test_util.h"
#include "winsys/testing.h"

using namespace Logging;
using logtest::Probe;

namespace {

class ManagerTest : public logtest::LoggingTest {
protected:
    std::vector<std::string> seen;
    Probe a{"A", &seen}, b{"B", &seen}, c{"C", &seen};
    void SetUp() override {
        LoggingTest::SetUp();
        ASSERT_EQ(0u, logtest::TuneProbe("A", a));
        ASSERT_EQ(0u, logtest::TuneProbe("B", b));
        ASSERT_EQ(0u, logtest::TuneProbe("C", c));
    }
};

std::string Text(const std::string& probe, const std::string& text) {
    return probe + "|" + text;
}

}  // namespace

TEST_F(ManagerTest, LinksFanOutInOrderAndNotBack) {
    ASSERT_EQ(0u, Manager().LinkChannel("A", "B"));
    ASSERT_EQ(0u, Manager().LinkChannel("C", "B"));
    WriteFormat("B", INFORMATION, "one");
    EXPECT_EQ((std::vector<std::string>{Text("B", "one"), Text("A", "one"), Text("C", "one")}),
              seen);
    seen.clear();
    WriteFormat("A", INFORMATION, "two");
    EXPECT_EQ((std::vector<std::string>{Text("A", "two")}), seen);
    // A second identical link is refused; a link back would close a loop.
    EXPECT_EQ(LOGGING_RC_CHANNEL_DOES_NOT_EXIST, Manager().LinkChannel("A", "B"));
    EXPECT_EQ(LOGGING_RC_ENDLESS_LOOP, Manager().LinkChannel("B", "A"));
    std::vector<std::string> links;
    Manager().GetLinks(links, "A");
    EXPECT_TRUE(links.empty());
    EXPECT_EQ(0u, Manager().UnlinkChannel("A", "B"));
    EXPECT_EQ(LOGGING_RC_CHANNEL_DOES_NOT_EXIST, Manager().UnlinkChannel("A", "B"));
}

TEST_F(ManagerTest, RedirectionsSkipTheChannelAndItsLinks) {
    ASSERT_EQ(0u, Manager().LinkChannel("C", "A"));
    ASSERT_EQ(0u, Manager().RedirectChannel("A", "B"));
    WriteFormat("A", INFORMATION, "r");
    EXPECT_EQ((std::vector<std::string>{Text("B", "r")}), seen);
    EXPECT_EQ(LOGGING_RC_ENDLESS_LOOP, Manager().RedirectChannel("B", "A"));
    std::string target;
    Manager().GetRedirect(target, "B");
    EXPECT_EQ("", target);
    EXPECT_EQ(0u, Manager().RedirectChannel("A", AllChannels()));
    seen.clear();
    WriteFormat("A", INFORMATION, "s");
    EXPECT_EQ((std::vector<std::string>{Text("A", "s"), Text("C", "s")}), seen);
}

TEST_F(ManagerTest, RemovingAChannelCleansLinksAndTheDefault) {
    ASSERT_EQ(0u, Manager().LinkChannel("C", "B"));
    ASSERT_EQ(0u, Manager().RedirectChannel("A", "C"));
    ASSERT_EQ(0u, SetDefaultChannel("C"));
    ASSERT_EQ(0u, RemoveChannel("C"));
    std::vector<std::string> links;
    Manager().GetLinks(links, "B");
    EXPECT_TRUE(links.empty());
    std::string value;
    Manager().GetRedirect(value, "A");
    EXPECT_EQ("", value);
    Manager().GetDefaultChannel(value);
    EXPECT_EQ("debugger", value);
    EXPECT_EQ(LOGGING_RC_CHANNEL_DOES_NOT_EXIST, RemoveChannel("C"));
}

TEST_F(ManagerTest, PatternsLevelsAndStatistics) {
    FileConfig f;
    ASSERT_EQ(0u, Manager().TuneChannel("file", NullConfig()));
    ASSERT_EQ(0u, Manager().TuneChannel("filefolder", NullConfig()));
    EXPECT_EQ(0u, Manager().SetLevel("re:fi.*", 5));
    EXPECT_FALSE(CheckLevel("file", 4));
    EXPECT_TRUE(CheckLevel("filefolder", 5));
    EXPECT_TRUE(CheckLevel("A", 1));
    EXPECT_EQ(LOGGING_RC_CHANNEL_DOES_NOT_EXIST, Manager().SetLevel("re:(", 1));

    std::map<std::string, DWORD> before, after;
    Manager().GetStatistics(before);
    WriteFormat("nowhere", CRITICAL_ERROR, "lost");
    WriteFormat("A", INFORMATION, "x");
    Manager().GetStatistics(after);
    EXPECT_EQ(before["nowhere"] + 1, after["nowhere"]);
    EXPECT_EQ(before["A"] + 1, after["A"]);
    std::uint64_t usage = 0;
    EXPECT_TRUE(Manager().GetUsageCount("A", usage));
    EXPECT_EQ(1u, usage);
    EXPECT_EQ((std::vector<std::string>{Text("A", "x")}), seen);
}

TEST_F(ManagerTest, TuningRules) {
    GateConfig gate;
    EXPECT_EQ(LOGGING_RC_INVALID_PARAM, Manager().TuneChannel("panic", gate));
    EXPECT_EQ(LOGGING_RC_INVALID_PARAM, Manager().TuneChannel("bad name", NullConfig()));
    EXPECT_EQ(LOGGING_RC_INVALID_PARAM, Manager().TuneChannel("file#1", NullConfig()));
    EXPECT_EQ(LOGGING_RC_INVALID_PARAM, Manager().TuneChannel("re:x", NullConfig()));
    _log_console_channel_config wrong{};
    wrong.size = 3;
    wrong.type = TYPE_CONSOLE;
    EXPECT_EQ(LOGGING_RC_BAD_CONFIG, TuneChannel("x", &wrong));
    // Another type replaces the backend (and its links); the same type keeps it.
    ASSERT_EQ(0u, Manager().LinkChannel("C", "A"));
    ASSERT_EQ(0u, Manager().TuneChannel("A", ConsoleConfig()));
    std::vector<std::string> links;
    Manager().GetLinks(links, "A");
    EXPECT_TRUE(links.empty());
    _log_channel_config* got = nullptr;
    ASSERT_EQ(0u, GetChannelConfig("A", &got));
    EXPECT_EQ(TYPE_CONSOLE, got->type);
    std::free(got);
    EXPECT_EQ(LOGGING_RC_CHANNEL_DOES_NOT_EXIST, GetChannelConfig("missing", &got));
    EXPECT_EQ(nullptr, got);
}

TEST_F(ManagerTest, DefaultChannelIsCreatedOnFirstUse) {
    RemoveChannel(AllChannels());
    winsys::testing::ClearDebugOutput();
    WriteFormat(nullptr, DEBUG_TRACE, "too low");
    WriteFormat(nullptr, INFORMATION, "first");
    std::vector<std::string> channels;
    Manager().ListChannels(channels);
    EXPECT_EQ((std::vector<std::string>{"debugger"}), channels);
    std::vector<std::string> out = winsys::testing::DebugOutput();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ("I00000000: first\r\n", out.back());
    for (const std::string& s : out) EXPECT_EQ(std::string::npos, s.find("too low"));
}

TEST_F(ManagerTest, SelfTraceOnlyWithATraceChannel) {
    Probe trace{"T", &seen};
    Manager().TuneChannel("Z", NullConfig());
    EXPECT_TRUE(seen.empty());
    ASSERT_EQ(0u, logtest::TuneProbe(kTraceChannel, trace));
    Manager().TuneChannel("Z2", NullConfig());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ("T|CreateChannel: Z2 (null)", seen.back());
    RemoveChannel(kTraceChannel);  // before the probe goes
}

TEST_F(ManagerTest, ConcurrentCriticalRecordsAllArrive) {
    std::atomic<int> count{0};
    struct Counter {
        TracerIf Table;
        std::atomic<int>* N;
    } counter{{}, &count};
    counter.Table.AddRef = [](TracerIf*) {};
    counter.Table.Release = [](TracerIf*) -> long { return 1; };
    counter.Table.TraceWide = [](TracerIf* self, const char*, DWORD, WORD, WORD, const WCHAR*) {
        ++*reinterpret_cast<Counter*>(self)->N;
    };
    CustomConfig config(&counter.Table);
    ASSERT_EQ(0u, Manager().TuneChannel("crit", config));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) WriteFormat("crit", CRITICAL_ERROR, "c%d", i);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(800, count.load());
    RemoveChannel("crit");
}

TEST_F(ManagerTest, TracerInterfaceWritesCodedRecords) {
    struct Coded {
        TracerIf Table;
        std::vector<std::string>* Out;
    } coded{{}, &seen};
    coded.Table.AddRef = [](TracerIf*) {};
    coded.Table.Release = [](TracerIf*) -> long { return 1; };
    coded.Table.TraceWide = [](TracerIf* self, const char* channel, DWORD level, WORD high,
                               WORD low, const WCHAR* text) {
        char code[32];
        std::snprintf(code, sizeof code, "%u:%04X%04X:", static_cast<unsigned>(level), high, low);
        reinterpret_cast<Coded*>(self)->Out->push_back(std::string(channel) + "|" + code +
                                                       Core::ConvertToUtf8(text));
    };
    CustomConfig config(&coded.Table);
    config.level = DEBUG_TRACE;
    ASSERT_EQ(0u, Manager().TuneChannel("coded", config));
    TracerIf* tracer = GetLogInterface();
    ASSERT_TRUE(tracer);
    tracer->TraceWide(tracer, "coded#tag", WARNING, 0x0004, 0x0012, u"disk \u00E9tat");
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("coded|3:00040012:disk \xC3\xA9tat", seen[0]);
    RemoveChannel("coded");
}
