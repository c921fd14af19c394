// The cloud registration check: the values each mode needs, the proxy
// check's verdict, and for credentials the account's regional server,
// roles and cloud hosts; for the device flow, the registration server.
#include "app/http_proxy_management.h"
#include "app/options_processor.h"
#include "app/services/specification.h"
#include "cloud/check_connection.h"
#include "cloud/management_errors.h"
#include "cloud/registration_operations.h"
#include "cloud/server_api.h"
#include "cloud/vumo_api.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "logging/logging.h"

WI_SOURCE_FILE("enterprise/installer/applications/tolv/logic/check_cloud_registration_operation");

namespace TolvInstaller {
namespace {

constexpr std::uint32_t kHostCheckTimeoutMs = 10000;

void LogInfo(const std::string& text) {
    Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
}

template <class... Args>
void Log(const char16_t* pattern, const Args&... args) {
    LogInfo(Core::ConvertToUtf8(Common::FormatMessage(pattern, args...)));
}

Common::Error CheckError(std::uint32_t line, std::uint32_t code, std::uint32_t message) {
    return Common::Error::ErrorWithText(
        WI_LOCATION_AT("TolvInstaller::CheckCloudRegistrationOperation::ExecuteUnsafe", line), code,
        Common::GetMessageText(message));
}

bool Contains(const std::vector<std::string>& roles, const char* role) {
    for (const std::string& r : roles)
        if (r == role) return true;
    return false;
}

std::string JoinRoles(const std::vector<std::string>& roles) {
    std::string out;
    for (const std::string& r : roles) out += (out.empty() ? "" : ", ") + r;
    return out;
}

std::string Narrow(const std::u16string& text) {
    return Core::ConvertToUtf8(text);
}

// Stores the lists in the model however the credentials step is left.
class HostListsGuard {
public:
    HostListsGuard(VumoManagement& model, const std::vector<std::string>& critical,
                   const std::vector<std::string>& other)
        : model_(model), critical_(critical), other_(other) {}
    ~HostListsGuard() {
        model_.SetCriticalUnavailableHosts(critical_);
        model_.SetUnavailableHosts(other_);
    }
    HostListsGuard(const HostListsGuard&) = delete;
    HostListsGuard& operator=(const HostListsGuard&) = delete;

private:
    VumoManagement& model_;
    const std::vector<std::string>& critical_;
    const std::vector<std::string>& other_;
};

}  // namespace

std::string MakeServerUrl(const std::string& address, bool https) {
    std::string url = Common::TrimSpaces(address);
    while (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.pop_back();
    if (!url.empty() && url.find("://") == std::string::npos)
        url.insert(0, https ? "https://" : "http://");
    return url;
}

std::u16string FormatHostAndPort(const std::string& host, std::uint32_t port) {
    return Common::FormatMessage(u"{0}:{1}", host, std::to_string(port));
}

void CheckCloudRegistrationOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    try {
        ExecuteUnsafe();
    } catch (const Common::Error& error) {
        if (critical_) throw;
        logic_->GetVumoManagement()->SetValidationError(error);
        return;
    }
    logic_->GetVumoManagement()->SetValidationError(Common::Error());
}

void CheckCloudRegistrationOperation::ExecuteUnsafe() {
    const auto specification = logic_->GetSpecification();
    const auto unit = specification->Get(u"registration");
    const std::u16string mode = unit->GetProperty("settings.mode");
    Log(u"mode: '{0}'.", mode);
    const auto model = logic_->GetVumoManagement();
    const bool installing = model->IsAnyRegisterableComponentInstalling();
    Log(u"any registerable component is installing: '{0}'.", installing ? "1" : "0");
    const bool checked = mode == u"by-credentials" || mode == u"by-token" ||
                         mode == u"device-flow" || mode == u"by-refresh-token";
    if (!checked || !installing) {
        LogInfo("Skipped.");
        return;
    }

    const auto proxyManagement = logic_->GetHttpProxyManagement();
    const Common::Error proxyCheck = proxyManagement->GetCheckResult();
    if (proxyCheck.GetCode() != Common::Error().GetCode()) {
        LogInfo("HTTP proxy settings validation failed.");
        throw proxyCheck;
    }
    Network::HttpProxySettings proxy;
    if (proxyManagement->IsProxySet()) proxy = *proxyManagement->GetSettings();
    const std::string caFile = logic_->GetCertificatesPath();

    auto readAddress = [&unit](const char* name) {
        const std::u16string address = unit->GetProperty(name);
        Log(u"address: '{0}'.", address);
        return address;
    };
    if (mode == u"by-credentials") {
        const std::u16string address = readAddress("settings.address");
        if (address.empty()) throw CheckError(__LINE__, kErrNoAddress, kMsgNoAddress);
        const Credentials credentials(unit->GetProperty("settings.login"),
                                      unit->GetProperty("settings.password"));
        if (credentials.first.empty() || credentials.second.empty())
            throw CheckError(__LINE__, kErrNoCredentials, kMsgNoCredentials);
        std::vector<std::string> critical;
        std::vector<std::string> other;
        {
            HostListsGuard guard(*model, critical, other);
            CheckCredentials(Narrow(address), credentials, proxy, caFile, critical, other);
        }
        if (!critical.empty())
            throw CheckError(__LINE__, kErrCriticalHostsUnavailable, kMsgCriticalHostsUnavailable);
    } else if (mode == u"by-token") {
        if (readAddress("settings.dcAddress").empty())
            throw CheckError(__LINE__, kErrNoAddress, kMsgNoAddress);
        if (unit->GetProperty("settings.regToken").empty())
            throw CheckError(__LINE__, kErrNoToken, kMsgNoToken);
        LogInfo("A registration token is not validated. Skipped");
    } else if (mode == u"by-refresh-token") {
        if (readAddress("settings.dcAddress").empty())
            throw CheckError(__LINE__, kErrNoAddress, kMsgNoAddress);
        if (unit->GetProperty("settings.refreshToken").empty())
            throw CheckError(__LINE__, kErrNoRefreshToken, kMsgNoRefreshToken);
        if (unit->GetProperty("settings.clientId").empty())
            throw CheckError(__LINE__, kErrNoClientId, kMsgNoClientId);
        LogInfo("A registration token is not validated. Skipped");
    } else {
        const std::u16string address = readAddress("settings.dcAddress");
        if (address.empty()) throw CheckError(__LINE__, kErrNoAddress, kMsgNoAddress);
        CheckDeviceFlow(Narrow(address), proxy, caFile);
    }
}

void CheckCloudRegistrationOperation::CheckCredentials(const std::string& address,
                                                       const Credentials& credentials,
                                                       const Network::HttpProxySettings& proxy,
                                                       const std::string& caFile,
                                                       std::vector<std::string>& critical,
                                                       std::vector<std::string>& other) {
    const Http::ServerAddress global =
        Vumo::MakeServerAddress(Vumo::NormalizeServerAddress(address));
    Log(u"Global server address: [host: '{0}', port: '{1}'].", global.url,
        std::to_string(global.port));
    const std::string regionalUrl = Vumo::VumoApi(global, caFile, &proxy)
                                        .GetRegionalServer(Core::ConvertToUtf8(credentials.first));
    const Http::ServerAddress regional =
        Vumo::MakeServerAddress(Vumo::NormalizeServerAddress(regionalUrl));
    Log(u"Regional server address: [host: '{0}', port: '{1}'].", regional.url,
        std::to_string(regional.port));
    const std::vector<std::string> roles =
        Vumo::VumoApi(regional, caFile, &proxy).GetUserRoles(credentials);
    Log(u"User roles: {0}", JoinRoles(roles));
    LogInfo("Checking access rights...");
    CheckAccessRights(roles);
    if (HasAdministratorRole(roles)) return;
    LogInfo("Checking connection to hosts in cloud...");
    const std::vector<Vumo::Host> hosts =
        Vumo::VumoApi(regional, credentials, caFile, &proxy).GetHosts();
    for (const Vumo::Host& host : hosts) {
        const std::string entry = Narrow(Common::FormatMessage(
            u"{0}:{1} ({2})", host.host, std::to_string(host.port), host.name));
        Log(u"host: '{0}'.", entry);
        try {
            EnterpriseInstaller::CheckConnection(host.host, host.port, proxy, kHostCheckTimeoutMs);
        } catch (const Common::Error&) {
            if (host.name == "web" || host.name == "backup_server") {
                Log(u"Connection to '{0}' is not available. It's critical.", entry);
                critical.push_back(entry);
            } else {
                Log(u"Connection to '{0}' is not available.", entry);
                other.push_back(entry);
            }
        }
    }
}

void CheckCloudRegistrationOperation::CheckDeviceFlow(const std::string& address,
                                                      const Network::HttpProxySettings& proxy,
                                                      const std::string& caFile) {
    const std::string url = MakeServerUrl(address + "/bc", true);
    constexpr std::uint32_t kPort = 443;
    Log(u"host: '{0}', port: '{1}'.", url, std::to_string(kPort));
    // Without extracted certificates the machine's trusted roots decide.
    RegistrationRestApi::HttpsSettings https;
    https.trustKind = caFile.empty() ? 3 : 4;
    https.caFile = caFile;
    try {
        RegistrationRestApi::ServerApi api(Http::ServerAddress{url, kPort}, &proxy, https);
        const RegistrationRestApi::Response response = api.GetAuthorizationServerMetadata();
        if (response.status < 200 || response.status > 299) {
            const std::u16string text = Common::FormatMessage(
                Common::GetMessageText(kMsgRegistrationServerStatus), FormatHostAndPort(url, kPort),
                std::to_string(response.status));
            throw Common::Error::ErrorWithText(
                WI_LOCATION_AT("TolvInstaller::CheckCloudRegistrationOperation::CheckDeviceFlow",
                               __LINE__),
                kErrRegistrationServerStatus, text.c_str());
        }
    } catch (const Common::Error& cause) {
        const std::u16string text = Common::FormatMessage(
            Common::GetMessageText(kMsgCannotConnectToServer), url, std::to_string(kPort));
        Common::Error error = Common::Error::ErrorWithText(
            WI_LOCATION_AT("TolvInstaller::CheckCloudRegistrationOperation::CheckDeviceFlow",
                           __LINE__),
            kErrCannotConnectToServer, text.c_str());
        error.AddCause(cause);
        throw error;
    }
}

void CheckCloudRegistrationOperation::CheckAccessRights(const std::vector<std::string>& roles) {
    if (Contains(roles, "backup_agent_manager") || Contains(roles, "sync_share_user")) return;
    throw Common::Error::ErrorWithText(
        WI_LOCATION_AT("TolvInstaller::CheckCloudRegistrationOperation::CheckAccessRights",
                       __LINE__),
        Vumo::kErrReadOnlyAccount, Common::GetMessageText(Vumo::kMsgReadOnlyAccount));
}

bool CheckCloudRegistrationOperation::HasAdministratorRole(const std::vector<std::string>& roles) {
    return Contains(roles, "company_admin") || Contains(roles, "unit_admin") ||
           Contains(roles, "sync_share_user");
}

void ResolveRegistrationAddressOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    const auto unit = logic_->GetSpecification()->Find(u"registration");
    if (!unit) return;
    const auto options = logic_->GetOptionsProcessor();
    if (!options || !options->HasOption("reg-address")) return;
    const std::u16string value = options->GetOption("reg-address");
    const std::u16string mode = unit->GetProperty("settings.mode");
    if (mode == u"device-flow" || mode == u"by-token") {
        unit->SetProperty("settings.dcAddress", value);
        Log(u"dc address: '{0}'.", value);
    } else {
        unit->SetProperty("settings.address", value);
        Log(u"address: '{0}'.", value);
    }
}

}  // namespace TolvInstaller
