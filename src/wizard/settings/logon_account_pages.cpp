#include "wizard/settings/logon_account_pages.h"

#include "core/format.h"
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

namespace {

// The full text of a failed check goes to the log (it holds no password).
void LogCheckFailure(const Common::Error& error) {
    const std::string logged = error.ToUtf8String();
    if (!logged.empty())
        Logging::WriteText(nullptr, Logging::INFORMATION, logged.data(), logged.size());
}

}  // namespace

AccountSnapshot AccountSnapshot::Take(Account& account) {
    AccountSnapshot s;
    s.isNew = account.IsNewAccount();
    s.isSystem = account.IsSystemAccount();
    const Credentials credentials = account.GetCredentials();
    s.login = credentials.first;
    s.password = credentials.second;
    s.passwordRequired = account.IsPasswordRequired();
    s.error = account.GetError();
    return s;
}

void AccountSnapshot::Restore(Account& account) const {
    account.SetCustomAccount({login, password});
    if (isNew) account.SetNewAccount();
    if (isSystem) account.SetSystemAccount();
    account.SetPasswordRequired(passwordRequired);
    account.SetError(error);
}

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
    saved_ = AccountSnapshot::Take(*GetAccount());

    auto unit = logic_->GetSpecification()->Find(componentId_);
    const bool installed =
        unit && logic_->GetComponentExpert()->GetInstallationState(unit) == kInstalledState;
    noteText_ = Common::GetMessageText(logic_->IsMstMode() ? kMstNoteText
                                       : installed         ? kInstalledNoteText
                                                           : kNoteText);
    if (saved_.isSystem) {
        group_->Select(systemOption_);
        row_->SetUserName(u"");
        row_->SetPassword(u"");
        Choose(kSystemCommand);
    } else if (saved_.isNew) {
        group_->Select(newOption_);
        row_->SetUserName(u"");
        row_->SetPassword(u"");
        Choose(kNewCommand);
    } else {
        group_->Select(existingOption_);
        row_->SetUserName(saved_.login);
        row_->SetPassword(saved_.password);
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
        case kBackCommand:
            saved_.Restore(*GetAccount());
            return false;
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
    LogCheckFailure(error);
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

std::u16string GetDomainAccountNote(MachineType& machine) {
    constexpr std::uint32_t kReadOnlyText = 4240;
    constexpr std::uint32_t kControllerAndNodeText = 4241;
    constexpr std::uint32_t kNodeText = 4242;
    constexpr std::uint32_t kMemberText = 4243;
    std::uint32_t text = 0;
    if (machine.IsReadOnlyDomainController())
        text = kReadOnlyText;
    else if (machine.IsDomainController() && machine.IsHyperVClusterNode())
        text = kControllerAndNodeText;
    else if (machine.IsDomainController())
        text = PageLogonAccountDC::kDomainControllerText;
    else if (machine.IsHyperVClusterNode())
        text = kNodeText;
    else if (machine.IsDomainMember())
        text = kMemberText;
    if (text == kReadOnlyText)
        return Common::FormatMessage(Common::GetMessageText(text), RodcGroupsKnowledgeBaseLink());
    return text ? Common::GetMessageText(text) : std::u16string();
}

PageLogonAccountDC::PageLogonAccountDC(
    WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic,
    std::shared_ptr<AdministratorRequiredCallback> administratorQuery, std::u16string componentId)
    : NavigationWizardPage(parent),
      logic_(std::move(logic)),
      administratorQuery_(std::move(administratorQuery)),
      componentId_(std::move(componentId)) {
    CreateHeader(Common::GetMessageText(kTitleText));
    WTLWidgets::ObjectVerticalPacker* content = GetContentArea();
    auto* note = new WTLWidgets::ObjectVerticalPacker(content);
    note->SetPadding(X(24), X(24), Y(16), 0);
    note->Show();
    noteLabel_ = CreateLabel(note, Common::GetMessageText(kDomainControllerText));
    noteLabel_->SetFontSize(10);
    noteLabel_->SetTextColor(kDarkTextColor);
    noteLabel_->SetWidth(X(kPageWidth - 2 * 24));
    noteLabel_->Show();

    auto* fields = new WTLWidgets::ObjectVerticalPacker(content);
    fields->SetPadding(X(24 + 16), X(24), Y(24), 0);
    fields->Show();
    row_ = new PanelSelectUserAccount(fields, 24);
    row_->Show();
    auto* errors = new WTLWidgets::ObjectVerticalPacker(fields);
    errors->SetPadding(X(24), X(24), Y(13), 0);
    errors->Show();
    errorLabel_ = CreateErrorLabel(errors, kPageWidth - 4 * 24 - 16);
    CreateBackAndConfirm(*this, kAccountDoneCommand, kDoneText);
}

PageLogonAccountDC::~PageLogonAccountDC() {
    // The launcher joins its batch, whose callback is this page.
    launcher_.reset();
}

std::shared_ptr<Account> PageLogonAccountDC::GetAccount() const {
    return logic_->GetAccountManagement()->GetAccountFor(componentId_);
}

void PageLogonAccountDC::ShowError(const Common::Error& error) {
    errorValues_ = {row_->GetUserName(), row_->GetPassword()};
    errorLabel_->SetText(error.GetText());
    errorLabel_->Show();
    OnChildLayoutChanged();
}

void PageLogonAccountDC::Show() {
    std::shared_ptr<Account> account = GetAccount();
    saved_ = AccountSnapshot::Take(*account);
    auto unit = logic_->GetSpecification()->Find(componentId_);
    const bool update = unit && logic_->GetComponentExpert()->GetUpgradeState(unit) == kUpdateState;
    noteLabel_->SetText(update ? std::u16string(Common::GetMessageText(kInstalledNoteText))
                               : GetDomainAccountNote(*logic_->GetMachineType()));
    errorLabel_->Hide();
    if (saved_.isSystem || saved_.isNew) {
        row_->SetUserName(u"");
        row_->SetPassword(u"");
    } else {
        row_->SetUserName(saved_.login);
        row_->SetPassword(saved_.password);
        row_->SetUserNameEditable(!update);
    }
    UpdateDoneButton();
    // An error of an earlier check shows whenever the page does.
    if (!saved_.isSystem && !saved_.isNew && saved_.error && saved_.error.GetCode() != 0)
        ShowError(saved_.error);
    NavigationWizardPage::Show();
}

void PageLogonAccountDC::Hide() {
    errorLabel_->Hide();
    NavigationWizardPage::Hide();
}

void PageLogonAccountDC::UpdateDoneButton() {
    // Showing a hint or a value changes the control's text too: only a
    // changed value hides the error.
    if (errorLabel_->IsVisible() &&
        Credentials{row_->GetUserName(), row_->GetPassword()} != errorValues_) {
        errorLabel_->Hide();
        OnChildLayoutChanged();
    }
    EnableButton(kAccountDoneCommand,
                 !checking_ && !row_->GetUserName().empty() && !row_->GetPassword().empty());
}

bool PageLogonAccountDC::HandleCommand(int id, int) {
    if (checking_) return id == kAccountDoneCommand || id == kBackCommand;
    if (id == kAccountDoneCommand) {
        std::shared_ptr<Account> account = GetAccount();
        account->SetError(Common::Error());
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
        launcher_->Add(
            std::make_shared<CheckUserGroupsOnRodcOperation>(logic_, true, componentId_));
        launcher_->Start();
        return true;
    }
    if (id == kBackCommand) {
        saved_.Restore(*GetAccount());
        return false;
    }
    return false;
}

void PageLogonAccountDC::OnControlsReset() {
    row_->OnControlsReset();
    UpdateDoneButton();
}

void PageLogonAccountDC::OnEditChange(int controlId) {
    row_->OnEditChange(controlId);
    UpdateDoneButton();
}

void PageLogonAccountDC::OnFailed(const Common::Error& error) {
    checking_ = false;
    LogCheckFailure(error);
    UpdateDoneButton();
    ShowError(error);
}

void PageLogonAccountDC::OnSucceeded() {
    checking_ = false;
    errorLabel_->Hide();
    UpdateDoneButton();
    if (GetParent()) GetParent()->OnCommand(kSettingsDoneCommand, 0);
}

}  // namespace TolvInstaller
