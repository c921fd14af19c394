// "Important notes": the problems the launch-condition inspections found,
// with the ways on (Back, Next, START INSTALLATION or Upgrade, GENERATE
// .MST) that the installer flow shows, hides and enables.
#pragma once

#include <vector>

#include "app/issue.h"
#include "wizard/framework/wizard_page.h"

namespace TolvInstaller {

class PagePreparingIssues : public NavigationWizardPage {
public:
    static constexpr std::uint32_t kTitleText = 4086;        // "Important notes"
    static constexpr std::uint32_t kBackText = 4084;         // "Back"
    static constexpr std::uint32_t kNextText = 4087;         // "Next"
    static constexpr std::uint32_t kStartText = 4088;        // "START INSTALLATION"
    static constexpr std::uint32_t kGenerateMstText = 4089;  // "GENERATE .MST"
    static constexpr std::uint32_t kUpgradeText = 4090;      // "Upgrade"
    static constexpr std::uint32_t kIssuesBackground = 0xFFF4F7FC;
    static constexpr int kWarningImage = 1948;

    explicit PagePreparingIssues(WTLWidgets::Object* parent);

    bool IsBusyPage() const override { return false; }
    // Only a page with a way on asks before the wizard closes: with Next
    // and START INSTALLATION both disabled or hidden (a blocking issue, a
    // failed launch condition) closing ends the wizard at once.
    bool ConfirmsClose() const override;
    void Show() override;

    // Replaces the rows; true when the list was empty.
    bool ShowIssues(const std::vector<EnterpriseInstaller::Issue>& issues);
    // Enables or disables Next and START INSTALLATION.
    void EnableButtons(bool enabled);
    // 0: Next; 1: START INSTALLATION; 2: neither.
    void SetButtonMode(int mode);
    // "Upgrade" in place of "START INSTALLATION".
    void SetAlternateCaption(bool alternate);
    void ShowBackButton(bool show);
    void ShowExtraButton(bool show);

    WTLWidgets::ObjectVerticalPacker* GetIssuesColumn() const { return issuesColumn_; }
    SolidBarScrollArea* GetScrollArea() const { return scrollArea_; }
    bool AreButtonsEnabled() const { return buttonsEnabled_; }

private:
    SolidBarScrollArea* scrollArea_ = nullptr;
    WTLWidgets::ObjectVerticalPacker* issuesColumn_ = nullptr;
    bool buttonsEnabled_ = true;
};

}  // namespace TolvInstaller
