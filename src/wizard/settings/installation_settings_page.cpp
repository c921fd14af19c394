#include "wizard/settings/installation_settings_page.h"

#include <algorithm>

#include "core/messages.h"
#include "logic/installer_logic_base.h"
#include "settings_panel_detail.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

namespace {

using SettingsDetail::Text;
using SettingsDetail::X;
using SettingsDetail::Y;

constexpr int kStripMargin = 24;
constexpr int kStripSpacer = 8;

// The registration is scripted: the page cannot go back.
bool IsScriptedRegistration(InstallerLogicBase& logic) {
    auto specification = logic.GetSpecification();
    if (!specification) return false;
    auto unit = specification->Find(u"registration");
    return unit && unit->HasProperty("settings.mode") &&
           unit->GetProperty("settings.mode") == u"script";
}

}  // namespace

PageInstallationSettings::PageInstallationSettings(WTLWidgets::Object* parent,
                                                   std::shared_ptr<InstallerLogicBase> logic,
                                                   SettingsWizard* wizard)
    : NavigationWizardPage(parent), logic_(std::move(logic)), wizard_(wizard) {
    CreateHeader(Text(SettingsTexts::kInstallationSettings));

    mstStrip_ = new WTLWidgets::ObjectVerticalPacker(GetContentArea());
    mstStrip_->SetBackgroundColor(GetBrandingColor("HighlightColor"));
    mstStrip_->AddSpacer(0, Y(kStripSpacer), 0);
    auto* row = new WTLWidgets::ObjectHorizontalPacker(mstStrip_);
    row->SetPadding(X(kStripMargin), X(kStripMargin), 0, 0);
    row->Show();
    mstNotice_ = CreateLabel(row, Text(SettingsTexts::kMstNotice));
    const int width = X(kPageWidth - 2 * kStripMargin);
    mstNotice_->SetWidth(width);
    mstNotice_->SetPreferredWidth(width);
    mstNotice_->SetTextColor(kDarkTextColor);
    mstStrip_->AddSpacer(0, Y(kStripSpacer), 0);
    mstStrip_->Hide();

    scrollArea_ = new SolidBarScrollArea(GetContentArea());
    scrollArea_->SetWidth(X(kPageWidth));
    scrollArea_->Show();

    AddButton(kBackCommand, Text(SettingsTexts::kBack), kDeclineStyle);
    AddButton(kInstallCommand, Text(SettingsTexts::kInstall), kConfirmStyle);
    CreateFooter();
}

SettingsPanel* PageInstallationSettings::AddSettingsPanel(
    std::shared_ptr<SettingsPanelTraits> traits) {
    auto* above = new Delimiter(scrollArea_);
    above->Show();
    auto* panel = new SettingsPanel(scrollArea_, std::move(traits), wizard_);
    panel->SetWidth(X(kPageWidth));
    panel->Show();
    auto* below = new Delimiter(scrollArea_);
    below->Show();
    panel->SetLineAbove(above);
    panel->SetLineBelow(below);
    panels_.push_back(panel);
    OnChildLayoutChanged();
    return panel;
}

std::vector<WizardPage*> PageInstallationSettings::CollectPages(bool highlightedOnly) {
    std::vector<WizardPage*> pages;
    for (SettingsPanel* panel : panels_) {
        panel->Refresh();
        if (!panel->IsApplicable() || (highlightedOnly && !panel->IsHighlighted())) continue;
        WizardPage* page = panel->GetPage();
        if (std::find(pages.begin(), pages.end(), page) == pages.end()) pages.push_back(page);
    }
    return pages;
}

std::vector<WizardPage*> PageInstallationSettings::GetHighlightedPages() {
    return CollectPages(true);
}

std::vector<WizardPage*> PageInstallationSettings::GetApplicablePages() {
    return CollectPages(false);
}

void PageInstallationSettings::Show() {
    const bool mst = logic_->IsMstMode();
    SetButtonCaption(kInstallCommand,
                     Text(mst ? SettingsTexts::kProceed : SettingsTexts::kInstall));
    mstStrip_->SetVisible(mst);
    EnableButton(kBackCommand, !(mst && IsScriptedRegistration(*logic_)));

    bool anyHighlighted = false;
    SettingsPanel* previous = nullptr;
    for (SettingsPanel* panel : panels_) {
        panel->Refresh();
        if (!panel->IsApplicable()) continue;
        anyHighlighted = anyHighlighted || panel->IsHighlighted();
        // Two neighbouring rows share one line; a highlighted row keeps
        // both of its own.
        if (previous) {
            if (previous->IsHighlighted())
                panel->GetLineAbove()->Hide();
            else
                previous->GetLineBelow()->Hide();
        }
        previous = panel;
    }

    const int strip =
        mst ? 2 * Y(kStripSpacer) + mstNotice_->GetPreferredHeight(mstNotice_->GetWidth()) : 0;
    const int height = Y(kPageHeight) - strip - GetNavigationHeight();
    scrollArea_->SetHeight(height);
    scrollArea_->SetPreferredHeight(height);

    EnableButton(kInstallCommand, !anyHighlighted);
    if (wizard_) wizard_->SetSettingsPageFlag(false);
    NavigationWizardPage::Show();
}

bool PageInstallationSettings::HandleCommand(int id, int) {
    if (id == kBackCommand && logic_->IsMstMode()) logic_->UseInstallationServices();
    return false;
}

}  // namespace TolvInstaller
