#include "wizard/settings/logon_account_pages.h"

#include "core/messages.h"
#include "logging/logging.h"
#include "operations/check_operations.h"
#include "settings_support.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

using SettingsDetail::CreateBackAndConfirm;
using SettingsDetail::CreateErrorLabel;
using SettingsDetail::X;
using SettingsDetail::Y;

namespace {}  // namespace

PageLogonAccount::PageLogonAccount(
    WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic,
    std::shared_ptr<AdministratorRequiredCallback> administratorQuery, std::u16string componentId)
    : NavigationWizardPage(parent),
      logic_(std::move(logic)),
      group_(std::make_shared<WTLWidgets::RadioButtonGroup>()),
      administratorQuery_(std::move(administratorQuery)),
      componentId_(std::move(componentId)) {
    CreateHeader(Common::GetMessageText(kTitleText));
    WTLWidgets::ObjectVerticalPacker* content = GetContentArea();
    content->SetPadding(X(24), 0, Y(24), 0);
    const struct {
        int command;
        std::uint32_t text;
        WTLWidgets::RadioButton** option;
    } options[] = {{kSystemCommand, kSystemText, &systemOption_},
                   {kNewCommand, kNewText, &newOption_},
                   {kExistingCommand, kExistingText, &existingOption_}};
    for (const auto& o : options) {
        *o.option =
            CreateRadioButtonPanel(content, o.command, group_, Common::GetMessageText(o.text));
        content->AddSpacer(0, Y(16), 0);
    }
    row_ = new PanelSelectUserAccount(content, 24);
    row_->Show();

    auto* errors = new WTLWidgets::ObjectVerticalPacker(content);
    errors->SetPadding(X(24), X(24), Y(13), 0);
    errors->Show();
    errorLabel_ = CreateErrorLabel(errors, kPageWidth - 4 * 24);

    auto* note = new WTLWidgets::ObjectVerticalPacker(content);
    note->SetPadding(0, X(24), Y(16), 0);
    note->Show();
    noteLabel_ = CreateLabel(note, Common::GetMessageText(kNoteText));
    noteLabel_->SetTextColor(kDescriptionColor);
    noteLabel_->SetWidth(X(kPageWidth - 2 * 24));
    noteLabel_->Show();

    CreateBackAndConfirm(*this, kAccountDoneCommand, kDoneText);
}

PageLogonAccount::~PageLogonAccount() {
    // The launcher joins its batch, whose callback is this page.
    launcher_.reset();
}

std::shared_ptr<Account> PageLogonAccount::GetAccount() const {
    return logic_->GetAccountManagement()->GetAccountFor(componentId_);
}

WTLWidgets::RadioButton* PageLogonAccount::GetOption(int commandId) const {
    switch (commandId) {
        case kSystemCommand:
            return systemOption_;
        case kNewCommand:
            return newOption_;
        case kExistingCommand:
            return existingOption_;
        default:
            return nullptr;
    }
}

void PageLogonAccount::Show() {
    std::shared_ptr<Account> account = GetAccount();
    savedNew_ = account->IsNewAccount();
    savedSystem_ = account->IsSystemAccount();
    const Credentials credentials = account->GetCredentials();
    savedLogin_ = credentials.first;
    savedPassword_ = credentials.second;
    savedPasswordRequired_ = account->IsPasswordRequired();
    savedError_ = account->GetError();

    auto unit = logic_->GetSpecification()->Find(componentId_);
    const bool installed =
        unit && logic_->GetComponentExpert()->GetInstallationState(unit) == kInstalledState;
    noteText_ = Common::GetMessageText(logic_->IsMstMode() ? kMstNoteText
                                       : installed         ? kInstalledNoteText
                                                           : kNoteText);
    if (savedSystem_) {
        group_->Select(systemOption_);
        row_->SetUserName(u"");
        row_->SetPassword(u"");
        Choose(kSystemCommand);
    } else if (savedNew_) {
        group_->Select(newOption_);
        row_->SetUserName(u"");
        row_->SetPassword(u"");
        Choose(kNewCommand);
    } else {
        group_->Select(existingOption_);
        row_->SetUserName(savedLogin_);
        row_->SetPassword(savedPassword_);
        systemOption_->SetEnabled(!installed);
        newOption_->SetEnabled(!installed);
        row_->SetUserNameEditable(!installed);
        Choose(kExistingCommand);
    }
    NavigationWizardPage::Show();
}

void PageLogonAccount::Hide() {
    errorLabel_->Hide();
    NavigationWizardPage::Hide();
}

void PageLogonAccount::ShowRowForChoice() {
    if (existingOption_->IsChecked())
        row_->Show();
    else
        row_->Hide();
}

void PageLogonAccount::Choose(int commandId) {
    ShowRowForChoice();
    UpdateDoneButton();
    noteLabel_->SetText(commandId == kExistingCommand ? noteText_
                                                      : Common::GetMessageText(kNoteText));
    OnChildLayoutChanged();
}

void PageLogonAccount::UpdateDoneButton() {
    if (errorLabel_->IsVisible()) {
        errorLabel_->Hide();
        OnChildLayoutChanged();
    }
    const bool enabled = systemOption_->IsChecked() || newOption_->IsChecked() ||
                         (!row_->GetUserName().empty() && !row_->GetPassword().empty());
    EnableButton(kAccountDoneCommand, enabled && !checking_);
}

bool PageLogonAccount::HandleCommand(int id, int) {
    if (checking_) return id == kAccountDoneCommand || id == kBackCommand;
    switch (id) {
        case kSystemCommand:
        case kNewCommand:
        case kExistingCommand:
            Choose(id);
            return true;
        case kAccountDoneCommand: {
            std::shared_ptr<Account> account = GetAccount();
            account->SetError(Common::Error());
            if (newOption_->IsChecked())
                account->SetNewAccount();
            else if (systemOption_->IsChecked())
                account->SetSystemAccount();
            else
                account->SetCustomAccount({row_->GetUserName(), row_->GetPassword()});
            if (logic_->IsMstMode()) {
                if (GetParent()) GetParent()->OnCommand(kSettingsDoneCommand, 0);
                return true;
            }
            checking_ = true;
            EnableButton(kAccountDoneCommand, false);
            launcher_.reset();
            launcher_ = std::make_unique<OperationLauncher>(this);
            launcher_->Add(std::make_shared<CheckLogonAccountOperation>(logic_, true, componentId_,
                                                                        administratorQuery_));
            launcher_->Start();
            return true;
        }
        case kBackCommand: {
            std::shared_ptr<Account> account = GetAccount();
            account->SetCustomAccount({savedLogin_, savedPassword_});
            if (savedNew_) account->SetNewAccount();
            if (savedSystem_) account->SetSystemAccount();
            account->SetPasswordRequired(savedPasswordRequired_);
            account->SetError(savedError_);
            return false;
        }
        default:
            return false;
    }
}

void PageLogonAccount::OnControlsReset() {
    row_->OnControlsReset();
    ShowRowForChoice();
    UpdateDoneButton();
}

void PageLogonAccount::OnEditChange(int controlId) {
    row_->OnEditChange(controlId);
    ShowRowForChoice();
    UpdateDoneButton();
}

void PageLogonAccount::OnFailed(const Common::Error& error) {
    checking_ = false;
    // The full text goes to the log; the password is not part of it.
    const std::string logged = error.ToUtf8String();
    if (!logged.empty())
        Logging::WriteText(nullptr, Logging::INFORMATION, logged.data(), logged.size());
    UpdateDoneButton();
    errorLabel_->SetText(error.GetText());
    errorLabel_->Show();
    OnChildLayoutChanged();
}

void PageLogonAccount::OnSucceeded() {
    checking_ = false;
    errorLabel_->Hide();
    UpdateDoneButton();
    if (GetParent()) GetParent()->OnCommand(kSettingsDoneCommand, 0);
}

}  // namespace TolvInstaller
