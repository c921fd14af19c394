// The installation-settings page: its lines, its rows over their traits
// (value or note, colours, button caption, the command that opens a page),
// the page's thinning of lines, the Install button, MST mode, and the five
// summary rows over the real settings services.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/preset.h"
#include "core/location.h"
#include "core/messages.h"
#include "flow/byte_size.h"
#include "support/wizard/settings_panel_test_host.h"
#include "wizard/framework/page_elements.h"
#include "wizard/settings/installation_settings_page.h"
#include "wizard/settings/settings_panels.h"

WI_SOURCE_FILE("tests/wizard/settings_summary_test");

namespace {

using namespace TolvInstaller;
using hosted_test::HostedDialog;

using namespace settings_panel_test;

struct FakeTraits : SettingsPanelTraits {
    FakeTraits(std::u16string t, WizardPage* p) : title(std::move(t)), page(p) {}
    std::u16string GetTitle() override { return title; }
    std::u16string GetValue() override { return value; }
    std::u16string GetWarning() override { return warning; }
    bool IsHighlighted() override { return highlighted; }
    bool IsApplicable() override { return applicable; }
    bool IsChangeable() override { return changeable; }
    WizardPage* GetPage() override { return page; }

    std::u16string title;
    std::u16string value = u"Value";
    std::u16string warning = u"Required";
    bool highlighted = false;
    bool applicable = true;
    bool changeable = true;
    WizardPage* page;
};

using SettingsSummary = SettingsPanelFixture;

TEST_F(SettingsSummary, ADelimiterIsOneLineOfTheBrandingColour) {
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    Delimiter line(&root);
    EXPECT_EQ(line.GetWidth(), X(512));
    EXPECT_EQ(line.GetHeight(), Y(1));
    EXPECT_EQ(line.GetPreferredHeight(X(512)), Y(1));
    EXPECT_EQ(line.GetBackgroundColor(), kLineColor);
    line.SetBackgroundColor(SettingsPanel::kHighlightedLineColor);
    line.ResetLineColor();
    EXPECT_EQ(line.GetBackgroundColor(), kLineColor);
}

TEST_F(SettingsSummary, ARowShowsWhatItsTraitsSay) {
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();
    WizardPage page(&root);
    auto traits = std::make_shared<FakeTraits>(u"Group", &page);
    auto* above = new Delimiter(&root);
    auto* panel = new SettingsPanel(&root, traits, &wizard_);
    auto* below = new Delimiter(&root);
    panel->SetLineAbove(above);
    panel->SetLineBelow(below);
    EXPECT_FALSE(panel->IsApplicable());
    EXPECT_FALSE(panel->IsHighlighted());
    EXPECT_EQ(panel->GetPaddingLeft(), X(24));
    EXPECT_EQ(panel->GetPaddingRight(), X(24));
    EXPECT_EQ(panel->GetPaddingTop(), Y(8));
    EXPECT_EQ(panel->GetPaddingBottom(), Y(8));
    const auto columns = panel->GetChildren();
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0]->GetFixedPreferredWidth(), X(384));
    EXPECT_EQ(columns[1]->GetFixedPreferredWidth(), X(80));
    EXPECT_EQ(panel->GetTitleLabel()->GetText(), u"Group");

    struct Case {
        const char* name;
        bool applicable, highlighted, changeable;
        const char16_t* button;  // null: the row is hidden
    };
    const Case cases[] = {
        {"plain", true, false, true, u"Change"},
        {"highlighted", true, true, true, u"Specify"},
        {"fixed", true, false, true, u"Change"},
        {"read-only", true, false, false, u"Show"},
        {"highlighted read-only", true, true, false, u"Specify"},
        {"not applicable", false, true, true, nullptr},
    };
    int buttonWidth = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        traits->applicable = c.applicable;
        traits->highlighted = c.highlighted;
        traits->changeable = c.changeable;
        traits->value = std::u16string(u"Value of ") + char16_t(u'a' + (&c - cases));
        traits->warning = std::u16string(u"Note of ") + char16_t(u'a' + (&c - cases));
        const std::u16string oldValue = panel->GetValueLabel()->GetText();
        const std::u16string oldNote = panel->GetNoteLabel()->GetText();
        panel->Refresh();
        EXPECT_EQ(panel->IsApplicable(), c.applicable);
        EXPECT_EQ(panel->IsVisible(), c.applicable);
        EXPECT_EQ(above->IsVisible(), c.applicable);
        EXPECT_EQ(below->IsVisible(), c.applicable);
        if (!c.applicable) {
            // The texts are left as they were.
            EXPECT_EQ(panel->GetValueLabel()->GetText(), oldValue);
            EXPECT_EQ(panel->GetNoteLabel()->GetText(), oldNote);
            continue;
        }
        EXPECT_EQ(panel->IsHighlighted(), c.highlighted);
        EXPECT_EQ(panel->GetValueLabel()->GetText(), traits->value);
        EXPECT_EQ(panel->GetNoteLabel()->GetText(), traits->warning);
        EXPECT_EQ(panel->GetValueLabel()->IsVisible(), !c.highlighted);
        EXPECT_EQ(panel->GetNoteLabel()->IsVisible(), c.highlighted);
        EXPECT_EQ(panel->GetButton()->GetText(), c.button);
        const std::uint32_t line =
            c.highlighted ? SettingsPanel::kHighlightedLineColor : kLineColor;
        EXPECT_EQ(above->GetBackgroundColor(), line);
        EXPECT_EQ(below->GetBackgroundColor(), line);
        EXPECT_EQ(panel->GetBackgroundColor(),
                  c.highlighted ? SettingsPanel::kHighlightedBackground : kTransparentColor);
        EXPECT_EQ(panel->GetNoteLabel()->GetStateTextColor(), SettingsPanel::kNoteColor);
        EXPECT_EQ(panel->GetValueLabel()->GetStateTextColor(), SettingsPanel::kValueColor);
        EXPECT_EQ(panel->GetTitleLabel()->GetStateTextColor(), SettingsPanel::kTitleColor);
        // The button keeps the width it got at construction.
        if (buttonWidth == -1) buttonWidth = panel->GetButton()->GetPreferredWidth();
        EXPECT_EQ(panel->GetButton()->GetPreferredWidth(), buttonWidth);
    }

    // Command 22 opens the group's page; others are not the row's.
    EXPECT_TRUE(panel->HandleCommand(SettingsPanel::kChangeCommand, 0));
    EXPECT_FALSE(panel->HandleCommand(kBackCommand, 0));
    ASSERT_EQ(wizard_.shown.size(), 1u);
    EXPECT_EQ(wizard_.shown[0], &page);
    EXPECT_EQ(panel->GetPage(), &page);
}

// Four rows: plain, not applicable, highlighted, plain.
TEST_F(SettingsSummary, ThePageThinsLinesAndKeepsInstallForNoHighlightedRow) {
    BuildWithPreset();
    PageInstallationSettings* page = nullptr;
    std::vector<std::shared_ptr<FakeTraits>> traits;
    std::vector<WizardPage*> targets;
    auto rows = [&] { return page->GetPanels(); };
    auto visible = [](const WTLWidgets::Object* o) { return o->IsVisible(); };
    HostedDialog dialog(
        X(512), Y(512),
        [&](HostedDialog& d) {
            page = new PageInstallationSettings(&d, logic_, &wizard_);
            for (int i = 0; i < 4; ++i) {
                // The row's page: any page object of the dialog will do.
                auto* target = new WizardPage(&d);
                targets.push_back(target);
                traits.push_back(std::make_shared<FakeTraits>(
                    u"Group " + std::u16string(1, char16_t(u'A' + i)), target));
                page->AddSettingsPanel(traits.back());
            }
            traits[0]->value = u"C:\\Program Files\\Harvil";
            traits[1]->applicable = false;
            traits[2]->highlighted = true;
            traits[2]->warning = u"Required";
            traits[3]->value = u"Disabled";
            page->Show();
        },
        {[&](HostedDialog& d) {
             ASSERT_EQ(rows().size(), 4u);
             EXPECT_FALSE(page->GetButton(PageInstallationSettings::kInstallCommand)->IsEnabled());
             EXPECT_EQ(page->GetButton(PageInstallationSettings::kInstallCommand)->GetText(),
                       u"Install");
             EXPECT_FALSE(page->GetMstStrip()->IsVisible());
             EXPECT_FALSE(visible(rows()[1]));
             EXPECT_FALSE(visible(rows()[1]->GetLineAbove()));
             EXPECT_FALSE(visible(rows()[1]->GetLineBelow()));
             // Plain A then highlighted C: A gives up its lower line; C
             // keeps both and D gives up its upper one.
             EXPECT_TRUE(visible(rows()[0]->GetLineAbove()));
             EXPECT_FALSE(visible(rows()[0]->GetLineBelow()));
             EXPECT_TRUE(visible(rows()[2]->GetLineAbove()));
             EXPECT_TRUE(visible(rows()[2]->GetLineBelow()));
             EXPECT_FALSE(visible(rows()[3]->GetLineAbove()));
             EXPECT_TRUE(visible(rows()[3]->GetLineBelow()));
             EXPECT_EQ(rows()[2]->GetButton()->GetText(), u"Specify");
             EXPECT_EQ(wizard_.flags, std::vector<bool>{false});

             auto pixels = d.Repaint();
             const auto* c = rows()[2];
             EXPECT_EQ(pixels.At(c->GetX() + 4, c->GetY() + 2),
                       SettingsPanel::kHighlightedBackground);
             EXPECT_EQ(pixels.At(c->GetX() + 4, c->GetLineAbove()->GetY()),
                       SettingsPanel::kHighlightedLineColor);
             EXPECT_EQ(pixels.At(c->GetX() + 4, c->GetLineBelow()->GetY()),
                       SettingsPanel::kHighlightedLineColor);
             const auto* a = rows()[0];
             EXPECT_EQ(pixels.At(a->GetX() + 4, a->GetLineAbove()->GetY()), kLineColor);
             EXPECT_EQ(pixels.At(a->GetX() + 4, a->GetY() + 2), kPageBackground);
             // The note in its colour on the highlighted background.
             const auto* note = c->GetNoteLabel();
             const RECT r{note->GetX(), note->GetY(), note->GetX() + note->GetWidth(),
                          note->GetY() + note->GetHeight()};
             const hosted_test::Ink ink = hosted_test::InkIn(pixels, r, SettingsPanel::kNoteColor);
             EXPECT_TRUE(hosted_test::Near(ink.darkest, SettingsPanel::kNoteColor, 40))
                 << std::hex << ink.darkest;
             Snapshot(d, "summary-highlighted");

             EXPECT_EQ(page->GetHighlightedPages(), std::vector<WizardPage*>{targets[2]});
             EXPECT_EQ(page->GetApplicablePages(),
                       (std::vector<WizardPage*>{targets[0], targets[2], targets[3]}));

             // The "Specify" link opens the row's page.
             const POINT link = Centre(c->GetButton());
             d.Click(link.x, link.y);
             ASSERT_EQ(wizard_.shown.size(), 1u);
             EXPECT_EQ(wizard_.shown[0], targets[2]);
         },
         [&](HostedDialog& d) {
             // The setting was completed: Show again restores "Change",
             // the line colour, the thinning and the Install button.
             traits[2]->highlighted = false;
             page->Show();
             EXPECT_TRUE(page->GetButton(PageInstallationSettings::kInstallCommand)->IsEnabled());
             EXPECT_EQ(rows()[2]->GetButton()->GetText(), u"Change");
             EXPECT_EQ(rows()[2]->GetLineAbove()->GetBackgroundColor(), kLineColor);
             EXPECT_FALSE(visible(rows()[0]->GetLineBelow()));
             EXPECT_TRUE(visible(rows()[2]->GetLineAbove()));
             EXPECT_FALSE(visible(rows()[2]->GetLineBelow()));
             EXPECT_TRUE(visible(rows()[3]->GetLineAbove()));
             auto pixels = d.Repaint();
             const auto* c = rows()[2];
             EXPECT_EQ(pixels.At(c->GetX() + 4, c->GetY() + 2), kPageBackground);
             EXPECT_EQ(pixels.At(c->GetX() + 4, c->GetLineAbove()->GetY()), kLineColor);
             Snapshot(d, "summary-normal");
             EXPECT_TRUE(page->GetHighlightedPages().empty());

             // Install and Back go to the wizard.
             const POINT install =
                 Centre(page->GetButton(PageInstallationSettings::kInstallCommand));
             d.Click(install.x, install.y);
             EXPECT_EQ(d.commands, std::vector<int>{PageInstallationSettings::kInstallCommand});
         }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

TEST_F(SettingsSummary, WithNoApplicableRowTheListIsEmptyAndInstallEnabled) {
    BuildWithPreset();
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();
    WizardPage target(&root);
    PageInstallationSettings page(&root, logic_, &wizard_);
    auto traits = std::make_shared<FakeTraits>(u"Group", &target);
    traits->applicable = false;
    traits->highlighted = true;
    page.AddSettingsPanel(traits);
    page.Show();
    EXPECT_TRUE(page.GetButton(PageInstallationSettings::kInstallCommand)->IsEnabled());
    EXPECT_FALSE(page.GetPanels()[0]->IsVisible());
    EXPECT_TRUE(page.GetApplicablePages().empty());
    EXPECT_TRUE(page.GetHighlightedPages().empty());
}

TEST_F(SettingsSummary, InMstModeInstallReadsProceedAndTheNoticeShows) {
    Unit({{"id", u"registration"}, {"settings.mode", u"script"}});
    BuildWithPreset();
    logic_->SetUpMstServices();
    PageInstallationSettings* page = nullptr;
    HostedDialog dialog(
        X(512), Y(512),
        [&](HostedDialog& d) {
            page = new PageInstallationSettings(&d, logic_, &wizard_);
            auto* target = new WizardPage(&d);
            auto traits = std::make_shared<FakeTraits>(u"Group", target);
            traits->value = u"C:\\Program Files\\Harvil";
            page->AddSettingsPanel(traits);
            // Installation mode first, then MST mode on the same page.
            page->Show();
        },
        {[&](HostedDialog& d) {
            const auto* install = page->GetButton(PageInstallationSettings::kInstallCommand);
            EXPECT_EQ(install->GetText(), u"Install");
            EXPECT_TRUE(page->GetButton(kBackCommand)->IsEnabled());
            const int plain = page->GetScrollArea()->GetHeight();
            EXPECT_EQ(plain, Y(512) - page->GetNavigationHeight());

            logic_->UseMstServices();
            page->Show();
            EXPECT_EQ(install->GetText(), u"Proceed");
            EXPECT_TRUE(page->GetMstStrip()->IsVisible());
            // A scripted registration cannot be gone back to.
            EXPECT_FALSE(page->GetButton(kBackCommand)->IsEnabled());
            EXPECT_LT(page->GetScrollArea()->GetHeight(), plain);
            EXPECT_EQ(page->GetScrollArea()->GetHeight(), plain - page->GetMstStrip()->GetHeight());
            auto pixels = d.Repaint();
            const auto* strip = page->GetMstStrip();
            EXPECT_EQ(pixels.At(strip->GetX() + 2, strip->GetY() + 2), kHighlightColor);
            Snapshot(d, "summary-mst");

            // Back in MST mode returns to the installation services and is
            // left to the wizard.
            EXPECT_FALSE(page->HandleCommand(kBackCommand, 0));
            EXPECT_FALSE(logic_->IsMstMode());
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

TEST_F(SettingsSummary, InMstModeBackStaysWithoutAScriptedRegistration) {
    Unit({{"id", u"registration"}, {"settings.mode", u"interactive"}});
    BuildWithPreset();
    logic_->SetUpMstServices();
    logic_->UseMstServices();
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();
    PageInstallationSettings page(&root, logic_, &wizard_);
    page.Show();
    EXPECT_TRUE(page.GetButton(kBackCommand)->IsEnabled());
    EXPECT_EQ(page.GetButton(PageInstallationSettings::kInstallCommand)->GetText(), u"Proceed");
}

// The rows over the real services.
class SettingsRows : public SettingsSummary {
protected:
    void AddUnits() {
        Unit({{"id", u"intermediateSettings"}, {"fips", u"disabled"}});
        Unit({{"id", u"agentForEsx"},
              {"msi.feature", u"EsxAgent"},
              {"selection.state", u"1"},
              {"settings.esxServer.host", u""},
              {"settings.esxServer.user", u""},
              {"settings.esxServer.password", u""}});
        Unit({{"id", u"agentCore"},
              {"msi.feature", u"AgentCore"},
              {"selection.state", u"1"},
              {"settings.persistentCache.path", u"D:\\cache"},
              {"settings.persistentCache", u"enabled"}});
        Unit({{"id", u"trayMonitor"}, {"msi.feature", u"Tray"}, {"selection.state", u"0"}});
    }
    WTLWidgets::ObjectVerticalPacker root_{nullptr};
    WizardPage page_{&root_};
};

TEST_F(SettingsRows, TheEsxRowAsksForTheHostAndShowsAFailedCheck) {
    AddUnits();
    BuildWithPreset();
    PanelESX esx(logic_, &page_);
    EXPECT_EQ(esx.GetTitle(), u"vCenter Server or ESXi host");
    EXPECT_TRUE(esx.IsApplicable());
    EXPECT_TRUE(esx.IsHighlighted());
    EXPECT_EQ(esx.GetWarning(), u"Required");
    EXPECT_TRUE(esx.IsChangeable());
    EXPECT_EQ(esx.GetPage(), &page_);
    auto settings = logic_->GetEsxServerSettings();
    settings->Set(u"esx.local", u"root", u"Secret#1");
    EXPECT_FALSE(esx.IsHighlighted());
    EXPECT_EQ(esx.GetValue(), u"esx.local");
    settings->SetError(Common::Error::ErrorWithText(WI_LOCATION_AT("test", __LINE__), 0x00620001,
                                                    u"Cannot connect."));
    EXPECT_TRUE(esx.IsHighlighted());
    EXPECT_EQ(esx.GetWarning(), u"Cannot connect.");
    logic_->GetSpecification()->Get(u"agentForEsx")->SetProperty("selection.state", u"0");
    EXPECT_FALSE(esx.IsApplicable());
}

TEST_F(SettingsRows, ThePathRowListsAtMostThreeDrivesThatNeedSpace) {
    AddUnits();
    BuildWithPreset();
    logic_->GetSettings()->SetTargetDir(u"C:\\Program Files\\Harvil");
    services_->disk->records = {{u"C", 100, 1024 * 1024, 0},
                                {u"D", 0, 0, 0},
                                {u"E", 10, 2048, 0},
                                {u"F", 10, 1536, 0},
                                {u"G", 10, 4096, 0}};
    PanelInstallationPath path(logic_, &page_);
    EXPECT_EQ(path.GetTitle(), u"Installation path");
    EXPECT_TRUE(path.IsApplicable());
    EXPECT_EQ(path.GetValue(), u"C:\\Program Files\\Harvil\n" + FormatByteSize(1024 * 1024) +
                                   u" required on C:\n" + FormatByteSize(2048) +
                                   u" required on E:\n" + FormatByteSize(1536) +
                                   u" required on F:");
    EXPECT_FALSE(path.IsHighlighted());
    services_->disk->enough = false;
    EXPECT_TRUE(path.IsHighlighted());
    EXPECT_EQ(path.GetWarning(), u"Not enough space");
    // A transform is never short of space.
    logic_->SetUpMstServices();
    logic_->UseMstServices();
    EXPECT_FALSE(path.IsHighlighted());
}

TEST_F(SettingsRows, TheProxyRowShowsHostAndPortOrDisabled) {
    AddUnits();
    Unit({{"id", u"httpProxy"}, {"selection.extends", u"trayMonitor;agentCore"}});
    BuildWithPreset();
    PanelHttpProxySettings proxy(logic_, &page_);
    EXPECT_EQ(proxy.GetTitle(), u"HTTP proxy server");
    EXPECT_TRUE(proxy.IsApplicable());
    EXPECT_EQ(proxy.GetValue(), u"Disabled");
    EXPECT_FALSE(proxy.IsHighlighted());
    auto management = logic_->GetHttpProxyManagement();
    management->GetSettings()->host = "proxy.local";
    management->GetSettings()->port = 3128;
    EXPECT_EQ(proxy.GetValue(), u"proxy.local:3128");
    management->SetCheckResult(Common::Error::ErrorWithText(WI_LOCATION_AT("test", __LINE__),
                                                            0x00620002, u"Failed to connect."));
    EXPECT_TRUE(proxy.IsHighlighted());
    EXPECT_EQ(proxy.GetWarning(), u"Failed to connect.");
    management->SetCheckResult(Common::Error());
    EXPECT_FALSE(proxy.IsHighlighted());
    // No extended unit selected, an empty list, or no unit at all.
    logic_->GetSpecification()->Get(u"agentCore")->SetProperty("selection.state", u"0");
    EXPECT_FALSE(proxy.IsApplicable());
    logic_->GetSpecification()->Get(u"agentCore")->SetProperty("selection.state", u"1");
    logic_->GetSpecification()->Get(u"httpProxy")->SetProperty("selection.extends", u"");
    EXPECT_FALSE(proxy.IsApplicable());
}

TEST_F(SettingsRows, WithoutTheProxyUnitTheProxyRowDoesNotApply) {
    AddUnits();
    BuildWithPreset();
    EXPECT_FALSE(PanelHttpProxySettings(logic_, &page_).IsApplicable());
}

TEST_F(SettingsRows, TheCacheRowFollowsTheFirstUnitWithACachePath) {
    AddUnits();
    BuildWithPreset();
    PanelPersistentCacheSettings cache(logic_, &page_);
    EXPECT_EQ(cache.GetTitle(), u"Archive persistent cache");
    EXPECT_TRUE(cache.IsApplicable());
    EXPECT_EQ(cache.GetValue(), u"D:\\cache");
    logic_->GetPersistentCacheManagement()->SetEnabled(false);
    EXPECT_EQ(cache.GetValue(), u"Disabled");
    EXPECT_FALSE(cache.IsHighlighted());
    logic_->GetPersistentCacheManagement()->SetError(Common::Error::ErrorWithText(
        WI_LOCATION_AT("test", __LINE__), 0x00620003, u"Not enough free space."));
    EXPECT_TRUE(cache.IsHighlighted());
    EXPECT_EQ(cache.GetWarning(), u"Not enough free space.");
    logic_->GetSpecification()->Get(u"agentCore")->SetProperty("selection.state", u"0");
    EXPECT_FALSE(cache.IsApplicable());
}

TEST_F(SettingsRows, TheFipsRowShowsOnlyOnModernNonX86Systems) {
    struct Case {
        const char* profile;
        bool applicable;
    };
    const Case cases[] = {
        {"", true},
        {"processor:\n  architecture: arm64\n", true},
        {"processor:\n  architecture: x86\nprocess:\n  bits: 32\n", false},
        {"windows:\n  major: 10\n  minor: 0\n  build: 17134\n", false},
    };
    AddUnits();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        winsys::testing::LoadProfile(c.profile);
        winsys::testing::ResetRegistry();
        BuildWithPreset();
        PanelFipsSettings fips(logic_, &page_);
        EXPECT_EQ(fips.IsApplicable(), c.applicable);
        EXPECT_FALSE(fips.IsHighlighted());
        EXPECT_EQ(fips.GetTitle(), u"FIPS-compliant mode");
        EXPECT_EQ(fips.GetValue(), u"Disabled");
        logic_->GetFipsManagement()->SetEnabled(true);
        EXPECT_EQ(fips.GetValue(), u"Enabled");
        logic_->GetFipsManagement()->SetEnabled(false);
    }
}

// The page over the real rows, with a failed ESX check: its error state.
TEST_F(SettingsRows, ThePageShowsAFailedCheckInItsRow) {
    AddUnits();
    Unit({{"id", u"httpProxy"}, {"selection.extends", u"agentCore"}});
    BuildWithPreset();
    logic_->GetSettings()->SetTargetDir(u"C:\\Program Files\\Harvil");
    services_->disk->records = {{u"C", 100, 700 * 1024 * 1024, 0}};
    logic_->GetEsxServerSettings()->Set(u"esx.local", u"root", u"Secret#1");
    logic_->GetEsxServerSettings()->SetError(Common::Error::ErrorWithText(
        WI_LOCATION_AT("test", __LINE__), 0x00620001, u"Cannot connect to the host 'esx.local'."));
    PageInstallationSettings* page = nullptr;
    HostedDialog dialog(
        X(512), Y(512),
        [&](HostedDialog& d) {
            page = new PageInstallationSettings(&d, logic_, &wizard_);
            auto* target = new WizardPage(&d);
            page->AddSettingsPanel(std::make_shared<PanelESX>(logic_, target));
            page->AddSettingsPanel(std::make_shared<PanelInstallationPath>(logic_, target));
            page->AddSettingsPanel(std::make_shared<PanelHttpProxySettings>(logic_, target));
            page->AddSettingsPanel(std::make_shared<PanelPersistentCacheSettings>(logic_, target));
            page->AddSettingsPanel(std::make_shared<PanelFipsSettings>(logic_, target));
            page->Show();
        },
        {[&](HostedDialog& d) {
            const auto& rows = page->GetPanels();
            ASSERT_EQ(rows.size(), 5u);
            for (const auto* row : rows) EXPECT_TRUE(row->IsVisible());
            EXPECT_TRUE(rows[0]->IsHighlighted());
            EXPECT_EQ(rows[0]->GetNoteLabel()->GetText(),
                      u"Cannot connect to the host 'esx.local'.");
            EXPECT_EQ(rows[2]->GetValueLabel()->GetText(), u"Disabled");
            EXPECT_FALSE(page->GetButton(PageInstallationSettings::kInstallCommand)->IsEnabled());
            d.Repaint();
            Snapshot(d, "summary-error");
            logic_->GetEsxServerSettings()->SetError(Common::Error());
            page->Show();
            EXPECT_TRUE(page->GetButton(PageInstallationSettings::kInstallCommand)->IsEnabled());
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

}  // namespace
