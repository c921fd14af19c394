// The ".config" files: what each element and attribute makes of a channel,
// malformed files that apply nothing, the folder search and the request
// that reads them at a dispatch. Every fixture is also checked by xmllint,
// so that "well-formed" and "malformed" mean what an independent parser
// says.
#include "logging/config_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/check_result.h"
#include "support/logging/logging_test_util.h"

using namespace Logging;
using logtest::Probe;

namespace {

// True when xmllint accepts the text.
bool XmllintAccepts(const std::string& text) {
    char path[] = "/tmp/logcfgXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    std::string command = std::string("xmllint --noout ") + path + " 2>/dev/null";
    int rc = written ? std::system(command.c_str()) : -1;
    unlink(path);
    return rc == 0;
}

std::string Logging_(const std::string& body) {
    return "<config><logging>" + body + "</logging></config>";
}

class ConfigFilesTest : public logtest::LoggingTest {
protected:
    std::vector<std::string> trace;
    Probe probe{"T", &trace};

    void SetUp() override {
        LoggingTest::SetUp();
        logtest::MakeFolder("C:\\cfg");
        ASSERT_EQ(0u, logtest::TuneProbe(kTraceChannel, probe));
    }
    void TearDown() override {
        RemoveChannel(kTraceChannel);
        LoggingTest::TearDown();
    }
    // Writes the fixture (checked by xmllint as `wellFormed`) and reads it.
    [[nodiscard]] ::testing::AssertionResult Apply(const std::string& text,
                                                   bool wellFormed = true) {
        EXPECT_EQ(wellFormed, XmllintAccepts(text)) << text;
        CHECK_OK(logtest::WriteMachineFile("C:\\cfg\\test.config", text));
        ReadConfigFile("C:\\cfg\\test.config");
        return ::testing::AssertionSuccess();
    }
    std::unique_ptr<ChannelConfig> Config(const char* name) {
        ChannelConfig* config = nullptr;
        EXPECT_EQ(0u, Manager().CopyChannelConfig(name, &config)) << name;
        return std::unique_ptr<ChannelConfig>(config);
    }
    bool Traced(const std::string& text) const {
        for (const std::string& line : trace)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST_F(ConfigFilesTest, FileChannelFromAttributes) {
    ASSERT_TRUE(Apply(Logging_(
        "<channel id=\"main\" type=\"file\" file=\"main.log\" maxsize=\"2048\" level=\"warn\"/>")));
    auto config = Config("main");
    ASSERT_EQ(TYPE_FILE, config->GetType());
    auto& file = static_cast<FileConfig&>(*config);
    EXPECT_EQ("main.log", file.file);
    EXPECT_EQ(2048u, file.maxSize);
    EXPECT_EQ(WARNING, file.level);
    EXPECT_TRUE(file.append);
}

TEST_F(ConfigFilesTest, MalformedFilesApplyNothing) {
    const char* cases[] = {
        "<config><logging><channel id=\"a\" type=\"null\"/></logging>",
        "<config><logging><channel id=\"a\" type=\"null\"></logging></config>",
        "<config><logging><channel id=\"a\" type=null/></logging></config>",
        "",
    };
    for (const char* text : cases) {
        trace.clear();
        ASSERT_TRUE(Apply(text, false));
        EXPECT_FALSE(Manager().ChannelExists("a", false)) << text;
        EXPECT_TRUE(Traced("XML parser error. Line ")) << text;
    }
    trace.clear();
    ReadConfigFile("C:\\cfg\\missing.config");
    EXPECT_TRUE(Traced("XML parser error. Line "));
}

TEST_F(ConfigFilesTest, OnlyChildrenOfTheSearchPathAreRead) {
    ASSERT_TRUE(Apply("<other><logging><channel id=\"a\" type=\"null\"/></logging></other>"));
    EXPECT_FALSE(Manager().ChannelExists("a", false));
    ASSERT_TRUE(
        Apply("<config><x><logging><channel id=\"a\" type=\"null\"/></logging></x></config>"));
    EXPECT_FALSE(Manager().ChannelExists("a", false));
    ASSERT_TRUE(Apply("<" + GetProcessName() +
                      "><logging><channel id=\"b\" type=\"null\"/></logging></" + GetProcessName() +
                      ">"));
    EXPECT_TRUE(Manager().ChannelExists("b", false));
    ASSERT_TRUE(Apply(Logging_("<channel type=\"null\"/><channel id=\"c\"/><unknown id=\"d\"/>")));
    std::vector<std::string> names;
    Manager().ListChannels(names);
    EXPECT_EQ((std::vector<std::string>{"b", kTraceChannel}), names);
}

TEST_F(ConfigFilesTest, CompressAndOnedayDefaults) {
    const struct {
        const char* compress;
        DWORD value;
    } cases[] = {{"YES", 1}, {"true", 1}, {"1", 1}, {"old", 2}, {"OLD", 2}, {"2", 0}};
    for (const auto& c : cases) {
        std::string text =
            std::string("<channel type=\"logscope\" compress=\"") + c.compress + "\"/>";
        xml_parser::memory_input input(text.data(), text.size());
        xml_parser::document doc;
        int line = 0, column = 0;
        ASSERT_TRUE(xml_parser::ParseDocument(doc, input, line, column));
        std::unique_ptr<ChannelConfig> config(ReadChannelConfig(*doc.Root()));
        ASSERT_TRUE(config);
        ASSERT_EQ(TYPE_LOGSCOPE, config->GetType());
        auto& scope = static_cast<LogScopeConfig&>(*config);
        EXPECT_EQ(c.value, scope.compress) << c.compress;
        EXPECT_EQ(0x100000u, scope.maxSize);
        EXPECT_EQ(10u, scope.maxFiles);
        EXPECT_EQ("log", scope.extension);
    }
    for (const char* type : {"file", "sharedfile"}) {
        ASSERT_TRUE(Apply(Logging_(std::string("<channel id=\"o\" type=\"") + type +
                                   "\" file=\"o.log\" oneday=\"true\"/>")));
        auto config = Config("o");
        DWORD maxSize = config->GetType() == TYPE_FILE
                            ? static_cast<FileConfig&>(*config).maxSize
                            : static_cast<SharedFileConfig&>(*config).maxSize;
        EXPECT_EQ(0xFFFFFFFFu, maxSize) << type;
    }
}

TEST_F(ConfigFilesTest, FlagWordsSwitchesAndBools) {
    const struct {
        const char* attributes;
        DWORD flags;
        bool enabled;
    } cases[] = {
        {"flags=\"timestamp pid\" tid=\"true\"", OF_TIMESTAMP | OF_PID | OF_TID, true},
        {"flags=\"timestamp\" stderr=\"false\"", OF_TIMESTAMP | OF_NOSTDERR, true},
        {"flags=\"timestamp 0x200000\" stderr=\"true\"", OF_TIMESTAMP, true},
        {"flags=\"pid\" enabled=\"2\"", OF_PID, true},
        {"flags=\"pid\" enabled=\"abc\"", OF_PID, false},
        {"flags=\"pid\" enabled=\"TRUE\"", OF_PID, false},
        {"flags=\"pid\" timestamp=\"0\" nolf=\"1\"", OF_PID | OF_NOLF, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Apply(
            Logging_(std::string("<channel id=\"n\" type=\"console\" ") + c.attributes + "/>")));
        auto config = Config("n");
        EXPECT_EQ(c.flags, config->flags) << c.attributes;
        EXPECT_EQ(c.enabled, config->enabled) << c.attributes;
    }
    trace.clear();
    ASSERT_TRUE(Apply(
        Logging_("<channel id=\"n\" type=\"console\" flags=\"pid bogus\" level=\"Warning\"/>")));
    EXPECT_EQ(OF_PID, Config("n")->flags);
    EXPECT_EQ(INFORMATION, Config("n")->level);
    EXPECT_TRUE(Traced("GetFlags: invalid flag value: bogus"));
    EXPECT_TRUE(Traced("GetEventLevel: invalid event level value: Warning"));
}

TEST_F(ConfigFilesTest, LevelsLinksRedirectionsDefaultAndProperties) {
    ASSERT_TRUE(
        Apply(Logging_("<channel id=\"a\" type=\"file\" file=\"a.log\">"
                       "<property name=\"maxSize\" type=\"dword\">4096</property>"
                       "<property name=\"note\" type=\"dword\">abc</property>"
                       "<property name=\"x\" type=\"float\">1</property>"
                       "</channel>"
                       "<channel id=\"b\" type=\"null\"/><channel id=\"c\" type=\"null\"/>"
                       "<setlevel id=\"b\" level=\"error\"/><link id=\"b\" to=\"a\"/>"
                       "<redirect id=\"c\" to=\"a\"/><default id=\"a\"/>")));
    DWORD maxSize = 0;
    EXPECT_EQ(0u, Manager().GetDWordProperty("a", "maxSize", maxSize));
    EXPECT_EQ(4096u, maxSize);
    EXPECT_TRUE(Traced("PropReader: unsupported property type: float"));
    EXPECT_EQ(ERROR_TRACE, Config("b")->level);
    std::vector<std::string> links;
    Manager().GetLinks(links, "a");
    EXPECT_EQ(std::vector<std::string>{"b"}, links);
    std::string redirect, defaultName;
    Manager().GetRedirect(redirect, "c");
    Manager().GetDefaultChannel(defaultName);
    EXPECT_EQ("a", redirect);
    EXPECT_EQ("a", defaultName);
}

TEST_F(ConfigFilesTest, FolderSearchAndModes) {
    logtest::MakeFolder("C:\\cfg\\dir");
    logtest::MakeFolder("C:\\cfg\\dir\\sub.config");
    std::string own = GetProcessName() + ".config";
    ASSERT_TRUE(logtest::WriteMachineFile("C:\\cfg\\dir\\" + own,
                                          Logging_("<channel id=\"own\" type=\"null\"/>")));
    ASSERT_TRUE(logtest::WriteMachineFile("C:\\cfg\\dir\\other.config",
                                          Logging_("<channel id=\"other\" type=\"null\"/>")));
    ASSERT_TRUE(logtest::WriteMachineFile("C:\\cfg\\dir\\other.xml",
                                          Logging_("<channel id=\"xml\" type=\"null\"/>")));

    ParseConfigurationFiles("C:\\cfg\\dir", "", 1);
    EXPECT_TRUE(Manager().ChannelExists("own", false));
    EXPECT_FALSE(Manager().ChannelExists("other", false));
    EXPECT_TRUE(Traced("Skip C:\\cfg\\dir\\other.config"));
    EXPECT_TRUE(Traced("Parsing configuration files: C:\\cfg\\dir\\*.config"));

    ParseConfigurationFiles("C:\\cfg\\dir\\", "", 2);
    EXPECT_TRUE(Manager().ChannelExists("other", false));
    EXPECT_FALSE(Manager().ChannelExists("xml", false));

    ParseConfigurationFiles("C:\\cfg\\dir", "other.xml", 3);
    EXPECT_TRUE(Manager().ChannelExists("xml", false));
}

TEST_F(ConfigFilesTest, RequestReadsFilesThenTheVariable) {
    logtest::MakeFolder("C:\\cfg\\req");
    ASSERT_TRUE(logtest::WriteMachineFile(
        "C:\\cfg\\req\\a.config", Logging_("<channel id=\"main\" type=\"null\" level=\"warn\"/>")));
    setenv("LOGGING_POST_INIT_CMD", "level main error", 1);
    Manager().RequestConfiguration(2, "C:\\cfg\\req", "");
    WriteFormat("null", INFORMATION, "dispatch");
    unsetenv("LOGGING_POST_INIT_CMD");
    EXPECT_EQ(ERROR_TRACE, Config("main")->level);
}
