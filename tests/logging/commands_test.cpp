// The text commands: parsing of the command line, the replies, the edits
// they make through the manager, the environment variables and the reply
// sink's framing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/logging/logging_test_util.h"

using namespace Logging;
using logtest::Probe;

namespace {

class CommandsTest : public logtest::LoggingTest {
protected:
    std::string Run(const std::string& line) {
        std::string reply;
        Manager().ExecuteCommand(nullptr, reply, line);
        return reply;
    }
    std::unique_ptr<ChannelConfig> Config(const char* name) {
        ChannelConfig* config = nullptr;
        EXPECT_EQ(0u, Manager().CopyChannelConfig(name, &config));
        return std::unique_ptr<ChannelConfig>(config);
    }
    void TearDown() override {
        unsetenv("LOGGING_POST_INIT_CMD");
        LoggingTest::TearDown();
    }
};

// Keeps every write; fails the write numbered `failAt` (from 0).
struct RecordingSink : LoggingManager::ReplySink {
    std::vector<std::string> writes;
    std::vector<DWORD> timeouts;
    int failAt = -1;
    bool Write(const void* data, std::size_t length, DWORD timeoutMs) override {
        if (static_cast<int>(writes.size()) == failAt) return false;
        writes.emplace_back(static_cast<const char*>(data), length);
        timeouts.push_back(timeoutMs);
        return true;
    }
};

}  // namespace

TEST_F(CommandsTest, ErrorRepliesOfMalformedCommands) {
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"bogus console", "Error: unsupported command"},
        {"", "Error: unsupported command"},
        {"level", "Error: invalid parameters"},
        {"link console", "Error: invalid parameters"},
        {"default a b", "Error: invalid parameters"},
        {"trace 1 1 1", "Error: invalid parameters"},
        {"trace 7 1", "Error: tracepoint with specified id is not registered"},
        {"trace", "Error: tracepoint with specified id is not registered"},
        {"config nosuch",
         "Error: unable to retrieve channel config: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
        {"level console loud", "Error: invalid level identifier"},
        {"tune x file append=1", "Error: invalid file name"},
        {"tune x filefolder prefix=a", "Error: invalid file name"},
        {"tune x gate", "Error: unable to tune channel: LOGGING_RC_INVALID_PARAM"},
        {"tune a#b console", "Error: unable to tune channel: LOGGING_RC_INVALID_PARAM"},
        {"default nosuch",
         "Error: unable to set default channel: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
    };
    ASSERT_EQ("ok", Run("tune console console"));
    for (const auto& c : cases) EXPECT_EQ(c.reply, Run(c.line)) << c.line;
}

TEST_F(CommandsTest, CommandWordIsCaseFreeChannelWordIsNot) {
    ASSERT_EQ("ok", Run("tune console console"));
    EXPECT_EQ(0u, std::string(Run("Config console")).find("name=console,type=console,"));
    EXPECT_EQ("Error: unable to retrieve channel config: LOGGING_RC_CHANNEL_DOES_NOT_EXIST",
              Run("config CONSOLE"));
}

TEST_F(CommandsTest, FlagsReplaceAllOrNothing) {
    ASSERT_EQ("ok", Run("tune console console"));
    DWORD before = Config("console")->flags;
    EXPECT_EQ("Error: invalid flag: bogus", Run("flags console 0x10 bogus"));
    EXPECT_EQ(before, Config("console")->flags);
    EXPECT_EQ("ok", Run("flags console 0x10 nolf"));
    EXPECT_EQ(OF_TIMESTAMP | OF_NOLF, Config("console")->flags);
    EXPECT_EQ("flags=" + OutputFlagsToString(OF_TIMESTAMP | OF_NOLF), Run("flags console"));
}

TEST_F(CommandsTest, LevelWordsAndDefaultWord) {
    ASSERT_EQ("ok", Run("tune console console"));
    ASSERT_EQ("ok", Run("default console"));
    const struct {
        const char* word;
        DWORD level;
    } cases[] = {{"debug", 1}, {"DEBUG_TRACE", 1}, {"info", 2},   {"Warning", 3},
                 {"error", 4}, {"critical", 5},    {"blocked", 6}};
    for (const auto& c : cases) {
        EXPECT_EQ("ok", Run(std::string("level <default> ") + c.word)) << c.word;
        EXPECT_EQ(c.level, Config("console")->level) << c.word;
    }
    EXPECT_EQ("BLOCKED", Run("level console"));
    EXPECT_EQ("name=console", Run("default"));
}

TEST_F(CommandsTest, EnableDisableKeepTheRestOfTheConfiguration) {
    ASSERT_EQ("ok", Run("tune console console"));
    ASSERT_EQ("ok", Run("level console warn"));
    EXPECT_EQ("ok", Run("disable console"));
    EXPECT_FALSE(Config("console")->enabled);
    EXPECT_EQ(WARNING, Config("console")->level);
    EXPECT_EQ("ok", Run("enable console"));
    EXPECT_TRUE(Config("console")->enabled);
}

TEST_F(CommandsTest, TuneBuildsTypedConfigurations) {
    EXPECT_EQ("ok", Run("tune app file file=app.log,append=no,maxSize=4096,bare"));
    auto file = Config("app");
    ASSERT_EQ(TYPE_FILE, file->GetType());
    auto& f = static_cast<FileConfig&>(*file);
    EXPECT_EQ("app.log", f.file);
    EXPECT_FALSE(f.append);
    EXPECT_EQ(4096u, f.maxSize);

    EXPECT_EQ("ok", Run("tune shared sharedfile file=s.log,timeout=10"));
    auto shared = Config("shared");
    auto& s = static_cast<SharedFileConfig&>(*shared);
    EXPECT_EQ(10u, s.timeout);
    EXPECT_EQ(0x2000000u, s.maxSize);
}

TEST_F(CommandsTest, ListStatAndConfigReplies) {
    ASSERT_EQ("ok", Run("tune a console"));
    ASSERT_EQ("ok", Run("tune b null"));
    ASSERT_EQ("ok", Run("default a"));
    EXPECT_EQ(
        "name=a,type=console,enabled=1,level=INFORMATION,default=1;"
        "name=b,type=null,enabled=1,level=INFORMATION,default=0",
        Run("list"));
    ASSERT_EQ("ok", Run("link b a"));
    std::string config = Run("config a");
    EXPECT_NE(std::string::npos, config.find(",redirect=<not redirected>,links=b")) << config;
    EXPECT_EQ(';', config.back());
    EXPECT_EQ("Error: unable to set redirection: LOGGING_RC_ENDLESS_LOOP",
              Run("redirect b <default>"));
    ASSERT_EQ("ok", Run("tune c null"));
    ASSERT_EQ("ok", Run("redirect c <default>"));
    EXPECT_NE(std::string::npos, Run("config c").find("redirect=a,links=<no links>"));
    ASSERT_EQ("ok", Run("redirect c <self>"));
    EXPECT_NE(std::string::npos, Run("config c").find("redirect=<not redirected>"));

    RemoveChannel(AllChannels());
    WriteFormat("nowhere", INFORMATION, "x");
    ASSERT_EQ("ok", Run("tune a null"));
    WriteFormat("a", INFORMATION, "x");
    std::string stat = Run("stat");
    EXPECT_NE(std::string::npos, stat.find("name=a,count=1,exists=1,usageCount=1")) << stat;
    EXPECT_NE(std::string::npos, stat.find("name=nowhere,count=1,exists=0,usageCount=0")) << stat;
}

TEST_F(CommandsTest, PropertyValueIsTheRestOfTheLine) {
    ASSERT_EQ("ok", Run("tune app file file=app.log"));
    EXPECT_EQ("Error: unable to set property: LOGGING_RC_PROPERTY_TYPE_MISMATCH",
              Run("prop app maxSize=4096 more"));
    EXPECT_EQ("ok", Run("prop app maxSize=4096"));
    EXPECT_EQ("maxSize=4096", Run("prop app maxSize"));
    EXPECT_EQ("ok", Run("prop app note=12"));
    EXPECT_EQ("props=1,note=12", Run("prop app note"));
    EXPECT_NE(std::string::npos, Run("config app").find(",props=1,note=12;"));
}

TEST_F(CommandsTest, TracePointsAreListedAndSwitched) {
    LoggingManager::TracePoint point;
    point.id = 12;
    point.function = "F";
    point.file = "f.cpp";
    point.line = 7;
    Manager().AddTracePoint(point);
    EXPECT_EQ("name=12,count=0,enabled=0,function=F,file=f.cpp,line=7", Run("trace 12"));
    EXPECT_EQ("ok", Run("trace 12 1"));
    EXPECT_TRUE(Manager().GetTracePoints().back().enabled);
    EXPECT_EQ("Error: tracepoint with specified id is not registered", Run("trace 13"));
}

TEST_F(CommandsTest, SinkGetsMarkerLengthAndText) {
    RecordingSink sink;
    std::string reply;
    EXPECT_TRUE(Manager().ExecuteCommand(&sink, reply, "nothing"));
    ASSERT_EQ(3u, sink.writes.size());
    EXPECT_EQ("Log-mcsg", sink.writes[0]);
    std::string text = "Error: unsupported command";
    EXPECT_EQ(std::string("\x1b\0\0\0", 4), sink.writes[1]);
    EXPECT_EQ(text + std::string(1, '\0'), sink.writes[2]);
    EXPECT_EQ(std::vector<DWORD>(3, 3000), sink.timeouts);

    RecordingSink failing;
    failing.failAt = 1;
    EXPECT_FALSE(Manager().ExecuteCommand(&failing, reply, "nothing"));
    EXPECT_EQ(1u, failing.writes.size());
}

TEST_F(CommandsTest, PostInitCommandsRunAtTheFirstDispatchAfterARequest) {
    setenv("LOGGING_POST_INIT_CMD",
           "tune app sharedfile file=app.log,timeout=5;;level app warn;flags console 0x10 bogus",
           1);
    std::vector<std::string> trace;
    Probe probe("T", &trace);
    ASSERT_EQ(0u, logtest::TuneProbe(kTraceChannel, probe));
    ASSERT_EQ(0u, Manager().TuneChannel("console", ConsoleConfig()));
    DWORD flags = Config("console")->flags;

    WriteFormat("console", INFORMATION, "before");
    EXPECT_FALSE(Manager().ChannelExists("app", false));  // nothing requested yet

    Manager().RequestConfiguration(2, "", "");
    WriteFormat(kTraceChannel, INFORMATION, "self-trace writes leave the request pending");
    EXPECT_FALSE(Manager().ChannelExists("app", false));
    WriteFormat("console", INFORMATION, "runs the request");
    auto app = Config("app");
    ASSERT_EQ(TYPE_SHAREDFILE, app->GetType());
    auto& shared = static_cast<SharedFileConfig&>(*app);
    EXPECT_EQ("app.log", shared.file);
    EXPECT_EQ(5u, shared.timeout);
    EXPECT_EQ(WARNING, shared.level);
    EXPECT_EQ(flags, Config("console")->flags);
    bool reported = false;
    for (const std::string& line : trace)
        reported |= line.find("Error: invalid flag: bogus") != std::string::npos;
    EXPECT_TRUE(reported);

    // The request is used up: changing the variable changes nothing more.
    setenv("LOGGING_POST_INIT_CMD", "level app error", 1);
    WriteFormat("console", INFORMATION, "again");
    EXPECT_EQ(WARNING, Config("app")->level);
    RemoveChannel(kTraceChannel);
}
