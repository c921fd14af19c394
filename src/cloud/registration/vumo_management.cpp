// The registration settings model over the unit "registration", and the
// compliance-mode query through the enhanced-security client.
#include "cloud/vumo_management.h"

#include <atomic>

#include "app/services/specification.h"
#include "app/unit_filters.h"
#include "cloud/vumo_api.h"
#include "core/format.h"
#include "core/text.h"
#include "domain/component_expert.h"
#include "logging/logging.h"

WI_SOURCE_FILE("enterprise/installer/applications/tolv/logic/vumo_management");

namespace EnhancedSecurity {
namespace {
std::atomic<EnhancedSecurityApiFactory> g_Factory{nullptr};
}  // namespace

void SetEnhancedSecurityApiFactory(EnhancedSecurityApiFactory factory) {
    g_Factory.store(factory);
}

std::unique_ptr<EnhancedSecurityApi> CreateEnhancedSecurityApi() {
    const EnhancedSecurityApiFactory factory = g_Factory.load();
    if (!factory)
        throw EnterpriseInstaller::InternalError(
            WI_LOCATION_AT("EnhancedSecurity::CreateEnhancedSecurityApi", __LINE__));
    return factory();
}

}  // namespace EnhancedSecurity

namespace TolvInstaller {
namespace {

void LogInfo(const std::string& text) {
    Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
}

struct ModeText {
    RegistrationMode mode;
    const char16_t* text;
};
constexpr ModeText kModes[] = {
    {ByCredentials, u"by-credentials"},
    {ByToken, u"by-token"},
    {ByRefreshToken, u"by-refresh-token"},
    {DeviceFlow, u"device-flow"},
    {Script, u"script"},
};

std::shared_ptr<EnterpriseInstaller::PropertyFilter> RequireRegistration() {
    auto filter = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    filter->RequireProperty("registration");
    return filter;
}

}  // namespace

VumoManagementImpl::VumoManagementImpl(
    std::shared_ptr<EnterpriseInstaller::Specification> specification,
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> expert)
    : specification_(std::move(specification)), expert_(std::move(expert)) {
    if (specification_) unit_ = specification_->Find(u"registration");
}

VumoManagementImpl::~VumoManagementImpl() = default;

std::string VumoManagementImpl::GetNarrow(const char* name) {
    if (!unit_) return std::string();
    return Core::ConvertToUtf8(unit_->GetProperty(name));
}

void VumoManagementImpl::SetNarrow(const char* name, const std::string& value) {
    if (unit_) unit_->SetProperty(name, Core::WidenUtf8String(value));
}

void VumoManagementImpl::SetSecret(const char* name, const std::u16string& value) {
    // Marked hidden, so that whatever shows or logs the unit masks it.
    if (unit_) EnterpriseInstaller::SetHiddenProperty(*unit_, name, value);
}

std::u16string VumoManagementImpl::GetBackupConsoleAddress(const std::string& caFile) {
    const std::string address = GetAddress();
    const Credentials credentials = GetCredentials();
    if (address.empty() || (credentials.first.empty() && credentials.second.empty()))
        throw EnterpriseInstaller::InternalError(
            WI_LOCATION_AT("TolvInstaller::VumoManagementImpl::GetBackupConsoleAddress", __LINE__));
    Vumo::VumoApi global(Vumo::MakeServerAddress(Vumo::NormalizeServerAddress(address)), caFile,
                         nullptr);
    const std::string regional = global.GetRegionalServer(Core::ConvertToUtf8(credentials.first));
    Vumo::VumoApi account(Vumo::MakeServerAddress(Vumo::NormalizeServerAddress(regional)),
                          credentials, caFile, nullptr);
    std::string console = account.GetBackupConsoleAddress().serverAddress;
    if (console.rfind("https://", 0) != 0) console.insert(0, "https://");
    return Core::WidenUtf8String(console);
}

void VumoManagementImpl::SetAddress(const std::string& address) {
    SetNarrow("settings.address", address);
}

std::string VumoManagementImpl::GetAddress() {
    return GetNarrow("settings.address");
}

void VumoManagementImpl::SetDcAddress(const std::string& address) {
    SetNarrow("settings.dcAddress", address);
}

std::string VumoManagementImpl::GetDcAddress() {
    return GetNarrow("settings.dcAddress");
}

void VumoManagementImpl::SetCredentials(const Credentials& credentials) {
    if (!unit_) return;
    unit_->SetProperty("settings.login", credentials.first);
    SetSecret("settings.password", credentials.second);
}

Credentials VumoManagementImpl::GetCredentials() {
    if (!unit_) return Credentials();
    return Credentials(unit_->GetProperty("settings.login"),
                       unit_->GetProperty("settings.password"));
}

void VumoManagementImpl::SetRegistrationToken(const std::string& token) {
    SetSecret("settings.regToken", Core::WidenUtf8String(token));
}

std::string VumoManagementImpl::GetRegistrationToken() {
    return GetNarrow("settings.regToken");
}

void VumoManagementImpl::SetRefreshToken(const std::string& token) {
    SetSecret("settings.refreshToken", Core::WidenUtf8String(token));
}

std::string VumoManagementImpl::GetRefreshToken() {
    return GetNarrow("settings.refreshToken");
}

void VumoManagementImpl::SetClientId(const std::string& id) {
    SetNarrow("settings.clientId", id);
}

std::string VumoManagementImpl::GetClientId() {
    return GetNarrow("settings.clientId");
}

void VumoManagementImpl::GetScript(std::u16string& script, std::u16string& parameters) {
    if (!unit_) return;
    script = unit_->GetProperty("settings.script");
    parameters = unit_->GetProperty("settings.scriptParams");
}

void VumoManagementImpl::SetMode(RegistrationMode mode) {
    if (!unit_) return;
    const char16_t* text = u"skip";
    for (const ModeText& m : kModes)
        if (m.mode == mode) text = m.text;
    unit_->SetProperty("settings.mode", text);
}

RegistrationMode VumoManagementImpl::GetMode() {
    if (!unit_) return Skip;
    const std::u16string value = unit_->GetProperty("settings.mode");
    for (const ModeText& m : kModes)
        if (value == m.text) return m.mode;
    return Skip;
}

void VumoManagementImpl::SetValidationError(const Common::Error& error) {
    validationError_ = error;
    // An empty error clears the last one: nothing failed.
    if (!error.IsSet()) {
        LogInfo("The registration settings are valid.");
        return;
    }
    LogInfo(
        Core::ConvertToUtf8(Common::FormatMessage(u"Validation error:\n'{0}'", error.GetText())));
}

Common::Error VumoManagementImpl::GetValidationError() {
    return validationError_;
}

void VumoManagementImpl::SetCriticalUnavailableHosts(const std::vector<std::string>& hosts) {
    criticalUnavailableHosts_ = hosts;
}

std::vector<std::string> VumoManagementImpl::GetCriticalUnavailableHosts() {
    return criticalUnavailableHosts_;
}

void VumoManagementImpl::SetUnavailableHosts(const std::vector<std::string>& hosts) {
    unavailableHosts_ = hosts;
}

std::vector<std::string> VumoManagementImpl::GetUnavailableHosts() {
    return unavailableHosts_;
}

bool VumoManagementImpl::IsComplianceModeEnabled() {
    try {
        const bool enabled =
            EnhancedSecurity::CreateEnhancedSecurityApi()->IsEnhancedSecurityEnabled();
        LogInfo(std::string("compliance mode: '") + (enabled ? "1" : "0") + "'.");
        return enabled;
    } catch (const Common::Error& e) {
        LogInfo(Core::ConvertToUtf8(
            Common::FormatMessage(u"Failed to get Compliance mode:\n'{0}'", e.GetText())));
        return false;
    }
}

bool VumoManagementImpl::IsAnyRegisterableComponentInstalling() {
    auto filter = InstSupp::CreateAndFilter();
    filter->Add(RequireRegistration());
    filter->Add(EnterpriseInstaller::MakeUpgradeStateFilter(expert_, nullptr));
    for (const auto& unit : specification_->Select(filter)) {
        if (!unit->HasProperty("registration.predecessor")) return true;
        const auto predecessor = specification_->Get(unit->GetProperty("registration.predecessor"));
        if (expert_->GetInstallationState(predecessor) != 2) return true;
    }
    return false;
}

bool VumoManagementImpl::IsAnyRegisterableComponentReinstalling() {
    auto filter = InstSupp::CreateAndFilter();
    filter->Add(RequireRegistration());
    filter->Add(EnterpriseInstaller::MakeInstallationModeFilter(expert_, nullptr));
    return specification_->Any(filter);
}

void VumoManagementImpl::UpdateDeviceFlowRequired() {
    deviceFlowRequired_ = GetMode() == DeviceFlow && IsAnyRegisterableComponentInstalling();
}

void VumoManagementImpl::UpdateAgentCoreUpgrading() {
    if (GetMode() == Skip) {
        agentCoreUpgrading_ = false;
        return;
    }
    auto agentCore = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    agentCore->RequireValue("id", u"agentCore");
    auto filter = InstSupp::CreateAndFilter();
    filter->Add(agentCore);
    filter->Add(EnterpriseInstaller::MakeUpgradeStateFilter(expert_, nullptr));
    agentCoreUpgrading_ = specification_->Any(filter);
}

}  // namespace TolvInstaller
