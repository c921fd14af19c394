#include "wizard/framework/wizard_page.h"

#include <algorithm>

#include "core/messages.h"
#include "scale.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

namespace {

using WTLWidgets::DpiScaler;

using FrameworkDetail::X;
using FrameworkDetail::Y;

constexpr float kTitleFontSize = 16;
constexpr int kFooterHeight = 64;
constexpr int kButtonGap = 16;

}  // namespace

WizardPage::WizardPage(WTLWidgets::Object* parent) : ObjectVerticalPacker(parent) {
    SetPreferredWidth(X(kPageWidth));
    SetPreferredHeight(Y(kPageHeight));
}

std::u16string WizardPage::GetCloseConfirmationText() const {
    return Common::GetMessageText(kCloseConfirmationText);
}

NavigationWizardPage::NavigationWizardPage(WTLWidgets::Object* parent) : WizardPage(parent) {}

void NavigationWizardPage::Show() {
    WizardPage::Show();
    OnChildLayoutChanged();
}

void NavigationWizardPage::OnChildLayoutChanged() {
    if (!IsVisible()) return;
    if (contentArea_) {
        const int height = Y(kPageHeight) - GetNavigationHeight();
        contentArea_->SetHeight(height);
        contentArea_->SetPreferredHeight(height);
    }
    WizardPage::OnChildLayoutChanged();
}

int NavigationWizardPage::GetNavigationHeight() const {
    int height = headerHeight_ + footerHeight_;
    if (issuePanel_) {
        height += issuePanel_->GetPreferredHeight(X(kPageWidth));
        height += issueDelimiter_->GetFixedPreferredHeight();
    }
    return height;
}

void NavigationWizardPage::CreateIssuePanel(bool warning, const std::u16string& text) {
    issueDelimiter_ = CreateDelimiter(this, kPageWidth, 2);
    issuePanel_ = new IssuePanel(this, text, warning, 10, X(kPageWidth));
    issuePanel_->Show();
}

void NavigationWizardPage::SetIssueText(const std::u16string& text) {
    if (!issuePanel_) return;
    issuePanel_->SetText(text);
    OnChildLayoutChanged();
}

void NavigationWizardPage::CreateHeader(const std::u16string& title) {
    const std::u16string& light = GetFontFamilies().light;
    Gdiplus::Font font(light.c_str(), kTitleFontSize, Gdiplus::FontStyleRegular,
                       Gdiplus::UnitPoint);
    const int textHeight = WTLWidgets::MeasureTextHeight(&font, title, X(kPageWidth - 2 * 32));
    const int height = std::max(textHeight + 2 * Y(8), Y(64));

    headerRow_ = new WTLWidgets::ObjectHorizontalPacker(this);
    headerRow_->SetPreferredWidth(X(kPageWidth));
    headerRow_->SetPreferredHeight(height);
    headerRow_->Show();

    title_ = CreateFilledBox(headerRow_, kPageWidth - 2 * 32, 0, kTransparentColor);
    title_->SetText(title);
    title_->SetTextColor(kDarkTextColor);
    title_->SetFontSize(kTitleFontSize);
    title_->SetTextAlignment(Gdiplus::StringAlignmentNear);
    title_->SetFontFamily(light);
    title_->SetHeight(height);
    title_->SetPreferredWidth(X(kPageWidth - 2 * 32));
    title_->SetPreferredHeight(height);
    title_->SetPadding(X(16), 0, Y(8), Y(8));
    title_->Show();

    auto* column = new WTLWidgets::ObjectVerticalPacker(headerRow_);
    column->SetWidth(X(64));
    column->SetPreferredWidth(X(64));
    column->SetHeight(height);
    column->SetPreferredHeight(height);
    column->Show();
    windowButtons_ = new WindowButtons(column);
    auto* push = new WTLWidgets::Object(column);
    push->SetExpand(WTLWidgets::kExpandVertical);
    push->Show();

    CreateDelimiter(this, kPageWidth, 2);
    headerHeight_ = height + Y(2);

    contentArea_ = new WTLWidgets::ObjectVerticalPacker(this);
    contentArea_->SetBackgroundColor(GetBrandingColor("PageBackgroundColor"));
    contentArea_->SetWidth(X(kPageWidth));
    contentArea_->SetPreferredWidth(X(kPageWidth));
    contentArea_->Show();
}

void NavigationWizardPage::AddButton(int commandId, const std::u16string& caption, int style) {
    buttons_.push_back({commandId, caption, style});
}

void NavigationWizardPage::CreateFooter() {
    CreateDelimiter(this, kPageWidth, 2);
    footerRow_ = new WTLWidgets::ObjectHorizontalPacker(this);
    footerRow_->SetWidth(X(kPageWidth));
    footerRow_->SetPreferredWidth(X(kPageWidth));
    footerRow_->SetHeight(Y(kFooterHeight));
    footerRow_->SetPreferredHeight(Y(kFooterHeight));
    footerRow_->SetPadding(0, X(16), Y(16), Y(16));
    footerRow_->Show();
    footerFiller_ = CreateFilledBox(footerRow_, 0, kFooterHeight, kTransparentColor);
    footerFiller_->Show();

    const std::u16string& family = GetFontFamilies().regular;
    const int lastId = buttons_.empty() ? 0 : buttons_.back().commandId;
    for (NavigationButton& record : buttons_) {
        record.button =
            record.style == kConfirmStyle
                ? CreateFooterConfirmButton(footerRow_, record.caption, record.commandId, 0,
                                            kPageWidth, 32, 10, family)
                : CreateFooterDeclineButton(footerRow_, record.caption, record.commandId, 0,
                                            kPageWidth, 32, 10, family);
        record.button->Show();
        if (record.commandId != lastId) record.spacer = footerRow_->AddSpacer(X(kButtonGap), 0, 0);
    }
    UpdateFooterLayout();
    footerHeight_ = Y(kFooterHeight) + Y(2);
}

void NavigationWizardPage::UpdateFooterLayout() {
    if (!footerFiller_) return;
    int sum = 0;
    for (const NavigationButton& record : buttons_) {
        if (!record.button || !record.button->IsVisible()) continue;
        sum += record.button->GetWidth();
        if (record.spacer) sum += record.spacer->GetFixedPreferredWidth();
    }
    const int width = X(kPageWidth) - X(16) - sum;
    footerFiller_->SetWidth(width);
    footerFiller_->SetPreferredWidth(width);
}

NavigationWizardPage::NavigationButton* NavigationWizardPage::Find(int commandId) {
    for (NavigationButton& record : buttons_)
        if (record.commandId == commandId) return &record;
    return nullptr;
}

WTLWidgets::ColorButton* NavigationWizardPage::GetButton(int commandId) const {
    for (const NavigationButton& record : buttons_)
        if (record.commandId == commandId) return record.button;
    return nullptr;
}

void NavigationWizardPage::EnableButton(int commandId, bool enabled) {
    NavigationButton* record = Find(commandId);
    if (!record || !record->button || record->button->IsEnabled() == enabled) return;
    record->button->SetEnabled(enabled);
    record->button->Invalidate();
}

void NavigationWizardPage::EnableAllButtons(bool enabled) {
    for (const NavigationButton& record : buttons_) {
        if (!record.button || record.button->IsEnabled() == enabled) continue;
        record.button->SetEnabled(enabled);
        record.button->Invalidate();
    }
}

void NavigationWizardPage::SetButtonVisible(int commandId, bool visible) {
    NavigationButton* record = Find(commandId);
    if (!record || !record->button) return;
    for (WTLWidgets::Object* widget :
         {static_cast<WTLWidgets::Object*>(record->button), record->spacer}) {
        if (!widget) continue;
        if (visible)
            widget->Show();
        else
            widget->Hide();
    }
    UpdateFooterLayout();
}

void NavigationWizardPage::SetButtonCaption(int commandId, const std::u16string& caption) {
    NavigationButton* record = Find(commandId);
    if (!record || !record->button) return;
    record->button->SetText(caption);
    record->caption = caption;
    UpdateFooterLayout();
}

void PagesWalker::Push(WizardPage* page) {
    if (WizardPage* current = GetCurrentPage()) current->Hide();
    pages_.push_back(page);
    if (page) page->Show();
}

void PagesWalker::DropBusyPages() {
    while (!pages_.empty() && pages_.back()->IsBusyPage()) pages_.pop_back();
}

void PagesWalker::GoBack(int pages) {
    if (WizardPage* current = GetCurrentPage()) current->Hide();
    DropBusyPages();
    for (int i = 0; i < pages && !pages_.empty(); ++i) {
        pages_.pop_back();
        DropBusyPages();
    }
    if (WizardPage* current = GetCurrentPage()) current->Show();
}

void PagesWalker::Clear() {
    if (WizardPage* current = GetCurrentPage()) current->Hide();
    pages_.clear();
}

}  // namespace TolvInstaller
