#include "wizard/pages/preparing_issues.h"

#include "../framework/scale.h"
#include "core/messages.h"
#include "wizard/framework/page_elements.h"

namespace TolvInstaller {

using FrameworkDetail::X;
using FrameworkDetail::Y;

PagePreparingIssues::PagePreparingIssues(WTLWidgets::Object* parent)
    : NavigationWizardPage(parent) {
    CreateHeader(Common::GetMessageText(kTitleText));
    scrollArea_ = new SolidBarScrollArea(GetContentArea());
    scrollArea_->SetWidth(X(kPageWidth));
    scrollArea_->SetPreferredWidth(X(kPageWidth));
    scrollArea_->Show();
    issuesColumn_ = new WTLWidgets::ObjectVerticalPacker(scrollArea_);
    issuesColumn_->SetBackgroundColor(kIssuesBackground);
    issuesColumn_->SetPadding(X(8), X(24), Y(8), Y(8));
    issuesColumn_->Show();

    AddButton(kBackCommand, Common::GetMessageText(kBackText), kDeclineStyle);
    AddButton(kNextCommand, Common::GetMessageText(kNextText), kConfirmStyle);
    AddButton(kStartInstallationCommand, Common::GetMessageText(kStartText), kConfirmStyle);
    AddButton(kGenerateMstCommand, Common::GetMessageText(kGenerateMstText), kDeclineStyle);
    CreateFooter();
}

void PagePreparingIssues::Show() {
    const int height = Y(kPageHeight) - GetNavigationHeight();
    scrollArea_->SetHeight(height);
    scrollArea_->SetPreferredHeight(height);
    NavigationWizardPage::Show();
}

bool PagePreparingIssues::ShowIssues(const std::vector<EnterpriseInstaller::Issue>& issues) {
    for (WTLWidgets::Object* child : issuesColumn_->GetChildren()) delete child;
    bool first = true;
    for (const EnterpriseInstaller::Issue& issue : issues) {
        if (!first) issuesColumn_->AddSpacer(0, Y(16), 0);
        first = false;
        auto* row = new WTLWidgets::ObjectHorizontalPacker(issuesColumn_);
        row->Show();
        // A column of its own keeps the icon at its size beside a text of
        // several lines (the row gives its children the row's height).
        auto* iconColumn = new WTLWidgets::ObjectVerticalPacker(row);
        iconColumn->Show();
        WTLWidgets::Object* icon = iconColumn->AddPngImage(kWarningImage);
        icon->Show();
        row->AddSpacer(X(8), 0, 0);
        // The rich text's width is given at 96 DPI; the icon's is scaled.
        const int width = X(kPageWidth - 2 * 8 - 24) - icon->GetWidth();
        WTLWidgets::ObjectCStaticEx* text = CreateRichText(row, 0, 1);
        text->SetWidth(width);
        text->SetPreferredWidth(width);
        text->SetBackgroundColor(kIssuesBackground);
        text->SetText(issue.text);
        text->SetClipObject(scrollArea_);
        text->Show();
    }
    issuesColumn_->InvalidateLayout();
    OnChildLayoutChanged();
    return issues.empty();
}

bool PagePreparingIssues::ConfirmsClose() const {
    if (!buttonsEnabled_) return false;
    for (int command : {kNextCommand, kStartInstallationCommand}) {
        const WTLWidgets::ColorButton* button = GetButton(command);
        if (button && button->IsVisible() && button->IsEnabled()) return true;
    }
    return false;
}

void PagePreparingIssues::EnableButtons(bool enabled) {
    buttonsEnabled_ = enabled;
    EnableButton(kNextCommand, enabled);
    EnableButton(kStartInstallationCommand, enabled);
}

void PagePreparingIssues::SetButtonMode(int mode) {
    SetButtonVisible(kNextCommand, mode == 0);
    SetButtonVisible(kStartInstallationCommand, mode == 1);
}

void PagePreparingIssues::SetAlternateCaption(bool alternate) {
    SetButtonCaption(kStartInstallationCommand,
                     Common::GetMessageText(alternate ? kUpgradeText : kStartText));
}

void PagePreparingIssues::ShowBackButton(bool show) {
    SetButtonVisible(kBackCommand, show);
}

void PagePreparingIssues::ShowExtraButton(bool show) {
    SetButtonVisible(kGenerateMstCommand, show);
}

}  // namespace TolvInstaller
