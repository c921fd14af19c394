#include "wizard/settings/components_page.h"

#include <climits>

#include "app/preset.h"
#include "app/scope_guard.h"
#include "app/unit_filters.h"
#include "core/messages.h"
#include "domain/experts.h"
#include "logic/installer_logic_base.h"
#include "settings_panel_detail.h"
#include "wizard/framework/page_elements.h"
#include "wizard/settings/components_tree.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

namespace {

using SettingsDetail::Text;
using SettingsDetail::X;
using SettingsDetail::Y;

using EnterpriseInstaller::SpecificationUnit;

std::u16string Property(const SpecificationUnit& unit, const char* name) {
    return unit.HasProperty(name) ? unit.GetProperty(name) : std::u16string();
}

constexpr char16_t kTreeUnit[] = u"guiTree";
constexpr int kIndent = 24;
constexpr int kSectionMargin = 24;
constexpr int kGap = 8;

}  // namespace

std::vector<std::u16string> GetComponentScope(InstallerLogicBase& logic) {
    if (logic.IsMstMode()) return {};
    auto preset = logic.GetPreset();
    return preset ? preset->GetComponents() : std::vector<std::u16string>();
}

std::vector<std::pair<std::u16string, unsigned>> WalkScopedComponents(InstallerLogicBase& logic) {
    const EnterpriseInstaller::ScopeFilter scope(GetComponentScope(logic));
    EnterpriseInstaller::ComponentsTree tree(logic.GetSpecification()->Get(kTreeUnit));
    std::vector<std::pair<std::u16string, unsigned>> nodes;
    for (auto walk = tree.CreateIterator(); walk->IsValid(); walk->Next()) {
        auto node = walk->Value();
        if (scope.Admits(node.first)) nodes.push_back(std::move(node));
    }
    return nodes;
}

PageSelectComponents::PageSelectComponents(WTLWidgets::Object* parent,
                                           std::shared_ptr<InstallerLogicBase> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic)) {
    CreateHeader(Text(SettingsTexts::kWhatToInstall));
    scrollArea_ = new SolidBarScrollArea(GetContentArea());
    scrollArea_->SetWidth(X(kPageWidth));
    scrollArea_->SetPadding(0, 0, Y(16), Y(16));
    scrollArea_->Show();
    AddButton(kBackCommand, Text(SettingsTexts::kBack), kDeclineStyle);
    AddButton(kDoneCommand, Text(SettingsTexts::kDone), kConfirmStyle);
    CreateFooter();
}

void PageSelectComponents::Show() {
    while (!scrollArea_->GetChildren().empty()) delete scrollArea_->GetChildren().front();
    rows_.clear();
    reasonLabels_.clear();
    detailsButton_ = nullptr;
    BuildList();
    TakeSnapshot();
    RefreshRows();
    const int height = Y(kPageHeight) - GetNavigationHeight();
    scrollArea_->SetHeight(height);
    scrollArea_->SetPreferredHeight(height);
    scrollArea_->ScrollTo(0);
    NavigationWizardPage::Show();
}

void PageSelectComponents::BuildList() {
    auto specification = logic_->GetSpecification();
    auto selection = EnterpriseInstaller::CreateSelection(specification);
    std::vector<std::shared_ptr<SpecificationUnit>> unavailable;
    int command = kFirstRowCommand;
    for (const auto& [id, depth] : WalkScopedComponents(*logic_)) {
        auto unit = specification->Get(id);
        if (selection->IsDisabled(unit))
            unavailable.push_back(unit);
        else
            AddRow(unit, command++, depth);
    }
    WTLWidgets::Object* filler = CreateFilledBox(scrollArea_, kPageWidth, 16, kTransparentColor);
    filler->SetPreferredHeight(Y(16));
    filler->Show();
    if (!unavailable.empty()) AddUnavailableSection(selection, unavailable);
}

void PageSelectComponents::AddRow(const std::shared_ptr<SpecificationUnit>& unit, int commandId,
                                  unsigned depth) {
    auto* row = new WTLWidgets::ObjectHorizontalPacker(scrollArea_);
    row->SetPadding(X(kIndent * static_cast<int>(depth)), 0, 0, Y(kGap));
    row->SetWidth(X(kPageWidth));
    row->SetPreferredWidth(X(kPageWidth));
    row->Show();
    auto* boxColumn = new WTLWidgets::ObjectVerticalPacker(row);
    boxColumn->SetPadding(0, 0, 3, 0);
    boxColumn->Show();
    WTLWidgets::CheckBox* box = CreateCheckBox(boxColumn, commandId);
    box->Show();
    row->AddSpacer(X(kGap), 0, 0)->SetMouseDelegate(box);
    WTLWidgets::Label* name = CreateLabel(row, Property(*unit, "displayName"));
    name->SetMouseDelegate(box);
    row->AddSpacer(X(kGap), 0, 0)->SetMouseDelegate(box);
    WTLWidgets::Label* note = CreateLabel(row, Property(*unit, "note"));
    note->SetFontSize(9);
    note->SetTextColor(kNoteColor);
    note->SetMouseDelegate(box);
    rows_[commandId] = ComponentRow{box, name, note, Property(*unit, "id"), true};
}

void PageSelectComponents::AddUnavailableSection(
    const std::shared_ptr<EnterpriseInstaller::Selection>& selection,
    const std::vector<std::shared_ptr<SpecificationUnit>>& units) {
    auto* header = new WTLWidgets::ObjectVerticalPacker(scrollArea_);
    header->SetPadding(X(kSectionMargin), X(kSectionMargin), 0, Y(kGap));
    header->Show();
    CreateDelimiter(header, kPageWidth - 2 * kSectionMargin, 2);
    header->AddSpacer(0, Y(16), 0);
    CreateLabel(header, Text(SettingsTexts::kCannotBeInstalled));

    for (const auto& unit : units) {
        std::u16string reason;
        selection->IsDisabled(unit, &reason);
        auto* entry = new WTLWidgets::ObjectVerticalPacker(scrollArea_);
        entry->SetPadding(X(kSectionMargin), X(kSectionMargin), 0, 0);
        entry->Show();
        CreateLabel(entry, Property(*unit, "displayName"));
        WTLWidgets::Label* label = CreateLabel(entry, reason);
        label->SetPadding(0, 0, 0, Y(kGap));
        label->SetTextColor(kReasonColor);
        label->Hide();
        reasonLabels_.push_back(label);
    }

    auto* link = new WTLWidgets::ObjectVerticalPacker(scrollArea_);
    link->SetPadding(X(kSectionMargin), X(kSectionMargin), Y(kGap), 0);
    link->Show();
    detailsButton_ = CreateButton(link, Text(SettingsTexts::kShowDetails), kDetailsCommand, false);
    const int height = WTLWidgets::MeasureTextHeight(detailsButton_->GetFont(),
                                                     detailsButton_->GetText(), INT_MAX);
    detailsButton_->SetHeight(height);
    detailsButton_->SetPreferredHeight(height);
    detailsButton_->SetTextAlignment(Gdiplus::StringAlignmentNear);
    link->AddSpacer(0, Y(24), 0);
}

void PageSelectComponents::TakeSnapshot() {
    auto specification = logic_->GetSpecification();
    auto selection = EnterpriseInstaller::CreateSelection(specification);
    snapshot_.clear();
    for (const auto& unit :
         specification->Select(std::make_shared<EnterpriseInstaller::SelectionFilter>(selection)))
        snapshot_[unit] = selection->IsSelected(unit);
}

void PageSelectComponents::RestoreSnapshot() {
    auto selection = EnterpriseInstaller::CreateSelection(logic_->GetSpecification());
    for (const auto& [unit, selected] : snapshot_) selection->Deselect(unit);
    for (const auto& [unit, selected] : snapshot_)
        if (selected) selection->Select(unit);
}

void PageSelectComponents::RefreshRows() {
    auto specification = logic_->GetSpecification();
    auto selection = EnterpriseInstaller::CreateSelection(specification);
    bool anyChecked = false;
    for (auto& [command, row] : rows_) {
        auto unit = specification->Get(row.unitId);
        row.enabled = !selection->IsDisabled(unit);
        row.checkBox->SetEnabled(row.enabled);
        const bool selected = selection->IsSelected(unit);
        row.checkBox->SetChecked(selected);
        row.name->SetTextColor(row.enabled ? kNameColor : kDisabledNameColor);
        row.note->SetVisible(selected);
        anyChecked = anyChecked || selected;
    }
    EnableButton(kDoneCommand, anyChecked);
}

void PageSelectComponents::ToggleDetails() {
    if (reasonLabels_.empty()) return;
    const bool hide = reasonLabels_.front()->IsVisible();
    detailsButton_->SetText(Text(hide ? SettingsTexts::kShowDetails : SettingsTexts::kHideDetails));
    for (WTLWidgets::Label* label : reasonLabels_) label->SetVisible(!hide);
    scrollArea_->ScrollTo(scrollArea_->GetMaxScroll());
    NavigationWizardPage::Show();
}

bool PageSelectComponents::HandleCommand(int id, int) {
    if (id == kBackCommand) {
        RestoreSnapshot();
        return false;
    }
    if (id == kDetailsCommand) {
        ToggleDetails();
        return true;
    }
    auto row = rows_.find(id);
    if (row == rows_.end()) return false;
    if (row->second.enabled) {
        auto specification = logic_->GetSpecification();
        auto selection = EnterpriseInstaller::CreateSelection(specification);
        auto unit = specification->Get(row->second.unitId);
        if (row->second.checkBox->IsChecked())
            selection->Select(unit);
        else
            selection->Deselect(unit);
    }
    RefreshRows();
    return true;
}

std::u16string PanelSelectedComponents::GetTitle() {
    return Text(SettingsTexts::kWhatToInstall);
}

std::u16string PanelSelectedComponents::GetValue() {
    auto specification = logic_->GetSpecification();
    auto selection = EnterpriseInstaller::CreateSelection(specification);
    std::u16string value;
    unsigned count = 0;
    for (const auto& node : WalkScopedComponents(*logic_)) {
        auto unit = specification->Get(node.first);
        if (!selection->IsSelected(unit)) continue;
        if (count < kMaxNames) {
            if (count > 0) value += u"\n";
            value += Property(*unit, "displayName");
        }
        ++count;
    }
    if (count > kMaxNames)
        value += u" " + FormatWithUnsigned(Text(SettingsTexts::kAndMore), count - kMaxNames);
    return value;
}

std::u16string PanelSelectedComponents::GetWarning() {
    return Text(SettingsTexts::kRequired);
}

bool PanelSelectedComponents::IsHighlighted() {
    if (logic_->GetProductExpert()->IsInstalled()) return false;
    auto specification = logic_->GetSpecification();
    auto chosen = std::make_shared<EnterpriseInstaller::SelectionFilter>(
        EnterpriseInstaller::CreateSelection(specification));
    chosen->SetSelected(true);
    chosen->SetSupportive(false);
    auto filter = InstSupp::CreateAndFilter();
    filter->Add(chosen);
    if (!logic_->IsMstMode())
        filter->Add(std::make_shared<EnterpriseInstaller::ScopeFilter>(GetComponentScope(*logic_)));
    return !specification->Any(filter);
}

bool PanelSelectedComponents::IsApplicable() {
    return wizard_ && wizard_->WasSettingsPageShown();
}

}  // namespace TolvInstaller
