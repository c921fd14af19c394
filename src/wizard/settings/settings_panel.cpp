#include "wizard/settings/settings_panel.h"

#include <algorithm>

#include "core/messages.h"
#include "settings_panel_detail.h"
#include "wizard/framework/page_elements.h"
#include "wizard/framework/wizard_page.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

namespace {

using SettingsDetail::X;
using SettingsDetail::Y;

WTLWidgets::Label* ColumnLabel(WTLWidgets::Object* column, std::uint32_t color) {
    WTLWidgets::Label* label = CreateLabel(column, u"");
    label->SetTextColor(color);
    label->SetWidth(X(SettingsPanel::kTextColumnWidth));
    label->SetPreferredWidth(X(SettingsPanel::kTextColumnWidth));
    return label;
}

}  // namespace

SettingsPanel::SettingsPanel(WTLWidgets::Object* parent,
                             std::shared_ptr<SettingsPanelTraits> traits, SettingsWizard* wizard)
    : ObjectHorizontalPacker(parent), traits_(std::move(traits)), wizard_(wizard) {
    SetPadding(X(kMarginX), X(kMarginX), Y(kMarginY), Y(kMarginY));
    SetBackgroundColor(kTransparentColor);

    auto* texts = new WTLWidgets::ObjectVerticalPacker(this);
    texts->SetWidth(X(kTextColumnWidth));
    texts->SetPreferredWidth(X(kTextColumnWidth));
    texts->Show();
    title_ = ColumnLabel(texts, kTitleColor);
    title_->SetText(traits_->GetTitle());
    title_->Show();
    value_ = ColumnLabel(texts, kValueColor);
    value_->Show();
    note_ = ColumnLabel(texts, kNoteColor);
    note_->Hide();

    auto* column = new WTLWidgets::ObjectVerticalPacker(this);
    column->SetWidth(X(kButtonColumnWidth));
    column->SetPreferredWidth(X(kButtonColumnWidth));
    column->Show();
    const std::u16string change = Common::GetMessageText(SettingsTexts::kChange);
    button_ = CreateButton(column, change, kChangeCommand, false);
    button_->SetTextAlignment(Gdiplus::StringAlignmentFar);
    // One line of the widest of the three captions, so that the button
    // keeps its width whichever it shows.
    int width = 0;
    for (std::uint32_t text :
         {SettingsTexts::kChange, SettingsTexts::kSpecify, SettingsTexts::kShow})
        width = std::max(
            width,
            WTLWidgets::MeasureTextWidth(button_->GetFont(), Common::GetMessageText(text)) + 1);
    width = std::min(width, X(kButtonColumnWidth));
    button_->SetWidth(width);
    button_->SetPreferredWidth(width);
    column->SetPadding(X(kButtonColumnWidth) - width, 0, 0, 0);
}

bool SettingsPanel::HandleCommand(int id, int) {
    if (id != kChangeCommand) return false;
    if (wizard_) wizard_->ShowPage(traits_->GetPage());
    return true;
}

void SettingsPanel::SetLinesVisible(bool visible) {
    for (Delimiter* line : {lineAbove_, lineBelow_})
        if (line) line->SetVisible(visible);
}

void SettingsPanel::Refresh() {
    applicable_ = traits_->IsApplicable();
    SetVisible(applicable_);
    SetLinesVisible(applicable_);
    if (!applicable_) return;
    const bool highlighted = traits_->IsHighlighted();
    value_->SetText(traits_->GetValue());
    value_->SetVisible(!highlighted);
    note_->SetText(traits_->GetWarning());
    note_->SetVisible(highlighted);
    SetHighlighted(highlighted);
    UpdateButtonText();
}

void SettingsPanel::SetHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    SetBackgroundColor(highlighted ? kHighlightedBackground : kTransparentColor);
    note_->SetVisible(highlighted);
    for (Delimiter* line : {lineAbove_, lineBelow_}) {
        if (!line) continue;
        if (highlighted)
            line->SetBackgroundColor(kHighlightedLineColor);
        else
            line->ResetLineColor();
    }
    Invalidate();
}

void SettingsPanel::UpdateButtonText() {
    std::uint32_t text = SettingsTexts::kShow;
    if (highlighted_)
        text = SettingsTexts::kSpecify;
    else if (traits_->IsChangeable())
        text = SettingsTexts::kChange;
    button_->SetText(Common::GetMessageText(text));
}

}  // namespace TolvInstaller
