// The manager: routing through links and redirections, loops, removal,
// the default channel, patterns, statistics and high-level records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/logging/logging_test_util.h"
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

// A custom channel's tracer that counts its records, from any thread.
struct Counter {
    TracerIf Table;
    std::atomic<int> Count{0};

    Counter() {
        Table.AddRef = [](TracerIf*) {};
        Table.Release = [](TracerIf*) -> long { return 1; };
        Table.TraceWide = [](TracerIf* self, const char*, DWORD, WORD, WORD, const WCHAR*) {
            ++reinterpret_cast<Counter*>(self)->Count;
        };
        Table.TraceWideMsg = nullptr;
        Table.TraceError = nullptr;
    }
};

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
    Counter counter;
    CustomConfig config(&counter.Table);
    ASSERT_EQ(0u, Manager().TuneChannel("crit", config));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) WriteFormat("crit", CRITICAL_ERROR, "c%d", i);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(800, counter.Count.load());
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

// Each channel operation refuses the forms of a name it cannot take ("*",
// a pattern, or the default channel's empty name) before it touches a
// channel.
TEST_F(ManagerTest, OperationsRefuseNamesTheyCannotTake) {
    const char* all = AllChannels();
    std::string text;
    DWORD number = 0;
    ChannelConfig* copy = nullptr;
    _log_channel_config* plain = nullptr;
    NullConfig null;
    struct Case {
        const char* what;
        std::function<DWORD()> op;
    };
    const Case cases[] = {
        {"SetDefaultChannel *", [&] { return Manager().SetDefaultChannel(all); }},
        {"SetDefaultChannel null", [&] { return Manager().SetDefaultChannel(nullptr); }},
        {"SetDefaultChannel empty", [&] { return Manager().SetDefaultChannel(""); }},
        {"SetDefaultChannel pattern", [&] { return Manager().SetDefaultChannel("re:A"); }},
        {"TuneChannel *", [&] { return Manager().TuneChannel(all, null); }},
        {"TuneChannel pattern", [&] { return Manager().TuneChannel("re:A", null); }},
        {"RemoveChannel *", [&] { return Manager().RemoveChannel(all); }},
        {"SetLevel *", [&] { return Manager().SetLevel(all, 1); }},
        {"SetProperty *", [&] { return Manager().SetProperty(all, "maxSize", "1"); }},
        {"GetProperty pattern", [&] { return Manager().GetProperty("re:A", "file", text); }},
        {"GetDWordProperty *", [&] { return Manager().GetDWordProperty(all, "maxSize", number); }},
        {"ReadLog pattern", [&] { return Manager().ReadLog("re:A", 1, text, 0); }},
        {"CopyChannelConfig *", [&] { return Manager().CopyChannelConfig(all, &copy); }},
        {"GetChannelConfigStruct pattern",
         [&] { return Manager().GetChannelConfigStruct("re:A", &plain); }},
        {"LinkChannel * to B", [&] { return Manager().LinkChannel(all, "B"); }},
        {"LinkChannel A to pattern", [&] { return Manager().LinkChannel("A", "re:B"); }},
        {"UnlinkChannel A from *", [&] { return Manager().UnlinkChannel("A", all); }},
        {"RedirectChannel * to B", [&] { return Manager().RedirectChannel(all, "B"); }},
        {"RedirectChannel A to pattern", [&] { return Manager().RedirectChannel("A", "re:B"); }},
    };
    for (const Case& c : cases) EXPECT_EQ(LOGGING_RC_INVALID_PARAM, c.op()) << c.what;
    EXPECT_EQ(nullptr, copy);
    EXPECT_EQ(nullptr, plain);
    EXPECT_FALSE(CheckLevel(all, 1));
    EXPECT_FALSE(CheckLevel("re:A", 1));
    std::vector<std::string> channels;
    Manager().ListChannels(channels);
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), channels);
    Manager().GetDefaultChannel(text);
    EXPECT_EQ("debugger", text);
}

// A backend that throws while the manager routes a record to it (the
// manager holds the channel lock then) leaves the lock free: another
// thread then changes a channel under the write lock and writes.
TEST_F(ManagerTest, ABackendThatThrowsLeavesTheChannelLockFree) {
    struct Thrower {
        TracerIf Table;
    } thrower{{}};
    thrower.Table.AddRef = [](TracerIf*) {};
    thrower.Table.Release = [](TracerIf*) -> long { return 1; };
    thrower.Table.TraceWide = [](TracerIf*, const char*, DWORD, WORD, WORD, const WCHAR*) {
        throw std::runtime_error("backend failed");
    };
    CustomConfig config(&thrower.Table);
    config.level = DEBUG_TRACE;
    ASSERT_EQ(0u, Manager().TuneChannel("throws", config));
    // Ordinary records live on the stack, critical ones in a preallocated
    // slot; both paths let go of the lock.
    EXPECT_THROW(WriteFormat("throws", INFORMATION, "ordinary"), std::runtime_error);
    EXPECT_THROW(WriteFormat("throws", CRITICAL_ERROR, "critical"), std::runtime_error);

    std::promise<void> done;
    std::thread other([&] {
        EXPECT_EQ(0u, Manager().TuneChannel("other", NullConfig()));
        WriteFormat("A", CRITICAL_ERROR, "after");
        done.set_value();
    });
    // Only a bound on a deadlock: a lock left held would block the other
    // thread for ever, and the process must not hang.
    if (done.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "the channel lock was left held after an exception\n");
        std::abort();
    }
    other.join();
    EXPECT_EQ((std::vector<std::string>{Text("A", "after")}), seen);
    RemoveChannel("throws");
}

// Writers race with changes of the channels they write to: levels and
// properties change, and the predefined channel "null" is removed and made
// again on its next use, by whichever writer comes first. Every record
// passes the levels set, so each one arrives (run under ThreadSanitizer).
TEST_F(ManagerTest, WritersRaceChannelChangesAndPredefinedChannels) {
    Counter counter;
    CustomConfig config(&counter.Table);
    ASSERT_EQ(0u, Manager().TuneChannel("counted", config));
    constexpr int kWriters = 4, kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kRecords; ++i) {
                WriteFormat("counted", WARNING, "w%d", i);
                WriteFormat("null", WARNING, "n%d", i);
                // True unless the channel went again right after it was made.
                CheckLevel("debugger", WARNING);
            }
        });
    threads.emplace_back([this] {
        for (int i = 0; i < kRecords; ++i) {
            EXPECT_EQ(0u, Manager().SetLevel("counted", i % 2 ? DEBUG_TRACE : WARNING));
            EXPECT_EQ(0u, Manager().SetProperty("counted", "note", i % 2 ? "1" : "2"));
            RemoveChannel("null");
            RemoveChannel("debugger");
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(kWriters * kRecords, counter.Count.load());
    RemoveChannel("counted");
}

// A fan-out wider than the routing keeps inline (sixteen names) still
// reaches every channel, depth first and in link order.
TEST_F(ManagerTest, WideFanOutReachesEveryChannelInOrder) {
    std::vector<std::unique_ptr<Probe>> probes;
    std::vector<std::string> expected{Text("A", "wide")};
    for (int i = 0; i < 20; ++i) {
        std::string name = "L" + std::to_string(i);
        probes.push_back(std::make_unique<Probe>(name, &seen));
        ASSERT_EQ(0u, logtest::TuneProbe(name.c_str(), *probes.back()));
        ASSERT_EQ(0u, Manager().LinkChannel(name.c_str(), "A"));
        expected.push_back(Text(name, "wide"));
        if (i == 0) {
            // L0's own link comes before A's later links.
            ASSERT_EQ(0u, Manager().LinkChannel("B", "L0"));
            expected.push_back(Text("B", "wide"));
        }
    }
    WriteFormat("A", INFORMATION, "wide");
    EXPECT_EQ(expected, seen);
    for (const auto& p : probes) RemoveChannel(p->Name.c_str());
}
