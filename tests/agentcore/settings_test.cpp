// The home directory, path joining and the library's log.
#include <gtest/gtest.h>

#include "agentcore/library_settings.h"
#include "support/agentcore/agentcore_fixture.h"

namespace {

using namespace Pdx;

TEST(HomeDirectory, OverrideEnvironmentAndDefault) {
    Settings().SetHomeOverride({});
    const struct {
        const char* env;  // null: unset
        const char* home;
    } cases[] = {
        {"D:\\Agent\\", "D:\\Agent"},
        {"D:\\Agent", "D:\\Agent"},
        {"\\", "C:\\ProgramData\\Vudozud\\Agent"},
        {"", "C:\\ProgramData\\Vudozud\\Agent"},
        {nullptr, "C:\\ProgramData\\Vudozud\\Agent"},
    };
    for (const auto& c : cases) {
        if (c.env)
            setenv("PENDIX_HOME", c.env, 1);
        else
            unsetenv("PENDIX_HOME");
        EXPECT_EQ(GetHomeDirectory(), c.home) << (c.env ? c.env : "(unset)");
    }
    setenv("PENDIX_HOME", "D:\\Agent", 1);
    Settings().SetHomeOverride("E:\\Other\\");
    EXPECT_EQ(GetHomeDirectory(), "E:\\Other");
    Settings().SetHomeOverride({});
    unsetenv("PENDIX_HOME");
}

TEST(HomeDirectory, JoinPath) {
    EXPECT_EQ(JoinPath("", "var\\pendix\\reg.yml"), "var\\pendix\\reg.yml");
    EXPECT_EQ(JoinPath("C:\\A\\", "\\x"), "C:\\A\\x");
    EXPECT_EQ(JoinPath("C:\\ProgramData\\Vudozud\\Agent", "etc\\pendix.yaml"),
              "C:\\ProgramData\\Vudozud\\Agent\\etc\\pendix.yaml");
    EXPECT_EQ(JoinPath("C:\\A", ""), "C:\\A");
}

struct Counted {
    static int& Formatted() {
        static int n = 0;
        return n;
    }
};
std::ostream& operator<<(std::ostream& out, const Counted&) {
    ++Counted::Formatted();
    return out << "counted";
}

TEST(LibraryLog, LevelsAndPrefixes) {
    agentcore_test::LogCapture log(kLogError);
    Counted::Formatted() = 0;
    Log(kLogInfo, "not written ", Counted());
    EXPECT_EQ(Counted::Formatted(), 0);
    EXPECT_TRUE(log.Records().empty());
    Log(kLogError, "a", std::string("b"), 7u, " ", Counted());
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0], "level=err; message=ab7 counted");
    Settings().logLevel = kLogDebug;
    Log(kLogWarning, "w");
    Log(kLogDebug, "d");
    Log(-1, "never");
    ASSERT_EQ(log.Records().size(), 3u);
    EXPECT_EQ(log.Records()[1], "level=warn; message=w");
    EXPECT_EQ(log.Records()[2], "level=dbg; message=d");
}

TEST(LibraryLog, StandardOutputWithoutCallback) {
    Settings().logLevel = 0;
    ::testing::internal::CaptureStdout();
    Log(kLogError, "to stdout");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "level=err; message=to stdout\n");
}

}  // namespace
