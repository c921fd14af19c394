// The logon accounts of the components and the checks of them: a login
// implies a custom account, a custom account must log on, and a read-only
// domain controller must already have the product's user groups.
#include "app/unit_filters.h"
#include "core/format.h"
#include "inspection/issue_text.h"
#include "logic/installer_logic_base.h"
#include "operations/check_operations.h"
#include "operations/settings_services.h"
#include "platform/group_names.h"
#include "platform/reg_key.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/service_accounts");

namespace TolvInstaller {
namespace {

using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::MessageText;
using EnterpriseInstaller::Detail::Narrow;

constexpr char kAccountKey[] = "settings.serviceUser.account";
constexpr char kLoginKey[] = "settings.serviceUser.login";
constexpr char kPasswordKey[] = "settings.serviceUser.password";
constexpr char kPasswordRequiredKey[] = "settings.serviceUser.passwordRequired";
constexpr char kAdministratorKey[] = "settings.serviceUser.administratorIsPrefered";

constexpr std::uint32_t kNoAccountText = 5185;
constexpr std::uint32_t kGroupNotFoundText = 5186;
constexpr std::uint32_t kGroupNotRegisteredText = 5187;

constexpr char16_t kCreatedUserGroupsKey[] = u"SOFTWARE\\Vudozud\\Installer\\CreatedUserGroups";

// The article's link as the last sentence's end.
std::u16string KnowledgeBaseLink() {
    return RodcGroupsKnowledgeBaseLink() + u".";
}

std::shared_ptr<EnterpriseInstaller::UnitFilter> AccountUnits() {
    auto filter = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    filter->RequireProperty(kAccountKey);
    return filter;
}

[[noreturn]] void ThrowGroupError(std::uint32_t code, std::uint32_t text,
                                  const std::u16string& group, std::uint32_t line) {
    throw Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("CheckUserGroupsOnRodcOperation::ExecuteUnsafe", line), code,
        Common::FormatMessage(MessageText(text), group) + KnowledgeBaseLink());
}

}  // namespace

std::u16string RodcGroupsKnowledgeBaseLink() {
    return Common::FormatMessage(u"<url=\"{0}\">KB{1}</url>",
                                 std::u16string(u"" WI_RODC_GROUPS_KB_URL),
                                 std::u16string(u"" WI_RODC_GROUPS_KB_NUMBER));
}

// --- AccountImpl ---------------------------------------------------------------

bool AccountImpl::IsSystemAccount() {
    return unit_->GetProperty(kAccountKey) == u"system";
}

bool AccountImpl::IsNewAccount() {
    return unit_->GetProperty(kAccountKey) == u"new";
}

Credentials AccountImpl::GetCredentials() {
    return {unit_->GetProperty(kLoginKey), unit_->GetProperty(kPasswordKey)};
}

bool AccountImpl::IsPasswordRequired() {
    return unit_->HasProperty(kPasswordRequiredKey) &&
           unit_->GetProperty(kPasswordRequiredKey) == u"1";
}

bool AccountImpl::IsAdministratorPreferred() {
    return unit_->GetProperty(kAdministratorKey) == u"1";
}

void AccountImpl::SetSystemAccount() {
    unit_->SetProperty(kAccountKey, u"system");
    NotifySubscribers();
}

void AccountImpl::SetNewAccount() {
    unit_->SetProperty(kAccountKey, u"new");
    NotifySubscribers();
}

void AccountImpl::SetCustomAccount(const Credentials& credentials) {
    unit_->SetProperty(kAccountKey, u"custom");
    unit_->SetProperty(kLoginKey, credentials.first);
    EnterpriseInstaller::SetHiddenProperty(*unit_, kPasswordKey, credentials.second);
    NotifySubscribers();
}

void AccountImpl::SetPasswordRequired(bool required) {
    unit_->SetProperty(kPasswordRequiredKey, required ? u"1" : u"0");
}

// --- AccountManagementImpl -----------------------------------------------------

AccountManagementImpl::AccountManagementImpl(
    const std::shared_ptr<EnterpriseInstaller::Specification>& specification) {
    for (const auto& unit : specification->Select(AccountUnits()))
        accounts_[unit->GetProperty("id")] = std::make_shared<AccountImpl>(unit);
}

std::shared_ptr<Account> AccountManagementImpl::GetAccountFor(const std::u16string& id) {
    auto it = accounts_.find(id);
    if (it == accounts_.end())
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("AccountManagement::GetAccountFor", __LINE__), kErrNoAccountForComponent,
            Common::FormatMessage(MessageText(kNoAccountText), id));
    return it->second;
}

// --- Operations ----------------------------------------------------------------

template <>
void ResolveServiceAccountOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    for (const auto& unit : logic_->GetSpecification()->Select(AccountUnits())) {
        const std::u16string login =
            unit->HasProperty(kLoginKey) ? unit->GetProperty(kLoginKey) : std::u16string();
        if (unit->GetProperty(kAccountKey) == u"custom" || login.empty()) continue;
        LogInformation(
            FormatLine("Specify custom account for '{0}'.", {Narrow(unit->GetProperty("id"))}));
        unit->SetProperty(kAccountKey, u"custom");
    }
}

CheckLogonAccountOperation::CheckLogonAccountOperation(
    LogicPtr logic, bool critical, std::u16string componentId,
    std::shared_ptr<AdministratorRequiredCallback> callback)
    : UnsafeOperation(critical),
      logic_(std::move(logic)),
      componentId_(std::move(componentId)),
      callback_(std::move(callback)) {}

void CheckLogonAccountOperation::ExecuteUnsafe(EnterpriseInstaller::OperationHandler&) {
    LogInformation(FormatLine("Component ID: '{0}'.", {Narrow(componentId_)}));
    auto account = logic_->GetAccountManagement()->GetAccountFor(componentId_);
    if (account->IsSystemAccount() || account->IsNewAccount()) {
        LogInformation("Specified account is either CreateNew account or System account.");
        return;
    }
    CredentialsCheck check = GetCredentialsCheck();
    if (!check)
        throw EnterpriseInstaller::InternalError(
            WI_LOCATION_AT("CheckLogonAccountOperation::ExecuteUnsafe", __LINE__));
    Common::Error error =
        check(account->GetCredentials(), callback_, account->IsAdministratorPreferred());
    if (error) throw error;
}

void CheckLogonAccountOperation::OnNonCriticalError(const Common::Error& error) {
    LogInformation(Narrow(error.ToString()));
    logic_->GetAccountManagement()->GetAccountFor(componentId_)->SetError(error);
}

CheckUserGroupsOnRodcOperation::CheckUserGroupsOnRodcOperation(LogicPtr logic, bool critical,
                                                               std::u16string componentId)
    : UnsafeOperation(critical), logic_(std::move(logic)), componentId_(std::move(componentId)) {}

void CheckUserGroupsOnRodcOperation::ExecuteUnsafe(EnterpriseInstaller::OperationHandler&) {
    const std::string id = Narrow(componentId_);
    LogInformation(FormatLine("Component ID: '{0}'.", {id}));
    if (!logic_->GetMachineType()->IsReadOnlyDomainController()) {
        LogInformation("We are not in Read-Only Domain Controller. Nothing to do.");
        return;
    }
    auto specification = logic_->GetSpecification();
    auto unit = specification->Find(componentId_);
    if (!unit) {
        LogInformation(FormatLine("Component with ID: '{0}' is not found in database.", {id}));
        return;
    }
    if (!EnterpriseInstaller::CreateSelection(specification)->IsSelected(unit)) {
        LogInformation(FormatLine("Component with ID: '{0}' is not selected.", {id}));
        return;
    }
    const auto& table = ComponentGroupNames();
    auto groups = table.find(componentId_);
    if (groups == table.end()) return;
    for (const auto& group : groups->second) {
        if (!UsersAndGroups::GroupExists(group))
            ThrowGroupError(kErrGroupNotFound, kGroupNotFoundText, group, __LINE__);
        bool registered = false;
        if (Common::Error e = Common::RegistryValueExists(HKEY_LOCAL_MACHINE, kCreatedUserGroupsKey,
                                                          group, registered))
            throw e;
        if (!registered)
            ThrowGroupError(kErrGroupNotRegistered, kGroupNotRegisteredText, group, __LINE__);
    }
}

void CheckUserGroupsOnRodcOperation::OnNonCriticalError(const Common::Error& error) {
    LogInformation(Narrow(error.ToString()));
    logic_->GetAccountManagement()->GetAccountFor(componentId_)->SetError(error);
}

}  // namespace TolvInstaller
