// Component selection on the sample product: what the machine has, the
// user's request with groups and strictness, the preset's defaults and
// conditions, and the mandatory component.
#include "operations/plan_selection.h"

#include <gtest/gtest.h>

#include "plan_test_util.h"
#include "support/operations/operations_test_util.h"

namespace {

using TolvInstaller::SelectComponentsOperation;
using TolvInstaller::SelectInstalledComponentsOperation;

constexpr char kMultiUserTerminalServer[] = "windows:\n  suite: [terminal]\n";
constexpr char kWorkstation[] = "windows:\n  product_type: workstation\n  suite: []\n";

class SelectionTest : public plantest::PlanTest {
protected:
    void SetUp() override {
        PlanTest::SetUp();
        AddComponent(u"agentCore", u"AgentCore");
        AddComponent(u"agentForWindows", u"AgentWindows", {{"msi.replacedFeature", u"Agent"}});
        AddComponent(u"trayMonitor", u"TrayMonitor");
        AddComponent(u"zarurOroZor", u"ZarurOroZor");
        AddUnit({{"id", u"groupBackup"},
                 {"componentGroup.name", u"backup"},
                 {"componentGroup.members", u"agentForWindows;agentCore"}});
    }
    void Request(const std::vector<std::pair<std::string, std::u16string>>& properties) {
        auto settings = specification_->Find(u"intermediateSettings");
        if (!settings) settings = AddUnit({{"id", u"intermediateSettings"}});
        for (const auto& [name, value] : properties) settings->SetProperty(name, value);
    }
    // Runs both selection operations as the tuning phase does.
    void Run(const std::string& profile) {
        auto logic = MakeLogic(profile);
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        SelectInstalledComponentsOperation(logic).Execute(handler);
        SelectComponentsOperation(logic).Execute(handler);
    }
    std::uint32_t RunCode(const std::string& profile) {
        return optest::ThrownCode([&] { Run(profile); });
    }
    std::vector<std::u16string> SelectedIds() const {
        std::vector<std::u16string> ids;
        for (const char16_t* id :
             {u"agentCore", u"agentForWindows", u"trayMonitor", u"zarurOroZor"})
            if (Selected(id)) ids.push_back(id);
        return ids;
    }
    optest::LogProbe log_;
};

using Ids = std::vector<std::u16string>;

TEST_F(SelectionTest, FreshInstallDefaultsFollowTheirConditions) {
    Run(kMultiUserTerminalServer);
    EXPECT_EQ(SelectedIds(), (Ids{u"zarurOroZor"}));
    EXPECT_TRUE(log_.Has("condition: 'TRAY_MONITOR', value: '0'."));
    EXPECT_TRUE(log_.Has("'zarurOroZor' selected."));

    for (auto* id : {u"zarurOroZor", u"trayMonitor"})
        specification_->Get(id)->SetProperty("selection.state", u"0");
    Run(kWorkstation);
    EXPECT_EQ(SelectedIds(), (Ids{u"trayMonitor", u"zarurOroZor"}));
    EXPECT_TRUE(log_.Has("condition: 'TRAY_MONITOR', value: '1'."));
}

TEST_F(SelectionTest, AnUnknownConditionCountsAsTrue) {
    preset_->defaults = {{u"agentCore", "tray_monitor"}, {u"nosuchcomponent", ""}};
    Run(kMultiUserTerminalServer);
    EXPECT_EQ(SelectedIds(), (Ids{u"agentCore"}));
    EXPECT_TRUE(log_.Has("Condition 'tray_monitor' is not found."));
}

TEST_F(SelectionTest, AGroupSelectsItsMembersInIdOrder) {
    Request({{"components.add", u"backup"}});
    Run(kWorkstation);
    // The request decides alone: neither defaults nor the mandatory one.
    EXPECT_EQ(SelectedIds(), (Ids{u"agentCore", u"agentForWindows"}));
    const auto lines = log_.Lines();
    const auto core = std::find(lines.begin(), lines.end(), "'agentCore' selected.");
    const auto windows = std::find(lines.begin(), lines.end(), "'agentForWindows' selected.");
    ASSERT_NE(core, lines.end());
    ASSERT_NE(windows, lines.end());
    EXPECT_LT(core, windows);
    EXPECT_FALSE(log_.Has("'backup' selected."));
}

TEST_F(SelectionTest, RequestListsFromOutside) {
    struct Case {
        const char* what;
        std::u16string add, remove, members;
        Ids selected;
    };
    const Case cases[] = {
        {"empty items and unknown ids are skipped",
         u",,nosuch,trayMonitor,",
         u"",
         u"",
         {u"trayMonitor"}},
        {"escapes and empty items of a group",
         u"backup",
         u"",
         u"agentCore;;no\\;such;",
         {u"agentCore"}},
        {"names are exact", u"TRAYMONITOR,Backup", u"", u"", {}},
        {"remove after add", u"trayMonitor,zarurOroZor", u"zarurOroZor", u"", {u"trayMonitor"}},
    };
    for (const Case& c : cases) {
        for (auto* id : {u"agentCore", u"agentForWindows", u"trayMonitor", u"zarurOroZor"})
            specification_->Get(id)->SetProperty("selection.state", u"0");
        if (!c.members.empty())
            specification_->Get(u"groupBackup")->SetProperty("componentGroup.members", c.members);
        Request({{"components.add", c.add}, {"components.remove", c.remove}});
        Run(kWorkstation);
        EXPECT_EQ(SelectedIds(), c.selected) << c.what;
    }
}

TEST_F(SelectionTest, TheFirstGroupOfANameWins) {
    AddUnit({{"id", u"groupBackup2"},
             {"componentGroup.name", u"backup"},
             {"componentGroup.members", u"trayMonitor"}});
    Request({{"components.add", u"backup"}});
    Run(kWorkstation);
    EXPECT_EQ(SelectedIds(), (Ids{u"agentCore", u"agentForWindows"}));
}

TEST_F(SelectionTest, AContinuedRunAppliesNothing) {
    specification_->Get(u"agentCore")->SetProperty("selection.state", u"1");
    Request({{"continue", u"1"},
             {"components.add", u"trayMonitor"},
             {"components.remove", u"agentCore"}});
    Run(kWorkstation);
    EXPECT_EQ(SelectedIds(), (Ids{u"agentCore"}));
}

TEST_F(SelectionTest, AnEmptyRequestLeavesItToTheDefaults) {
    Request({{"continue", u"0"},
             {"components.add", u""},
             {"components.remove", u""},
             {"components.strictComponentSelection", u"1"}});
    Run(kWorkstation);
    EXPECT_EQ(SelectedIds(), (Ids{u"trayMonitor", u"zarurOroZor"}));
}

TEST_F(SelectionTest, AStrictRequestForADisabledComponentFails) {
    auto tray = specification_->Get(u"trayMonitor");
    tray->SetProperty("selection.disabled", u"1");
    tray->SetProperty("selection.disabled.reason", u"Not on this machine.");
    Request({{"components.add", u"trayMonitor"}, {"components.strictComponentSelection", u"1"}});
    try {
        Run(kWorkstation);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00627592u);
        EXPECT_EQ(e.GetText(),
                  u"Component 'trayMonitor' cannot be installed due to the following reason: 'Not "
                  u"on this machine.'.");
    }
    // A disabled unit without a reason gives an empty one.
    tray->SetProperty("selection.disabled.reason", u"");
    specification_->Get(u"trayMonitor")->SetProperty("selection.state", u"0");
    EXPECT_EQ(RunCode(kWorkstation), 0x00627592u);
    // Strictness is exactly "1".
    Request({{"components.strictComponentSelection", u"true"}});
    EXPECT_EQ(RunCode(kWorkstation), 0u);
}

const std::string kOlderWithAgent =
    plantest::InstalledProfile({{"20.0.0.0", {"Agent", "ZarurOroZor"}}}, kWorkstation);

TEST_F(SelectionTest, InstalledComponentsAndReplacedFeaturesAreKept) {
    Run(kOlderWithAgent);
    // ZarurOroZor is installed; AgentWindows replaces the installed Agent of
    // an older product; the upgrade adds TrayMonitor as a new default.
    EXPECT_EQ(SelectedIds(), (Ids{u"agentForWindows", u"trayMonitor", u"zarurOroZor"}));
    EXPECT_TRUE(
        log_.Has("'agentForWindows' selected because feature 'Agent' of product 'Harvil "
                 "20.0.0.0' is installed."));
    EXPECT_TRUE(log_.Has("'trayMonitor' selected as a default new component."));
    EXPECT_TRUE(log_.Has("'zarurOroZor' selected as a mandatory component."));
}

TEST_F(SelectionTest, ARemoveRequestDeselectsAnInstalledComponent) {
    Request({{"components.remove", u"zarurOroZor"}});
    Run(kOlderWithAgent);
    EXPECT_EQ(SelectedIds(), (Ids{u"agentForWindows"}));
}

TEST_F(SelectionTest, ADetectOnlyUpgradeRowNeverReplaces) {
    // 99.0.0.0 lies only in the range of the package's detect-only row.
    Run(plantest::InstalledProfile({{"99.0.0.0", {"Agent"}}}, kWorkstation));
    EXPECT_FALSE(Selected(u"agentForWindows"));
}

TEST_F(SelectionTest, AnInstalledButUnreachableComponentFails) {
    preset_->embedded = {u"agentForWindows", u"trayMonitor"};
    try {
        Run(kOlderWithAgent);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x0062759Du);
        EXPECT_EQ(e.GetText(),
                  u"Component 'zarurOroZor' cannot be installed by this installer. "
                  u"Please use corresponding installer.");
    }
    EXPECT_TRUE(log_.Has("'zarurOroZor' is installed but unreachable in this installer."));

    // Through a replaced feature.
    preset_->embedded = {u"zarurOroZor"};
    EXPECT_EQ(RunCode(kOlderWithAgent), 0x0062759Du);
    EXPECT_TRUE(
        log_.Has("'agentForWindows' (feature 'Agent' of product 'Harvil 20.0.0.0') is "
                 "installed but unreachable in this installer."));
}

}  // namespace
