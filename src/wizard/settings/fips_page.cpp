#include "wizard/settings/fips_page.h"

#include "core/messages.h"
#include "settings_support.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

using SettingsDetail::CreateBackAndConfirm;
using SettingsDetail::CreateErrorLabel;
using SettingsDetail::X;
using SettingsDetail::Y;

namespace {}  // namespace

PageFipsSettings::PageFipsSettings(WTLWidgets::Object* parent,
                                   std::shared_ptr<InstallerLogicBase> logic,
                                   const BusyPageFactory& busyPage)
    : NavigationWizardPage(parent), logic_(std::move(logic)) {
    CreateHeader(Common::GetMessageText(kTitleText));
    WTLWidgets::ObjectVerticalPacker* content = GetContentArea();
    content->SetPadding(X(24), X(24), Y(24), Y(24));
    checkBox_ =
        CreateLabelledCheckBox(content, Common::GetMessageText(kCheckBoxText), kCheckBoxCommand);
    checkBox_->Show();
    content->AddSpacer(0, Y(8), 0);
    errorLabel_ = CreateErrorLabel(content, kPageWidth - 2 * 24);
    CreateBackAndConfirm(*this, kSettingsDoneCommand, kDoneText);
    WizardPage* busy = busyPage(parent, Common::GetMessageText(kBusyText));
    if (busy) busy->Hide();
    batch_ = std::make_unique<SettingsBatch>(this, busy, this);
}

PageFipsSettings::~PageFipsSettings() {
    // The launcher joins its batch, whose callback is this page.
    batch_.reset();
}

void PageFipsSettings::Show() {
    const bool enabled = logic_->GetFipsManagement()->IsEnabled();
    checkBox_->SetChecked(enabled);
    errorLabel_->Hide();
    NavigationWizardPage::Show();
    entryValue_ = enabled;
}

void PageFipsSettings::Reveal() {
    NavigationWizardPage::Show();
}

void PageFipsSettings::Switch(bool enabled, bool thenBack) {
    backAfterSwitch_ = thenBack;
    errorLabel_->Hide();
    std::shared_ptr<FipsManagement> fips = logic_->GetFipsManagement();
    batch_->Start({std::make_shared<FunctionOperation>(
        "SetFipsModeOperation", [fips, enabled] { fips->SetEnabled(enabled); })});
}

bool PageFipsSettings::HandleCommand(int id, int) {
    if (batch_->IsRunning()) return id == kCheckBoxCommand || id == kBackCommand;
    if (id == kCheckBoxCommand) {
        Switch(checkBox_->IsChecked(), false);
        return true;
    }
    if (id == kBackCommand) {
        // Nothing to restore: the wizard steps back at once.
        if (logic_->GetFipsManagement()->IsEnabled() == entryValue_) return false;
        Switch(entryValue_, true);
        return true;
    }
    return false;
}

void PageFipsSettings::OnFailed(const Common::Error& error) {
    backAfterSwitch_ = false;
    batch_->Finish([this] { Reveal(); });
    checkBox_->SetChecked(logic_->GetFipsManagement()->IsEnabled());
    errorLabel_->SetText(error.GetText());
    errorLabel_->Show();
    OnChildLayoutChanged();
}

void PageFipsSettings::OnCancelled() {
    backAfterSwitch_ = false;
    batch_->Finish([this] { Reveal(); });
    checkBox_->SetChecked(logic_->GetFipsManagement()->IsEnabled());
}

void PageFipsSettings::OnSucceeded() {
    const bool back = backAfterSwitch_;
    backAfterSwitch_ = false;
    batch_->Finish([this] { Reveal(); });
    // The restore is written: Back goes on to the wizard.
    if (back && GetParent()) GetParent()->OnCommand(kBackCommand, 0);
}

}  // namespace TolvInstaller
