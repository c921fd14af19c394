#include "app/issue.h"

#include "support/app/app_test_util.h"

namespace {

using EnterpriseInstaller::Issue;

class OptionsIssuesConsumerTest : public apptest::DefaultChannelTest {};

TEST_F(OptionsIssuesConsumerTest, LogsTheTextAloneAndKeepsEveryIssueInOrder) {
    TolvInstaller::OptionsIssuesConsumer consumer;
    EXPECT_FALSE(consumer.HasIssues());
    const std::int32_t error = 4;
    consumer.Consume(Issue(error, 0x0310001A, u"first"));
    consumer.Consume(Issue(error, 0x0310001A, u"first"));
    consumer.Consume(Issue(error, 0x0310001A, u""));
    EXPECT_EQ(lines_, (std::vector<std::string>{"probe|The command-line options issue: first",
                                                "probe|The command-line options issue: first",
                                                "probe|The command-line options issue: "}));
    auto issues = consumer.GetIssues();
    ASSERT_EQ(issues.size(), 3u);
    EXPECT_EQ(issues[0].text, u"first");
    EXPECT_EQ(issues[1].text, u"first");
    EXPECT_EQ(issues[2].text, u"");
    EXPECT_EQ(issues[0].severity, 4);
    EXPECT_EQ(issues[0].code, 0x0310001Au);
}

TEST_F(OptionsIssuesConsumerTest, GetIssuesIsACopyAndClearEmpties) {
    TolvInstaller::OptionsIssuesConsumer consumer;
    const std::int32_t warning = 2;
    consumer.Consume(Issue(warning, 1, u"a"));
    auto earlier = consumer.GetIssues();
    consumer.Consume(Issue(warning, 1, u"b"));
    EXPECT_EQ(earlier.size(), 1u);
    consumer.Clear();
    EXPECT_FALSE(consumer.HasIssues());
    EXPECT_TRUE(consumer.GetIssues().empty());
    consumer.Clear();
    EXPECT_FALSE(consumer.HasIssues());
}

}  // namespace
