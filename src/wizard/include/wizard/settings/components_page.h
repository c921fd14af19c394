// The "What to install" page: one check box per component of the
// specification's component tree that this run may show, a section that
// lists the components that cannot be installed here (with their reasons
// behind "Show details"), and Done while at least one box is checked. The
// selection itself lives in the specification; Back restores what the page
// found when it was shown. Its summary row lists the selected components.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/services/specification.h"
#include "wizard/framework/title_area.h"
#include "wizard/framework/wizard_page.h"
#include "wizard/settings/settings_panel.h"
#include "wizard/widgets/checkable.h"

namespace TolvInstaller {

class InstallerLogicBase;

// The ids this run shows: the preset's components, or every id in MST
// mode (an empty list admits every id).
std::vector<std::u16string> GetComponentScope(InstallerLogicBase& logic);
// The ids and depths of the "guiTree" walk that the scope admits, in walk
// order.
std::vector<std::pair<std::u16string, unsigned>> WalkScopedComponents(InstallerLogicBase& logic);

class PageSelectComponents : public NavigationWizardPage {
public:
    static constexpr int kDoneCommand = 138;
    static constexpr int kDetailsCommand = 147;
    static constexpr int kFirstRowCommand = 23;
    static constexpr std::uint32_t kNameColor = 0xFF2D3138;
    static constexpr std::uint32_t kDisabledNameColor = 0xFF9398A2;
    static constexpr std::uint32_t kNoteColor = 0xFF6C7075;
    static constexpr std::uint32_t kReasonColor = 0xFF9398A2;

    struct ComponentRow {
        WTLWidgets::CheckBox* checkBox = nullptr;
        WTLWidgets::Label* name = nullptr;
        WTLWidgets::Label* note = nullptr;
        std::u16string unitId;
        bool enabled = true;
    };

    PageSelectComponents(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic);

    void Show() override;
    bool HandleCommand(int id, int code) override;

    const std::map<int, ComponentRow>& GetRows() const { return rows_; }
    const std::vector<WTLWidgets::Label*>& GetReasonLabels() const { return reasonLabels_; }
    WTLWidgets::Label* GetDetailsButton() const { return detailsButton_; }
    SolidBarScrollArea* GetScrollArea() const { return scrollArea_; }

private:
    void BuildList();
    void AddRow(const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>& unit, int commandId,
                unsigned depth);
    void AddUnavailableSection(
        const std::shared_ptr<EnterpriseInstaller::Selection>& selection,
        const std::vector<std::shared_ptr<EnterpriseInstaller::SpecificationUnit>>& units);
    void TakeSnapshot();
    void RestoreSnapshot();
    void RefreshRows();
    void ToggleDetails();

    std::shared_ptr<InstallerLogicBase> logic_;
    std::map<int, ComponentRow> rows_;
    std::map<std::shared_ptr<EnterpriseInstaller::SpecificationUnit>, bool> snapshot_;
    std::vector<WTLWidgets::Label*> reasonLabels_;
    WTLWidgets::Label* detailsButton_ = nullptr;
    SolidBarScrollArea* scrollArea_ = nullptr;
};

class PanelSelectedComponents : public SettingsPanelTraits {
public:
    // At most this many names in the summary.
    static constexpr unsigned kMaxNames = 3;

    PanelSelectedComponents(std::shared_ptr<InstallerLogicBase> logic, WizardPage* page,
                            SettingsWizard* wizard)
        : logic_(std::move(logic)), page_(page), wizard_(wizard) {}

    std::u16string GetTitle() override;
    // The first three selected names, one a line, then " and {0} more...".
    std::u16string GetValue() override;
    std::u16string GetWarning() override;
    // Nothing would be installed (never for an installed product).
    bool IsHighlighted() override;
    bool IsApplicable() override;
    bool IsChangeable() override { return true; }
    WizardPage* GetPage() override { return page_; }

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    WizardPage* page_;
    SettingsWizard* wizard_;
};

}  // namespace TolvInstaller
