// The review page of the wizard: one scrolled list of summary rows, one
// per settings group, and the button that starts the installation (or, in
// MST mode, goes on to where the transform is saved). While any shown row
// is highlighted the Install button stays disabled.
#pragma once

#include <memory>
#include <vector>

#include "wizard/framework/title_area.h"
#include "wizard/framework/wizard_page.h"
#include "wizard/settings/settings_panel.h"

namespace TolvInstaller {

class InstallerLogicBase;

class PageInstallationSettings : public NavigationWizardPage {
public:
    static constexpr int kInstallCommand = 148;

    PageInstallationSettings(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic,
                             SettingsWizard* wizard);

    // A line, the row over the traits and a second line, in the scroll area.
    SettingsPanel* AddSettingsPanel(std::shared_ptr<SettingsPanelTraits> traits);
    // Both refresh every row; the pages of the applicable rows that are
    // highlighted, or of every applicable row, in row order, each once.
    std::vector<WizardPage*> GetHighlightedPages();
    std::vector<WizardPage*> GetApplicablePages();

    void Show() override;
    bool HandleCommand(int id, int code) override;

    const std::vector<SettingsPanel*>& GetPanels() const { return panels_; }
    WTLWidgets::ObjectVerticalPacker* GetMstStrip() const { return mstStrip_; }
    SolidBarScrollArea* GetScrollArea() const { return scrollArea_; }

private:
    std::vector<WizardPage*> CollectPages(bool highlightedOnly);

    std::vector<SettingsPanel*> panels_;
    WTLWidgets::ObjectVerticalPacker* mstStrip_ = nullptr;
    WTLWidgets::Label* mstNotice_ = nullptr;
    std::shared_ptr<InstallerLogicBase> logic_;
    SolidBarScrollArea* scrollArea_ = nullptr;
    SettingsWizard* wizard_;
};

}  // namespace TolvInstaller
