#include "app/log_sinks.h"

#include "core/error.h"
#include "support/app/app_test_util.h"

namespace {

using EnterpriseInstaller::Issue;

class LogSinksTest : public apptest::DefaultChannelTest {};

TEST_F(LogSinksTest, IssuesAreLoggedWithSeverityAndCodeAndSelectedByMask) {
    TolvInstaller::LogIssuesConsumer consumer;
    const std::int32_t info = 1, warning = 2, error = 4;
    consumer.Consume(Issue(error, 0x0310001A, u"T"));
    consumer.Consume(Issue(info, 7, u"note"));
    consumer.Consume(Issue(warning, 8, u"careful"));
    EXPECT_EQ(lines_, (std::vector<std::string>{"probe|The issue: (4, 51380250) T",
                                                "probe|The issue: (1, 7) note",
                                                "probe|The issue: (2, 8) careful"}));
    auto selected = consumer.GetIssues(6);
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[0].text, u"T");
    EXPECT_EQ(selected[1].text, u"careful");
    EXPECT_EQ(consumer.FormatIssues(7), u"- T\n- note\n- careful\n");
    EXPECT_EQ(consumer.FormatIssues(0), u"");
}

TEST_F(LogSinksTest, InspectionHandlerAndTracer) {
    TolvInstaller::LogInspectionHandler handler;
    handler.OnInspectionStarted("SqlInspector");
    handler.OnInspectionFinished("SqlInspector");
    Common::Error failure = Common::Error::ErrorWithText(Common::ErrorLocation{1, "f", "fn", 3},
                                                         0x00627530, u"went wrong");
    handler.OnInspectionFailed("SqlInspector", failure);
    TolvInstaller::BootstrapperTracer tracer;
    tracer.Trace(u"");
    tracer.Trace(u"progress \u00e9");
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_EQ(lines_[0], "probe|inspector: 'SqlInspector'.");
    EXPECT_EQ(lines_[1], "probe|" + failure.ToUtf8String());
    EXPECT_EQ(lines_[2], "probe|progress \u00e9");
}

}  // namespace
