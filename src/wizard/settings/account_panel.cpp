#include "wizard/settings/account_panel.h"

#include "core/format.h"
#include "logic/installer_logic_base.h"
#include "logic/logic_services.h"
#include "settings_panel_detail.h"

namespace TolvInstaller {

namespace {

using SettingsDetail::Text;

// The component's installation mode that installs it.
constexpr std::uint32_t kInstallMode = 2;
// The upgrade state of a component that is updated.
constexpr std::uint32_t kUpdateState = 2;

}  // namespace

PanelUserAccount::PanelUserAccount(std::shared_ptr<InstallerLogicBase> logic, WizardPage* page,
                                   bool domain, std::u16string componentId, std::u16string title,
                                   std::u16string newAccountName)
    : LogicSettingsPanel(std::move(logic), page),
      domain_(domain),
      componentId_(std::move(componentId)),
      title_(std::move(title)),
      newAccountName_(std::move(newAccountName)) {}

std::u16string PanelUserAccount::GetValue() {
    const std::shared_ptr<Account> account =
        logic_->GetAccountManagement()->GetAccountFor(componentId_);
    if (account->IsSystemAccount())
        return domain_ ? std::u16string() : Text(kUseServiceAccountsText);
    if (account->IsNewAccount())
        return domain_ ? std::u16string()
                       : Common::FormatW(Text(kCreateNewAccountText), {newAccountName_});
    return account->GetCredentials().first;
}

std::u16string PanelUserAccount::GetWarning() {
    return Text(SettingsTexts::kRequired);
}

bool PanelUserAccount::Installing() {
    const auto unit = logic_->GetSpecification()->Find(componentId_);
    return unit && logic_->GetComponentExpert()->GetInstallationMode(unit) == kInstallMode;
}

bool PanelUserAccount::LacksCustomCredentials(bool installing) {
    const std::shared_ptr<Account> account =
        logic_->GetAccountManagement()->GetAccountFor(componentId_);
    if (account->IsSystemAccount() || account->IsNewAccount() || !installing) return false;
    const Credentials credentials = account->GetCredentials();
    return credentials.first.empty() ||
           (credentials.second.empty() && account->IsPasswordRequired());
}

bool PanelUserAccount::IsHighlighted() {
    const std::shared_ptr<Account> account =
        logic_->GetAccountManagement()->GetAccountFor(componentId_);
    // A domain controller needs an existing account.
    if (account->IsSystemAccount() || account->IsNewAccount()) return domain_;
    if (!Installing()) return false;
    if (LacksCustomCredentials(true)) return true;
    const Common::Error error = account->GetError();
    return error.IsSet() && error.GetCode() != 0;
}

bool PanelUserAccount::IsApplicable() {
    const std::shared_ptr<MachineType> machine = logic_->GetMachineType();
    const bool domainMachine = machine->IsDomainController() || machine->IsHyperVClusterNode();
    if (domainMachine != domain_) return false;
    const auto unit = logic_->GetSpecification()->Find(componentId_);
    if (!unit) return false;
    if (logic_->GetComponentExpert()->GetUpgradeState(unit) == kUpdateState) return true;
    return LacksCustomCredentials(Installing());
}

}  // namespace TolvInstaller
