// The service logon account page: the agent's service runs under the
// service user accounts, a new account, or an existing account with its
// user name and password. Done stores the choice and checks the account
// on the batch worker (no check in MST mode); Back restores what the page
// found.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "flow/launcher.h"
#include "logic/installer_logic_base.h"
#include "operations/check_services.h"
#include "wizard/framework/control_events.h"
#include "wizard/framework/wizard_page.h"
#include "wizard/settings/account_row.h"
#include "wizard/widgets/checkable.h"
#include "wizard/widgets/label.h"

namespace TolvInstaller {

// What a logon account page found at Show, written back by Back.
struct AccountSnapshot {
    bool isNew = false;
    bool isSystem = false;
    std::u16string login;
    std::u16string password;
    bool passwordRequired = true;
    Common::Error error;

    static AccountSnapshot Take(Account& account);
    void Restore(Account& account) const;
};

class PageLogonAccount : public NavigationWizardPage,
                         public ControlEventsHandler,
                         public OperationCallback {
public:
    static constexpr int kNewCommand = 17;
    static constexpr int kExistingCommand = 18;
    static constexpr int kSystemCommand = 150;
    static constexpr int kAccountDoneCommand = 15;
    static constexpr int kSettingsDoneCommand = 9;
    static constexpr std::uint32_t kInstalledState = 2;

    static constexpr std::uint32_t kBackText = 4202;
    static constexpr std::uint32_t kDoneText = 4203;
    static constexpr std::uint32_t kTitleText = 4231;
    static constexpr std::uint32_t kSystemText = 4232;
    static constexpr std::uint32_t kNewText = 4233;
    static constexpr std::uint32_t kExistingText = 4234;
    static constexpr std::uint32_t kNoteText = 4235;
    static constexpr std::uint32_t kMstNoteText = 4236;
    static constexpr std::uint32_t kInstalledNoteText = 4237;

    PageLogonAccount(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic,
                     std::shared_ptr<AdministratorRequiredCallback> administratorQuery,
                     std::u16string componentId);
    ~PageLogonAccount() override;

    void Show() override;
    void Hide() override;
    bool HandleCommand(int id, int code) override;

    void OnControlsReset() override;
    void OnEditSetFocus(int controlId) override { row_->OnEditSetFocus(controlId); }
    void OnEditKillFocus(int controlId) override { row_->OnEditKillFocus(controlId); }
    void OnEditChange(int controlId) override;
    void OnEditCtlColor(int controlId, HDC dc) override { row_->OnEditCtlColor(controlId, dc); }

    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override {}
    void OnSucceeded() override;

    WTLWidgets::RadioButton* GetOption(int commandId) const;
    PanelSelectUserAccount* GetAccountRow() const { return row_; }
    WTLWidgets::Label* GetErrorLabel() const { return errorLabel_; }
    WTLWidgets::Label* GetNoteLabel() const { return noteLabel_; }
    bool IsChecking() const { return checking_; }

private:
    void Choose(int commandId);
    void UpdateDoneButton();
    void ShowRowForChoice();
    std::shared_ptr<Account> GetAccount() const;

    WTLWidgets::RadioButton* newOption_ = nullptr;
    WTLWidgets::RadioButton* existingOption_ = nullptr;
    WTLWidgets::RadioButton* systemOption_ = nullptr;
    PanelSelectUserAccount* row_ = nullptr;
    WTLWidgets::Label* errorLabel_ = nullptr;
    WTLWidgets::Label* noteLabel_ = nullptr;
    std::shared_ptr<InstallerLogicBase> logic_;
    std::shared_ptr<WTLWidgets::RadioButtonGroup> group_;
    std::shared_ptr<AdministratorRequiredCallback> administratorQuery_;
    std::u16string componentId_;
    std::u16string noteText_;
    AccountSnapshot saved_;
    bool checking_ = false;
    // Last: its batch ends before the rest of the page goes.
    std::unique_ptr<OperationLauncher> launcher_;
};

// The note of the domain-controller page for the machine's kind; empty
// for a machine that is neither in a domain nor a cluster node.
std::u16string GetDomainAccountNote(MachineType& machine);

// The page for a domain controller or a Hyper-V cluster node: only an
// existing (domain) account can be used.
class PageLogonAccountDC : public NavigationWizardPage,
                           public ControlEventsHandler,
                           public OperationCallback {
public:
    static constexpr int kAccountDoneCommand = 15;
    static constexpr int kSettingsDoneCommand = 9;
    static constexpr std::uint32_t kUpdateState = 4;

    static constexpr std::uint32_t kDoneText = 4203;
    static constexpr std::uint32_t kInstalledNoteText = 4237;
    static constexpr std::uint32_t kTitleText = 4238;
    static constexpr std::uint32_t kDomainControllerText = 4239;

    PageLogonAccountDC(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic,
                       std::shared_ptr<AdministratorRequiredCallback> administratorQuery,
                       std::u16string componentId);
    ~PageLogonAccountDC() override;

    void Show() override;
    void Hide() override;
    bool HandleCommand(int id, int code) override;

    void OnControlsReset() override;
    void OnEditSetFocus(int controlId) override { row_->OnEditSetFocus(controlId); }
    void OnEditKillFocus(int controlId) override { row_->OnEditKillFocus(controlId); }
    void OnEditChange(int controlId) override;
    void OnEditCtlColor(int controlId, HDC dc) override { row_->OnEditCtlColor(controlId, dc); }

    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override {}
    void OnSucceeded() override;

    PanelSelectUserAccount* GetAccountRow() const { return row_; }
    WTLWidgets::Label* GetErrorLabel() const { return errorLabel_; }
    WTLWidgets::Label* GetNoteLabel() const { return noteLabel_; }
    bool IsChecking() const { return checking_; }

private:
    void UpdateDoneButton();
    void ShowError(const Common::Error& error);
    std::shared_ptr<Account> GetAccount() const;

    PanelSelectUserAccount* row_ = nullptr;
    WTLWidgets::Label* errorLabel_ = nullptr;
    WTLWidgets::Label* noteLabel_ = nullptr;
    std::shared_ptr<InstallerLogicBase> logic_;
    std::shared_ptr<AdministratorRequiredCallback> administratorQuery_;
    std::u16string componentId_;
    AccountSnapshot saved_;
    bool checking_ = false;
    // The values when the error was shown.
    Credentials errorValues_;
    // Last: its batch ends before the rest of the page goes.
    std::unique_ptr<OperationLauncher> launcher_;
};

}  // namespace TolvInstaller
