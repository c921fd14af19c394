// The component tree and its walk, and the "What to install" page with its
// summary row: the rows the scope admits in tree order, the section of
// components that cannot be installed, clicks that edit the selection,
// Back that restores it, and the summary text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "domain/memory_specification.h"
#include "domain/specification_unit_impl.h"
#include "support/wizard/settings_panel_test_host.h"
#include "wizard/settings/components_page.h"
#include "wizard/settings/components_tree.h"

namespace {

using namespace TolvInstaller;
using namespace settings_panel_test;
using EnterpriseInstaller::ComponentsTree;
using hosted_test::HostedDialog;

using Walk = std::vector<std::pair<std::u16string, unsigned>>;

std::shared_ptr<EnterpriseInstaller::SpecificationUnit> TreeUnit(const std::u16string& list) {
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    unit->SetProperty("id", u"guiTree");
    unit->SetProperty("adjacencyList", list);
    return unit;
}

Walk WalkOf(const ComponentsTree& tree) {
    Walk walk;
    for (auto it = tree.CreateIterator(); it->IsValid(); it->Next()) walk.push_back(it->Value());
    return walk;
}

TEST(SettingsComponentsTree, WalksDepthFirstInListOrderFromRoot) {
    struct Case {
        const char* name;
        const char16_t* list;
        Walk walk;
    };
    const Case cases[] = {
        {"flat", u"root: a, b, c", {{u"a", 1}, {u"b", 1}, {u"c", 1}}},
        {"nested",
         u"root: a, b; a: c, d; b: e",
         {{u"a", 1}, {u"c", 2}, {u"d", 2}, {u"b", 1}, {u"e", 2}}},
        {"white space and line breaks", u"\n root :\n a ,\r\n b ;\n", {{u"a", 1}, {u"b", 1}}},
        {"a repeated parent keeps its first list", u"root: a; root: b", {{u"a", 1}}},
        {"entries without one colon are ignored", u"junk; root: a; x: y: z", {{u"a", 1}}},
        {"a node under two parents is visited twice",
         u"root: a, b; a: c; b: c",
         {{u"a", 1}, {u"c", 2}, {u"b", 1}, {u"c", 2}}},
        {"a cycle is cut", u"root: a; a: b; b: a, root, c", {{u"a", 1}, {u"b", 2}, {u"c", 3}}},
        {"no root", u"a: b", {}},
        {"empty", u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComponentsTree tree(TreeUnit(c.list));
        EXPECT_EQ(WalkOf(tree), c.walk);
    }
}

TEST(SettingsComponentsTree, AnEndedWalkHasNoValue) {
    ComponentsTree tree(TreeUnit(u"root: a"));
    auto it = tree.CreateIterator();
    it->Next();
    ASSERT_FALSE(it->IsValid());
    try {
        it->Value();
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00624E20u);
        EXPECT_EQ(e.GetText(), u"An internal error.");
    }
}

TEST(SettingsComponentsTree, AScopeAdmitsItsIdsOrEveryIdWhenEmpty) {
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    unit->SetProperty("id", u"trayMonitor");
    EXPECT_TRUE(EnterpriseInstaller::ScopeFilter({}).Matches(unit));
    EXPECT_TRUE(EnterpriseInstaller::ScopeFilter({u"zarurOroZor", u"trayMonitor"}).Matches(unit));
    EXPECT_FALSE(EnterpriseInstaller::ScopeFilter({u"traymonitor"}).Matches(unit));
}

class SettingsComponents : public SettingsPanelFixture {
protected:
    // Tree order puts the ESX agent first and the tray monitor last.
    void AddUnits() {
        Unit({{"id", u"guiTree"},
              {"adjacencyList", u"root: agentForEsx, zarurOroZor, mobile, trayMonitor, extra"}});
        Component(u"agentForEsx", u"Agent for VMware", u"0");
        Component(u"zarurOroZor", u"File sync agent", u"1")->SetProperty("note", u"Always");
        auto mobile = Component(u"mobile", u"Mobile Backup", u"0");
        mobile->SetProperty("selection.disabled", u"1");
        mobile->SetProperty("selection.disabled.reason",
                            u"Mobile Backup cannot be installed in this operating system.");
        auto tray = Component(u"trayMonitor", u"Tray Monitor", u"0");
        tray->SetProperty("note", u"Shows the state");
        // Selecting the tray monitor selects the agent it needs.
        tray->SetProperty("selection.depends", u"zarurOroZor");
        Component(u"extra", u"Extra", u"0");
    }
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> Component(const std::u16string& id,
                                                                      const std::u16string& name,
                                                                      const std::u16string& state) {
        auto unit = Unit({{"id", id.c_str()}, {"displayName", name.c_str()}});
        unit->SetProperty("selection.state", state);
        return unit;
    }
    bool Selected(const std::u16string& id) {
        return specification_->Get(id)->GetProperty("selection.state") == u"1";
    }
    std::vector<std::u16string> RowIds(const PageSelectComponents& page) {
        std::vector<std::u16string> ids;
        for (const auto& [command, row] : page.GetRows()) ids.push_back(row.unitId);
        return ids;
    }
};

TEST_F(SettingsComponents, TheFileSyncPresetListsItsComponentsInTreeOrder) {
    AddUnits();
    BuildWithPreset();
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();
    PageSelectComponents page(&root, logic_);
    page.Show();
    EXPECT_EQ(RowIds(page), (std::vector<std::u16string>{u"zarurOroZor", u"trayMonitor"}));
    EXPECT_EQ(page.GetRows().begin()->first, PageSelectComponents::kFirstRowCommand);
    EXPECT_TRUE(page.GetReasonLabels().empty());
    EXPECT_EQ(page.GetDetailsButton(), nullptr);
    EXPECT_TRUE(page.GetButton(PageSelectComponents::kDoneCommand)->IsEnabled());
}

TEST_F(SettingsComponents, ClicksEditTheSelectionAndBackRestoresIt) {
    AddUnits();
    BuildWithPreset();
    logic_->SetUpMstServices();
    logic_->UseMstServices();
    // The MST bundle has a copy of the specification.
    auto spec = logic_->GetSpecification();
    auto selected = [&](const char16_t* id) {
        return spec->Get(id)->GetProperty("selection.state") == u"1";
    };
    PageSelectComponents* page = nullptr;
    auto row = [&](int n) -> const PageSelectComponents::ComponentRow& {
        return page->GetRows().at(PageSelectComponents::kFirstRowCommand + n);
    };
    HostedDialog dialog(
        X(512), Y(512),
        [&](HostedDialog& d) {
            page = new PageSelectComponents(&d, logic_);
            page->Show();
        },
        {[&](HostedDialog& d) {
             // MST mode lists every component of the tree; the disabled
             // one gets no row and no command id.
             EXPECT_EQ(RowIds(*page), (std::vector<std::u16string>{u"agentForEsx", u"zarurOroZor",
                                                                   u"trayMonitor", u"extra"}));
             EXPECT_TRUE(row(1).checkBox->IsChecked());
             EXPECT_TRUE(row(1).note->IsVisible());
             EXPECT_FALSE(row(2).checkBox->IsChecked());
             EXPECT_FALSE(row(2).note->IsVisible());
             ASSERT_EQ(page->GetReasonLabels().size(), 1u);
             EXPECT_EQ(page->GetReasonLabels()[0]->GetText(),
                       u"Mobile Backup cannot be installed in this operating system.");
             EXPECT_FALSE(page->GetReasonLabels()[0]->IsVisible());
             ASSERT_NE(page->GetDetailsButton(), nullptr);
             EXPECT_EQ(page->GetDetailsButton()->GetText(), u"Show details");
             d.Repaint();
             Snapshot(d, "components-normal");

             // "Show details" shows the reasons; pressed again it hides them.
             ClickOnText(d, page->GetDetailsButton());
             EXPECT_EQ(page->GetDetailsButton()->GetText(), u"Hide details");
             EXPECT_TRUE(page->GetReasonLabels()[0]->IsVisible());
             d.Repaint();
             Snapshot(d, "components-details");
             page->GetScrollArea()->ScrollTo(0);
             d.Repaint();
         },
         [&](HostedDialog& d) {
             ClickOnText(d, page->GetDetailsButton());
             EXPECT_EQ(page->GetDetailsButton()->GetText(), u"Show details");
             EXPECT_FALSE(page->GetReasonLabels()[0]->IsVisible());
             page->GetScrollArea()->ScrollTo(0);
             d.Repaint();

             // A click on the tray monitor's name checks its box; the
             // selection selects what it depends on.
             ClickOnText(d, row(2).name);
             EXPECT_TRUE(selected(u"trayMonitor"));
             EXPECT_TRUE(row(2).checkBox->IsChecked());
             EXPECT_TRUE(row(2).note->IsVisible());
             // Unchecking the agent deselects the tray monitor with it.
             ClickOn(d, row(1).checkBox);
             EXPECT_FALSE(selected(u"zarurOroZor"));
             EXPECT_FALSE(selected(u"trayMonitor"));
             EXPECT_FALSE(row(2).checkBox->IsChecked());
             EXPECT_FALSE(page->GetButton(PageSelectComponents::kDoneCommand)->IsEnabled());
             d.Repaint();
             Snapshot(d, "components-none");

             // A component disabled since Show keeps its row, greyed.
             spec->Get(u"extra")->SetProperty("selection.disabled", u"1");
             ClickOn(d, row(0).checkBox);
             EXPECT_TRUE(selected(u"agentForEsx"));
             EXPECT_TRUE(page->GetButton(PageSelectComponents::kDoneCommand)->IsEnabled());
             EXPECT_FALSE(row(3).enabled);
             EXPECT_FALSE(row(3).checkBox->IsEnabled());
             EXPECT_EQ(row(3).name->GetStateTextColor(), PageSelectComponents::kDisabledNameColor);
             EXPECT_EQ(row(0).name->GetStateTextColor(), PageSelectComponents::kNameColor);
             // Its box no longer edits the selection.
             EXPECT_TRUE(page->HandleCommand(PageSelectComponents::kFirstRowCommand + 3, 0));
             EXPECT_FALSE(selected(u"extra"));
             d.Repaint();
             Snapshot(d, "components-disabled");

             // Back restores what Show found and is left to the wizard.
             EXPECT_FALSE(page->HandleCommand(kBackCommand, 0));
             EXPECT_FALSE(selected(u"agentForEsx"));
             EXPECT_TRUE(selected(u"zarurOroZor"));
             EXPECT_FALSE(selected(u"trayMonitor"));
             EXPECT_FALSE(selected(u"extra"));
             EXPECT_FALSE(selected(u"mobile"));
             // Done is the wizard's too.
             EXPECT_FALSE(page->HandleCommand(PageSelectComponents::kDoneCommand, 0));
         }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

TEST_F(SettingsComponents, TheSummaryNamesThreeComponentsThenCountsTheRest) {
    AddUnits();
    BuildWithPreset();
    logic_->SetUpMstServices();
    logic_->UseMstServices();
    auto spec = logic_->GetSpecification();
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    WizardPage page(&root);
    PanelSelectedComponents panel(logic_, &page, &wizard_);
    EXPECT_EQ(panel.GetTitle(), u"What to install");
    EXPECT_EQ(panel.GetWarning(), u"Required");
    EXPECT_EQ(panel.GetPage(), &page);
    EXPECT_EQ(panel.GetValue(), u"File sync agent");
    EXPECT_FALSE(panel.IsHighlighted());

    // Five selected, one of them disabled: only the selection state counts.
    // The catalogue text begins with its own blank after the one added.
    for (const char16_t* id : {u"agentForEsx", u"trayMonitor", u"mobile", u"extra"})
        spec->Get(id)->SetProperty("selection.state", u"1");
    EXPECT_EQ(panel.GetValue(), u"Agent for VMware\nFile sync agent\nMobile Backup  and 2 more...");
    spec->Get(u"extra")->SetProperty("selection.state", u"0");
    spec->Get(u"mobile")->SetProperty("selection.state", u"0");
    EXPECT_EQ(panel.GetValue(), u"Agent for VMware\nFile sync agent\nTray Monitor");

    for (const char16_t* id : {u"agentForEsx", u"zarurOroZor", u"trayMonitor"})
        spec->Get(id)->SetProperty("selection.state", u"0");
    EXPECT_EQ(panel.GetValue(), u"");
    EXPECT_TRUE(panel.IsHighlighted());

    EXPECT_TRUE(panel.IsApplicable());
    wizard_.settingsPageShown = false;
    EXPECT_FALSE(panel.IsApplicable());
}

TEST_F(SettingsComponents, OnlyComponentsInScopeKeepTheRowFromBeingHighlighted) {
    AddUnits();
    BuildWithPreset();
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    WizardPage page(&root);
    PanelSelectedComponents panel(logic_, &page, &wizard_);
    specification_->Get(u"zarurOroZor")->SetProperty("selection.state", u"0");
    specification_->Get(u"agentForEsx")->SetProperty("selection.state", u"1");
    // The ESX agent is outside the file-sync preset's scope.
    EXPECT_TRUE(panel.IsHighlighted());
    EXPECT_EQ(panel.GetValue(), u"");
    // A supportive unit does not count either.
    specification_->Get(u"trayMonitor")->SetProperty("selection.state", u"1");
    specification_->Get(u"trayMonitor")->SetProperty("selection.supportive", u"1");
    EXPECT_TRUE(panel.IsHighlighted());
    specification_->Get(u"trayMonitor")->SetProperty("selection.supportive", u"");
    EXPECT_TRUE(panel.IsHighlighted());
}

// An installed product is never short of components.
class InstalledProduct : public EnterpriseInstaller::ProductExpert {
public:
    EnterpriseInstaller::System::ProductPtr GetProduct() override { return nullptr; }
    bool IsNothingInstalled() override { return false; }
    bool IsInstalled() override { return true; }
    bool IsUpgrade() override { return false; }
};
class InstalledLogic : public checktest::Logic {
public:
    std::shared_ptr<EnterpriseInstaller::ProductExpert> GetProductExpert() const override {
        return std::make_shared<InstalledProduct>();
    }
};

TEST_F(SettingsComponents, WithTheProductInstalledTheRowIsNeverHighlighted) {
    AddUnits();
    specification_->Get(u"zarurOroZor")->SetProperty("selection.state", u"0");
    auto logic = std::make_shared<InstalledLogic>();
    logic->SetHttpProxyManagement(std::make_shared<HttpProxyManagement>());
    logic->SetPackageRepository(repository_);
    logic->SetSpecification(specification_);
    logic->SetUpInstallationServices();
    logic->SetPreset(std::make_shared<ZarurOroZorInstallerPreset>());
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    WizardPage page(&root);
    EXPECT_FALSE(PanelSelectedComponents(logic, &page, &wizard_).IsHighlighted());
}

}  // namespace
