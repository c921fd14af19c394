#include <gtest/gtest.h>

#include "app/log_sinks.h"
#include "core/text.h"
#include "domain/inspection_operation.h"
#include "domain/memory_inspector_repository.h"
#include "domain_test_util.h"
#include "support/logging/logging_test_util.h"

namespace {

using EnterpriseInstaller::InspectionOperation;
using EnterpriseInstaller::Issue;
using Events = std::vector<std::string>;

// An inspector that reports its issues, then optionally throws, and
// records every call.
class ScriptedInspector : public EnterpriseInstaller::Inspector {
public:
    ScriptedInspector(std::string name, Events& events, std::vector<std::int32_t> severities,
                      bool fails = false)
        : name_(std::move(name)),
          events_(events),
          severities_(std::move(severities)),
          fails_(fails) {}
    void Inspect(InstSupp::Consumer<Issue>& consumer) override {
        events_.push_back("inspect " + name_);
        for (auto s : severities_) consumer.Consume(Issue(s, 0x03100001, u"found"));
        if (fails_) {
            throw Common::Error::ErrorWithText(
                Common::MakeErrorLocation("tests/domain", "ScriptedInspector", 1), 0x00627530,
                u"cannot tell");
        }
    }
    std::string GetName() override {
        events_.push_back("name " + name_);
        return name_;
    }

private:
    std::string name_;
    Events& events_;
    std::vector<std::int32_t> severities_;
    bool fails_;
};

class Recorder : public InstSupp::Consumer<Issue>, public EnterpriseInstaller::InspectionHandler {
public:
    explicit Recorder(Events& events) : events_(events) {}
    void Consume(const Issue& issue) override {
        events_.push_back("issue " + std::to_string(issue.severity));
    }
    void OnInspectionStarted(const std::string& n) override { events_.push_back("start " + n); }
    void OnInspectionFinished(const std::string& n) override { events_.push_back("end " + n); }
    void OnInspectionFailed(const std::string& n, const Common::Error& e) override {
        events_.push_back("failed " + n + " " + Core::ConvertToUtf8(e.GetText()));
    }

private:
    Events& events_;
};

class InspectionTest : public testing::Test {
protected:
    std::shared_ptr<ScriptedInspector> Make(const char* name, std::vector<std::int32_t> s,
                                            bool fails = false) {
        return std::make_shared<ScriptedInspector>(name, events_, std::move(s), fails);
    }
    Events events_;
    Recorder recorder_{events_};
};

TEST_F(InspectionTest, NoEntriesReportNothing) {
    InspectionOperation(true, &recorder_).Run(recorder_);
    EXPECT_TRUE(events_.empty());
}

TEST_F(InspectionTest, AFalseConditionAsksOnlyTheName) {
    InspectionOperation op(false, &recorder_);
    op.Add(std::make_shared<InstSupp::StaticCondition>(false), Make("A", {4}));
    op.Add(Make("B", {}));
    op.Run(recorder_);
    EXPECT_EQ(events_, (Events{"name A", "name B", "start B", "inspect B", "end B"}));
}

TEST_F(InspectionTest, StopOnBlockingEndsAfterTheInspectorsOwnIssues) {
    InspectionOperation op(true, &recorder_);
    op.Add(Make("Warn", {2}));
    op.Add(Make("Block", {4, 2}));
    op.Add(Make("Never", {}));
    op.Run(recorder_);
    EXPECT_EQ(events_, (Events{"name Warn", "start Warn", "inspect Warn", "issue 2", "end Warn",
                               "name Block", "start Block", "inspect Block", "issue 4", "issue 2",
                               "end Block"}));
}

TEST_F(InspectionTest, WithoutStopEveryInspectorRuns) {
    InspectionOperation op(false, nullptr);
    op.Add(Make("Block", {4}));
    op.Add(Make("Next", {2}));
    op.Run(recorder_);
    EXPECT_EQ(events_, (Events{"name Block", "inspect Block", "issue 4", "name Next",
                               "inspect Next", "issue 2"}));
}

TEST_F(InspectionTest, AFailureGoesToTheHandlerAndABlockingIssueBeforeItStillStops) {
    InspectionOperation op(true, &recorder_);
    op.Add(Make("Fails", {}, true));
    op.Add(Make("BlocksThenFails", {4}, true));
    op.Add(Make("Never", {}));
    op.Run(recorder_);
    EXPECT_EQ(events_,
              (Events{"name Fails", "start Fails", "inspect Fails", "failed Fails cannot tell",
                      "name BlocksThenFails", "start BlocksThenFails", "inspect BlocksThenFails",
                      "issue 4", "failed BlocksThenFails cannot tell"}));
}

class LoggedInspectionTest : public logtest::LoggingTest {
protected:
    void SetUp() override {
        logtest::LoggingTest::SetUp();
        ASSERT_EQ(logtest::TuneProbe("probe", probe_), 0u);
        ASSERT_EQ(Logging::SetDefaultChannel("probe"), 0u);
    }
    std::vector<std::string> lines_;
    logtest::Probe probe_{"probe", &lines_};
};

TEST_F(LoggedInspectionTest, TheLogHandlerNamesEachInspector) {
    Events events;
    Recorder consumer(events);
    TolvInstaller::LogInspectionHandler handler;
    InspectionOperation op(false, &handler);
    op.Add(std::make_shared<ScriptedInspector>("AdminPermissionsInspector", events,
                                               std::vector<std::int32_t>{}));
    op.Run(consumer);
    EXPECT_EQ(lines_, (std::vector<std::string>{"probe|inspector: 'AdminPermissionsInspector'."}));
}

TEST(MemoryInspectorRepository, KeepsTheFirstAndNamesAMissingId) {
    Events events;
    auto first = std::make_shared<ScriptedInspector>("First", events, std::vector<std::int32_t>{});
    auto second =
        std::make_shared<ScriptedInspector>("Second", events, std::vector<std::int32_t>{});
    EnterpriseInstaller::MemoryInspectorRepository repository;
    repository.Add(u"check", first);
    repository.Add(u"check", second);
    EXPECT_EQ(repository.GetById(u"check"), first);
    EXPECT_TRUE(repository.Contains(u"check"));
    EXPECT_FALSE(repository.Contains(u"Check"));
    EXPECT_EQ(domaintest::ErrorText([&] { repository.GetById(u"Check"); }),
              u"An inspector with ID 'Check' is not found in the repository.");
    EXPECT_EQ(domaintest::ErrorText([&] { repository.Add(u"null", nullptr); }),
              u"An internal error.");
    EXPECT_FALSE(repository.Contains(u"null"));
}

}  // namespace
