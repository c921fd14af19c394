// Disabling the components whose checks block or whose files the installer
// does not carry.
#include "operations/plan_disabling.h"

#include <gtest/gtest.h>

#include "plan_test_util.h"
#include "support/operations/operations_test_util.h"

namespace {

using EnterpriseInstaller::Issue;
using TolvInstaller::DisableInaccessibleComponentsOperation;
using TolvInstaller::DisableUnreachableComponentsOperation;

// Reports its issues and counts its runs in the shared journal.
class ScriptedInspector : public EnterpriseInstaller::Inspector {
public:
    ScriptedInspector(std::string name, std::vector<Issue> issues, std::vector<std::string>* runs)
        : name_(std::move(name)), issues_(std::move(issues)), runs_(runs) {}
    void Inspect(InstSupp::Consumer<Issue>& consumer) override {
        runs_->push_back(name_);
        if (fail) throw EnterpriseInstaller::InternalError(Common::ErrorLocation{0, "", "", 0});
        for (const auto& i : issues_) consumer.Consume(i);
    }
    std::string GetName() override { return name_; }
    bool fail = false;

private:
    std::string name_;
    std::vector<Issue> issues_;
    std::vector<std::string>* runs_;
};

class DisablingTest : public plantest::PlanTest {
protected:
    void SetUp() override {
        PlanTest::SetUp();
        scripts_[u"HYPERV"] = {Issue(4, 0x03100032, u"Hyper-V is required."),
                               Issue(2, 0x03100099, u"A warning.")};
        scripts_[u"SQL"] = {Issue(4, 0x03100038, u"SQL Server is required.")};
        scripts_[u"NOTE"] = {Issue(1, 0x03100001, u"A note."), Issue(2, 0x03100002, u"Warn.")};
        scripts_[u"TWICE"] = {Issue(4, 1, u"First reason."), Issue(4, 2, u"Second reason.")};
    }
    void Run(std::string profile = "") {
        auto logic = MakeLogic(profile);
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        DisableInaccessibleComponentsOperation(
            logic,
            [this](TolvInstaller::InstallerLogicBase&,
                   const std::u16string& name) -> std::shared_ptr<EnterpriseInstaller::Inspector> {
                const auto found = scripts_.find(name);
                if (found == scripts_.end()) return nullptr;
                created_.push_back(winsys::PathToUtf8(name));
                auto inspector = std::make_shared<ScriptedInspector>(winsys::PathToUtf8(name),
                                                                     found->second, &runs_);
                inspector->fail = name == failing_;
                return inspector;
            })
            .Execute(handler);
    }
    std::u16string Reason(const std::u16string& id) const {
        const auto unit = specification_->Get(id);
        if (!unit->HasProperty("selection.disabled") ||
            unit->GetProperty("selection.disabled") != u"1")
            return u"<enabled>";
        return unit->GetProperty("selection.disabled.reason");
    }

    std::map<std::u16string, std::vector<Issue>> scripts_;
    std::vector<std::string> created_;
    std::vector<std::string> runs_;
    std::u16string failing_;
    optest::LogProbe log_;
};

TEST_F(DisablingTest, TheFirstBlockingCheckDisablesAndEndsTheChecks) {
    AddComponent(u"agentForHyperV", u"Agent", {{"selection.disabled.checks", u"HYPERV;SQL"}});
    Run();
    EXPECT_EQ(Reason(u"agentForHyperV"), u"Hyper-V is required.");
    EXPECT_EQ(runs_, (std::vector<std::string>{"HYPERV"}));
    EXPECT_TRUE(log_.Has("component: 'agentForHyperV', check: 'HYPERV'."));
    EXPECT_TRUE(log_.Has("disabled issue: 'Hyper-V is required.'."));
    EXPECT_FALSE(log_.Has("disabled issue: 'A warning.'."));
    EXPECT_FALSE(log_.Has("component: 'agentForHyperV', check: 'SQL'."));
}

TEST_F(DisablingTest, OneInspectorPerCheckName) {
    AddComponent(u"agentForSql", u"AgentSql", {{"selection.disabled.checks", u"NOTE;SQL"}});
    AddComponent(u"agentForOracle", u"AgentOracle", {{"selection.disabled.checks", u"NOTE"}});
    Run();
    EXPECT_EQ(created_, (std::vector<std::string>{"NOTE", "SQL"}));
    EXPECT_EQ(runs_, (std::vector<std::string>{"NOTE", "SQL", "NOTE"}));
    EXPECT_EQ(Reason(u"agentForSql"), u"SQL Server is required.");
    // Notes and warnings leave a component enabled and are not logged.
    EXPECT_EQ(Reason(u"agentForOracle"), u"<enabled>");
    EXPECT_FALSE(log_.Has("disabled issue: 'A note.'."));
}

TEST_F(DisablingTest, CheckNamesFromOutside) {
    struct Case {
        const char16_t* checks;
        const char16_t* reason;
        std::vector<std::string> runs;
    };
    const Case cases[] = {
        {u"hyperv", u"<enabled>", {}},  // names are exact
        {u"UNKNOWN;;SQL", u"SQL Server is required.", {"SQL"}},
        {u"", u"<enabled>", {}},
        // The second blocking issue is passed on too; the first reason stays.
        {u"TWICE", u"First reason.", {"TWICE"}},
        {u"NOTE;HYPERV", u"Hyper-V is required.", {"NOTE", "HYPERV"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::u16string id = u"c" + std::u16string(1, static_cast<char16_t>(u'0' + n++));
        AddComponent(id, u"Agent", {{"selection.disabled.checks", c.checks}});
        runs_.clear();
        Run();
        EXPECT_EQ(Reason(id), c.reason) << winsys::PathToUtf8(c.checks);
        EXPECT_EQ(runs_, c.runs) << winsys::PathToUtf8(c.checks);
        specification_->Get(id)->SetProperty("selection.disabled.checks", u"");
    }
    EXPECT_TRUE(log_.Has("Invalid check name."));
    EXPECT_TRUE(log_.Has("disabled issue: 'Second reason.'."));
}

TEST_F(DisablingTest, ADisabledUnitIsNotInspectedAgainAndDependantsFollow) {
    AddComponent(u"before", u"Agent",
                 {{"selection.disabled.checks", u"SQL"},
                  {"selection.disabled", u"1"},
                  {"selection.disabled.reason", u"Earlier."}});
    AddComponent(u"base", u"AgentCore",
                 {{"selection.disabled.checks", u"HYPERV"}, {"displayName", u"Agent Core"}});
    AddComponent(u"dependant", u"AgentAd", {{"selection.depends", u"base"}});
    Run();
    EXPECT_EQ(runs_, (std::vector<std::string>{"HYPERV"}));
    EXPECT_EQ(Reason(u"before"), u"Earlier.");
    EXPECT_EQ(Reason(u"base"), u"Hyper-V is required.");
    EXPECT_EQ(Reason(u"dependant"),
              u"The component cannot be installed because its dependent component 'Agent Core' "
              u"cannot be installed.");
}

TEST_F(DisablingTest, AnInspectorErrorEndsTheOperation) {
    AddComponent(u"first", u"Agent", {{"selection.disabled.checks", u"HYPERV"}});
    AddComponent(u"second", u"AgentSql", {{"selection.disabled.checks", u"SQL"}});
    AddComponent(u"third", u"AgentAd", {{"selection.disabled.checks", u"NOTE"}});
    failing_ = u"SQL";
    EXPECT_EQ(optest::ThrownCode([&] { Run(); }), 0x00624E20u);
    EXPECT_EQ(Reason(u"first"), u"Hyper-V is required.");
    EXPECT_EQ(runs_, (std::vector<std::string>{"HYPERV", "SQL"}));
}

TEST_F(DisablingTest, TheLogicKnowsTheCheckNames) {
    auto logic = MakeLogic("");
    const std::pair<const char16_t*, const char*> names[] = {
        {u"HYPERV", "HyperVInspector"},
        {u"SQL", "SqlInspector"},
        {u"EXCHANGE", "ExchangeInspector"},
        {u"ACTIVE_DIRECTORY", "ActiveDirectoryInspector"},
        {u"OFFICE_365", "Office365Inspector"},
        {u"ESX", "EsxInspector"},
        {u"WMI_SERVICE", "WmiServiceInspector"},
        {u"WINDOWS7_SP1", "Windows7Sp1Inspector"},
        {u"WINDOWS8_1", "Windows81Inspector"},
        {u"VC_REDIST_2022", "VcRedist2022Inspector"},
        {u"TRAY_MONITOR", "TrayMonitorInspector"},
        {u"KESTRIX", "KestrixInspector"},
        {u"MOBILE_BACKUP", "MobileBackupInspector"},
    };
    for (const auto& [name, inspector] : names) {
        auto made = TolvInstaller::CreateInspector(*logic, name);
        ASSERT_TRUE(made) << inspector;
        EXPECT_EQ(made->GetName(), inspector);
    }
    for (const char16_t* name : {u"hyperv", u"Sql", u"HYPERV ", u"", u"DISK"})
        EXPECT_FALSE(TolvInstaller::CreateInspector(*logic, name)) << winsys::PathToUtf8(name);
}

TEST_F(DisablingTest, TheKestrixCheckSeesTheMachinesProducts) {
    // The real inspector over the logic's machine: a product of the first
    // Kestrix setup's upgrade code blocks.
    AddComponent(u"agentDlp", u"AgentDlp", {{"selection.disabled.checks", u"KESTRIX"}});
    auto logic = MakeLogic(
        "windows_installer:\n  products:\n"
        "    - code: \"{7D0E1F2A-3B4C-4D5E-8F60-718293A4B5C6}\"\n"
        "      upgrade_code: \"" WI_KESTRIX_UPGRADE_CODE_1
        "\"\n"
        "      name: Kestrix\n      version: \"1.0.0\"\n");
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    DisableInaccessibleComponentsOperation(logic).Execute(handler);
    EXPECT_NE(Reason(u"agentDlp"), u"<enabled>");
}

TEST_F(DisablingTest, ComponentsOutsideTheEmbeddedOnesAreUnreachable) {
    AddComponent(u"zarurOroZor", u"ZarurOroZor");
    AddComponent(u"trayMonitor", u"TrayMonitor");
    AddUnit({{"id", u"vcRedist"}, {"exe.files", u"vc.exe"}, {"selection.state", u"0"}});
    AddUnit({{"id", u"settingsOnly"}});
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);

    // Every component reachable: nothing happens, nothing is logged.
    auto logic = MakeLogic("");
    DisableUnreachableComponentsOperation(logic).Execute(handler);
    EXPECT_EQ(Reason(u"trayMonitor"), u"<enabled>");
    EXPECT_TRUE(log_.Lines().empty());

    preset_->embedded = {u"zarurOroZor"};
    DisableUnreachableComponentsOperation(logic).Execute(handler);
    EXPECT_EQ(Reason(u"zarurOroZor"), u"<enabled>");
    EXPECT_EQ(Reason(u"trayMonitor"), u"The component is unreachable for this installer.");
    EXPECT_EQ(Reason(u"vcRedist"), u"The component is unreachable for this installer.");
    EXPECT_TRUE(
        log_.Has("component: 'trayMonitor', disabled issue: 'The component is unreachable for this "
                 "installer.'"));
}

}  // namespace
