// The ESX(i) host of the agent for VMware and its check.
#include "core/format.h"
#include "core/text.h"
#include "inspection/issue_text.h"
#include "logic/installer_logic_base.h"
#include "operations/check_operations.h"
#include "operations/settings_services.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/esx_server_settings");

namespace TolvInstaller {
namespace {

using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::MessageText;
using EnterpriseInstaller::Detail::Narrow;

constexpr std::uint32_t kEsxFipsVersionText = 5189;
// The upgrade state of a component that this run installs anew.
constexpr std::uint32_t kUpgradeStateNew = 2;
// The host API version that FIPS mode needs at least.
constexpr std::uint32_t kFipsMinimumMajor = 8;

}  // namespace

ESXServerSettingsImpl::ESXServerSettingsImpl(
    const std::shared_ptr<EnterpriseInstaller::Specification>& specification,
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> expert,
    std::weak_ptr<InstallerLogicBase> logic)
    : unit_(specification->Find(u"agentForEsx")),
      expert_(std::move(expert)),
      logic_(std::move(logic)) {}

void ESXServerSettingsImpl::OnFipsModeChanged(bool) {
    Validate();
}

void ESXServerSettingsImpl::Validate() {
    auto logic = logic_.lock();
    if (!logic) return;
    error_ = Common::Error();
    auto handler = EnterpriseInstaller::OperationHandlerImpl(nullptr, nullptr, nullptr);
    CheckEsxServerOperation(logic, false).Execute(handler);
}

bool ESXServerSettingsImpl::IsAgentSelected() {
    return unit_ && expert_ && expert_->GetUpgradeState(unit_) == kUpgradeStateNew;
}

bool ESXServerSettingsImpl::IsComplete() {
    return !GetHost().empty() && !GetUser().empty() && !GetPassword().empty();
}

std::u16string ESXServerSettingsImpl::Read(const char* name) {
    return unit_ && unit_->HasProperty(name) ? unit_->GetProperty(name) : std::u16string();
}

std::u16string ESXServerSettingsImpl::GetHost() {
    return Read("settings.esxServer.host");
}

std::u16string ESXServerSettingsImpl::GetUser() {
    return Read("settings.esxServer.user");
}

std::u16string ESXServerSettingsImpl::GetPassword() {
    return Read("settings.esxServer.password");
}

std::u16string ESXServerSettingsImpl::GetThumbprint() {
    return Read("settings.esxServer.thumbprint");
}

void ESXServerSettingsImpl::Set(const std::u16string& host, const std::u16string& user,
                                const std::u16string& password) {
    if (!unit_) return;
    unit_->SetProperty("settings.esxServer.host", host);
    unit_->SetProperty("settings.esxServer.user", user);
    EnterpriseInstaller::SetHiddenProperty(*unit_, "settings.esxServer.password", password);
}

void CheckEsxServerOperation::ExecuteUnsafe(EnterpriseInstaller::OperationHandler&) {
    auto settings = logic_->GetEsxServerSettings();
    const std::u16string host = settings->GetHost();
    if (host.empty()) return;
    const std::u16string user = settings->GetUser();
    const std::u16string password = settings->GetPassword();
    const std::u16string thumbprint = settings->GetThumbprint();
    auto fips = logic_->GetFipsManagement();
    if (fips && fips->IsEnabled()) {
        Common::Version version =
            EnterpriseInstaller::GetEsxServerVersion(host, user, password, thumbprint);
        if (version.Major() < kFipsMinimumMajor)
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("CheckEsxServerOperation::ExecuteUnsafe", __LINE__),
                kErrEsxFipsVersion,
                Common::FormatMessage(MessageText(kEsxFipsVersionText),
                                      std::to_string(version.Major()),
                                      std::to_string(version.Minor())));
        return;
    }
    EnterpriseInstaller::CheckEsxCredentials(host, user, password, thumbprint);
}

void CheckEsxServerOperation::OnNonCriticalError(const Common::Error& error) {
    LogInformation(Narrow(error.ToString()));
    logic_->GetEsxServerSettings()->SetError(error);
}

}  // namespace TolvInstaller

namespace EnterpriseInstaller {
namespace {

std::shared_ptr<EsxConnection> Connect(const std::u16string& host, const std::u16string& user,
                                       const std::u16string& password,
                                       const std::u16string& thumbprint, std::uint32_t line) {
    EsxConnectionFactory factory = GetEsxConnectionFactory();
    if (!factory) throw InternalError(WI_LOCATION_AT("EnterpriseInstaller::ConnectEsx", line));
    // 0: the client's default time-out, which is finite.
    return factory(Core::ConvertToUtf8(host), user, password, Core::ConvertToUtf8(thumbprint), 0);
}

}  // namespace

void CheckEsxCredentials(const std::u16string& host, const std::u16string& user,
                         const std::u16string& password, const std::u16string& thumbprint) {
    Connect(host, user, password, thumbprint, __LINE__);
}

Common::Version GetEsxServerVersion(const std::u16string& host, const std::u16string& user,
                                    const std::u16string& password,
                                    const std::u16string& thumbprint) {
    EsxApiVersion api = Connect(host, user, password, thumbprint, __LINE__)->GetApiVersion();
    Common::Version version;
    version.Set(api.major, api.minor, api.patch, 0);
    return version;
}

}  // namespace EnterpriseInstaller
