#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/options_processor.h"
#include "cloud/vumo_management.h"
#include "domain/component_expert.h"
#include "domain/memory_specification.h"
#include "domain/specification_unit_impl.h"
#include "edition/msp_ports_inspector.h"
#include "edition/resolve_fss_onbording_auto_start_operation.h"
#include "logic/installer_logic_base.h"
#include "support/app/app_test_util.h"
#include "support/flow/flow_test_util.h"

namespace {

using EnterpriseInstaller::Issue;

class FixedModeExpert : public EnterpriseInstaller::ComponentExpert {
public:
    explicit FixedModeExpert(std::uint32_t mode) : mode_(mode) {}
    std::uint32_t GetInstallationState(
        const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>&) override {
        return 0;
    }
    std::uint32_t GetUpgradeState(
        const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>&) override {
        return 0;
    }
    std::uint32_t GetInstallationMode(
        const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>&) override {
        return mode_;
    }

private:
    std::uint32_t mode_;
};

class Issues : public InstSupp::Consumer<Issue> {
public:
    void Consume(const Issue& issue) override { list.push_back(issue); }
    std::vector<Issue> list;
};

std::shared_ptr<EnterpriseInstaller::Specification> SpecificationWith(
    const std::vector<std::u16string>& ids) {
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    for (const auto& id : ids) {
        auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
        unit->SetProperty("id", id);
        specification->Add(unit);
    }
    return specification;
}

std::vector<Issue> Inspect(const std::vector<std::u16string>& units, std::uint32_t mode,
                           const std::vector<std::string>& unavailable) {
    auto specification = SpecificationWith(units);
    auto expert = std::make_shared<FixedModeExpert>(mode);
    auto vumo = std::make_shared<TolvInstaller::VumoManagementImpl>(specification, expert);
    vumo->SetUnavailableHosts(unavailable);
    TolvInstaller::MspPortsInspector inspector(vumo, specification, expert);
    EXPECT_EQ(inspector.GetName(), "MspPortsInspector");
    Issues issues;
    inspector.Inspect(issues);
    return issues.list;
}

TEST(MspPortsInspector, ListsEachUnreachableEndpointOnItsOwnLineInRecordedOrder) {
    const auto issues =
        Inspect({u"agentCore"}, 2,
                {"h1.example:443 (ws)", "h2.example:55556 (agent)", "h1.example:7770 (wss)"});
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].severity, 2);
    EXPECT_EQ(issues[0].code, 0x03100009u);
    EXPECT_EQ(issues[0].text,
              u"Outgoing connections are not available for the following ports:\n"
              u"h1.example:443 (ws)\nh2.example:55556 (agent)\nh1.example:7770 (wss)");
}

TEST(MspPortsInspector, StaysSilentUnlessAgentCoreIsPresentAfterTheRunWithEndpointsRecorded) {
    struct Case {
        std::vector<std::u16string> units;
        std::uint32_t mode;
        std::vector<std::string> unavailable;
    } cases[] = {
        {{u"agentCore"}, 0, {"h:443 (ws)"}},
        {{u"agentCore"}, 1, {"h:443 (ws)"}},
        {{u"mmsAgent"}, 2, {"h:443 (ws)"}},
        // Before the registration check has run nothing is recorded.
        {{u"agentCore"}, 2, {}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(Inspect(c.units, c.mode, c.unavailable).empty()) << c.mode;
}

class Logic : public TolvInstaller::InstallerLogicBase {
protected:
    void OnMstServicesSetUp() override {}
    void OnInstallationServicesSetUp() override {}
};

class FssOnboarding : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(probe_.Attach()); }
    void TearDown() override { probe_.Detach(); }

    // Runs the operation on a logic whose command line is `commandLine`;
    // the unit's setting is "preset" beforehand.
    std::shared_ptr<EnterpriseInstaller::Specification> Run(const std::u16string& commandLine,
                                                            bool withUnit = true) {
        auto specification = SpecificationWith(
            withUnit ? std::vector<std::u16string>{u"zarurOroZor"} : std::vector<std::u16string>{});
        if (withUnit)
            specification->Find(u"zarurOroZor")
                ->SetProperty("settings.onboardingAutoStart", u"preset");
        auto logic = std::make_shared<Logic>();
        logic->SetSpecification(specification);
        auto options = std::make_shared<TolvInstaller::OptionsProcessor>(commandLine);
        options->Add(apptest::Provider({apptest::Option("quiet", false),
                                        apptest::Option("fss-onboarding-auto-start", false)}));
        logic->SetOptionsProcessor(options);
        TolvInstaller::ResolveFssOnbordingAutoStartOperation operation(logic);
        EXPECT_EQ(operation.GetName(), "ResolveFssOnbordingAutoStartOperation");
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        operation.Execute(handler);
        return logic->GetSpecification();
    }

    flowtest::LogProbe probe_;
};

TEST_F(FssOnboarding, DefaultDependsOnTheFrontEndAndTheOptionWins) {
    struct Case {
        const char16_t* commandLine;
        const char16_t* setting;
        const char* line;
    } cases[] = {
        {u"", u"1", "fss onboarding auto start: '1'."},
        {u"--quiet", u"0", "fss onboarding auto start: '0'."},
        {u"--fss-onboarding-auto-start", u"preset",
         "The option is specified in the command line. Skipped."},
        {u"--quiet --fss-onboarding-auto-start", u"preset",
         "The option is specified in the command line. Skipped."},
    };
    for (const auto& c : cases) {
        probe_.Detach();
        ASSERT_TRUE(probe_.Attach());
        const auto specification = Run(c.commandLine);
        EXPECT_EQ(specification->Find(u"zarurOroZor")->GetProperty("settings.onboardingAutoStart"),
                  c.setting);
        EXPECT_TRUE(probe_.Has(c.line)) << c.line;
    }
}

TEST_F(FssOnboarding, LeavesASpecificationWithoutTheFileSyncUnitAlone) {
    Run(u"", false);
    EXPECT_TRUE(probe_.Lines().empty());
}

}  // namespace
