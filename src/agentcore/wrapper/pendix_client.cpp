// The installer's agent-core client: connection, the library's policies,
// the decision callbacks and the reading operations.
#include "agentcore/pendix_client.h"

#include <memory>
#include <mutex>

#include "agentcore/error_conversion.h"
#include "agentcore/simple_uri.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/uri.h"
#include "logging/logging_manager.h"
#include "platform/security.h"
#include "settings/settings.h"
#include "winsys/security.h"
#include "wrapper/wrapper_log.h"

WI_SOURCE_FILE("enterprise/common/pendix_client/pdx_client");

namespace PendixClient {
namespace {

using Detail::kChannel;
using Detail::LogScope;

constexpr std::uint32_t kMsgAllocateSid = 5301;
constexpr std::uint32_t kMsgTokenInformation = 4841;
constexpr std::uint32_t kDefaultTimeoutSeconds = 60;

// The process-wide settings of the library (default unit name, default
// timeout, default retry policy) belong to the wrappers alive together:
// the first one alive writes them, the last one to go puts the
// disconnecting policy back. Constructors and destructors run one at a
// time under this lock.
std::mutex g_settingsLock;
unsigned g_liveClients = 0;  // guarded by g_settingsLock

void Check(pdx_error_t* error, const char* function, std::uint32_t line) {
    if (error) throw ToCommonErrorAndFree(WI_LOCATION_AT(function, line), error);
}
#define PDX_CHECK(function, call) Check((call), function, __LINE__)

const char* MessageOf(const pdx_error_t* error) {
    return error && error->message ? error->message : "";
}

std::string ReadText(const char* function, std::uint32_t line, std::uint32_t size,
                     const StringGetter& getter) {
    return ReadStringValue(WI_LOCATION_AT(function, line), getter, size);
}

// A registration record over the caller's strings.
pdx_registration_params_t RegistrationRecord(const RegistrationParameters& parameters,
                                             const std::string& publicKey,
                                             const std::string& deploymentTag) {
    pdx_registration_params_t record{};
    record.server = parameters.server.c_str();
    record.on_premises = parameters.cloud ? 0 : 1;
    record.public_key = publicKey.c_str();
    record.tenant_id = parameters.tenantId.c_str();
    record.deployment_tag = deploymentTag.c_str();
    record.clean = parameters.clean;
    return record;
}

// The proxy URL handed to the agent keeps the real password: the agent
// needs it to authenticate (FormatProxyUrl masks it for logs).
std::string ProxyUrlForAgent(const Network::HttpProxySettings& settings) {
    if (settings.host.empty()) return std::string();
    std::string url = "http://";
    if (!settings.login.empty()) {
        url += Common::EncodeUriComponent(settings.login, 0);
        if (!settings.password.empty())
            url += ":" + Common::EncodeUriComponent(settings.password, 0);
        url += "@";
    }
    return url + settings.host + ":" + std::to_string(settings.port);
}

struct ProxyFree {
    void operator()(pdx_http_proxy_t* p) const { pdx_free(p); }
};

bool VerifierAdapter(const char* tid, const char* rn, const char* rp, const char* role,
                     void* context) {
    const auto& verifier = *static_cast<const ScopeVerifier*>(context);
    // An empty verifier, or one that throws, must not unwind into the
    // library's C frames: the token is then rejected.
    if (!verifier || !tid || !rn || !rp || !role) return false;
    try {
        return verifier(tid, rn, rp, role);
    } catch (...) {
        return false;
    }
}

void LogDestructionError(pdx_error_t* error, std::uint32_t line) {
    if (!error) return;
    const Common::Error e =
        ToCommonErrorAndFree(WI_LOCATION_AT("PendixClient::PdxClient::~PdxClient", line), error);
    Logging::LoggingManager::Instance().WriteError(kChannel, 1, &e);
}

}  // namespace

std::uint32_t RetryBudgetMs(const RequestOptions& options) {
    return options.delaySeconds * options.attempts * 1000u;
}

std::string ReadStringValue(const Common::ErrorLocation& location, const StringGetter& getter,
                            std::uint32_t initialSize) {
    std::string value(initialSize, '\0');
    std::uint32_t required = 0;
    for (;;) {
        required = 0;
        pdx_error_t* e = getter(value.data(), static_cast<std::uint32_t>(value.size()), &required);
        if (!e) break;
        // A getter that asks for no more than it had would be called for
        // ever.
        if (e->code != 11 || required <= value.size()) throw ToCommonErrorAndFree(location, e);
        pdx_error_free(e);
        value.assign(required, '\0');
    }
    if (required == 0) return std::string();
    if (required <= value.size()) {
        value.resize(required);
        if (value[required - 1] == '\0') value.resize(required - 1);
    }
    return value;
}

bool IsProcessInteractive() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&authority, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0,
                                  &sid)) {
        Common::Error e = Common::Error::ErrorWithText(
            WI_LOCATION_AT("PendixClient::IsProcessInteractive", __LINE__), kErrPendix,
            Common::GetMessageText(kMsgAllocateSid));
        e.AddWindowsError(static_cast<std::int32_t>(GetLastError()));
        throw e;
    }
    const std::unique_ptr<void, PVOID (*)(PSID)> heldSid(sid, FreeSid);
    auto* groups = static_cast<TOKEN_GROUPS*>(Windows::QueryTokenInformation(TokenGroups));
    if (!groups) {
        Common::Error e = Common::Error::ErrorWithText(
            WI_LOCATION_AT("PendixClient::IsProcessInteractive", __LINE__), kErrPendix,
            Common::GetMessageText(kMsgTokenInformation));
        e.AddWindowsError(static_cast<std::int32_t>(GetLastError()));
        throw e;
    }
    bool interactive = false;
    for (DWORD i = 0; i < groups->GroupCount && !interactive; ++i)
        interactive = EqualSid(groups->Groups[i].Sid, sid) &&
                      (groups->Groups[i].Attributes & SE_GROUP_ENABLED) != 0;
    HeapFree(GetProcessHeap(), 0, groups);
    return interactive;
}

bool IsServerless() {
    const std::u16string value = Common::GetEnvironmentVariable(u"PDX_SERVERLESS");
    return !value.empty() && value != u"0";
}

// --- Construction and destruction -------------------------------------------

PdxClient::PdxClient(const char* unitName, const RequestOptions& options) : options_(options) {
    unsigned timeoutSeconds = kDefaultTimeoutSeconds;
    Settings::GetWithDefault("pendix/http_timeout_in_seconds", timeoutSeconds, true);
    LogScope scope("PendixClient::PdxClient::PdxClient", 1,
                   "#%p unit=%s retry={%s %u*%us} defaultHttpTimeout=%us", static_cast<void*>(this),
                   unitName ? unitName : "", options_.enabled ? "enabled" : "disabled",
                   options_.attempts, options_.delaySeconds, timeoutSeconds);
    std::lock_guard<std::mutex> guard(g_settingsLock);
    const bool first = g_liveClients == 0;
    constexpr const char* kFunction = "PendixClient::PdxClient::PdxClient";
    try {
        if (first) PDX_CHECK(kFunction, pdx_set_default_unit_name(unitName ? unitName : ""));
        if (IsProcessInteractive())
            PDX_CHECK(kFunction, pdx_client_connect_sso(&handle_));
        else
            PDX_CHECK(kFunction, pdx_client_connect_with_key_pair(nullptr, &handle_));
        // The default policy gets the client's own budget: its reconnection
        // callback always answers yes, so only the budget ends it.
        if (first)
            PDX_CHECK(kFunction,
                      pdx_client_set_retry_callback(RetryBudgetMs(options_), Reconnect, nullptr));
        PDX_CHECK(kFunction, pdx_client_set_retry_policy(handle_, options_.delaySeconds * 1000u,
                                                         RetryCallback, &options_));
        if (first) PDX_CHECK(kFunction, pdx_set_default_timeout(timeoutSeconds * 1000u));
    } catch (...) {
        if (handle_) pdx_error_free(pdx_client_free(handle_));
        handle_ = nullptr;
        if (first) pdx_error_free(pdx_client_set_retry_callback(0, Disconnect, nullptr));
        throw;
    }
    ++g_liveClients;
}

PdxClient::~PdxClient() {
    LogScope scope("PendixClient::PdxClient::~PdxClient", 1, "#%p", static_cast<void*>(this));
    std::lock_guard<std::mutex> guard(g_settingsLock);
    pdx_client_t* handle = handle_;
    handle_ = nullptr;
    const bool last = --g_liveClients == 0;
    LogDestructionError(pdx_client_set_retry_policy(handle, 0, Cancel, nullptr), __LINE__);
    if (last) LogDestructionError(pdx_client_set_retry_callback(0, Disconnect, nullptr), __LINE__);
    LogDestructionError(pdx_client_abort_all(handle), __LINE__);
    LogDestructionError(pdx_client_free(handle), __LINE__);
}

// --- Decisions ---------------------------------------------------------------

bool PdxClient::Reconnect(const pdx_error_t* error, std::uint32_t elapsedMs, void*) {
    Logging::WriteFormat(kChannel, 2, "Reconnecting to pendix. error='%s' elapsed=%ums. ",
                         MessageOf(error), elapsedMs);
    return true;
}

bool PdxClient::Disconnect(const pdx_error_t* error, std::uint32_t elapsedMs, void*) {
    Logging::WriteFormat(kChannel, 1, "Disconnecting from pendix. error='%s' elapsed=%ums.",
                         MessageOf(error), elapsedMs);
    return false;
}

bool PdxClient::Cancel(const pdx_error_t* error, std::uint32_t elapsedMs, void*) {
    Logging::WriteFormat(kChannel, 2, "Request canceled. error='%s' elapsed=%ums ",
                         MessageOf(error), elapsedMs);
    return false;
}

bool PdxClient::RetryCallback(const pdx_error_t* error, std::uint32_t elapsedMs, void* options) {
    RetryResolution resolution;
    // The caller's callbacks must not unwind into the library's C frames.
    try {
        resolution = Retry(error, elapsedMs, *static_cast<const RequestOptions*>(options));
    } catch (...) {
        resolution = RetryResolution{false, "fatal"};
    }
    Logging::WriteFormat(kChannel, resolution.retry ? 2 : 4,
                         "Request failed. error='%s' elapsed=%ums resolution=%s", MessageOf(error),
                         elapsedMs, resolution.name);
    return resolution.retry;
}

RetryResolution PdxClient::Retry(const pdx_error_t* error, std::uint32_t elapsedMs,
                                 const RequestOptions& options) {
    if (!options.enabled) return {false, "disabled"};
    if (RetryBudgetMs(options) < elapsedMs) return {false, "outdated"};
    if (options.isCanceled && options.isCanceled()) return {false, "canceled"};
    if (options.shouldRetry && error &&
        options.shouldRetry(
            ToCommonError(WI_LOCATION_AT("PendixClient::PdxClient::Retry", __LINE__), *error)))
        return {true, "retry"};
    return {false, "fatal"};
}

// --- Reading operations ------------------------------------------------------

std::string PdxClient::GetHomePath() {
    return ReadText("PendixClient::PdxClient::GetHomePath", __LINE__, 4096,
                    [](char* b, std::uint32_t s, std::uint32_t* r) {
                        return pdx_client_get_home_path(b, s, r);
                    });
}

ServerEndpoint PdxClient::GetAddress() {
    const bool serverless = IsServerless();
    const std::string text =
        ReadText("PendixClient::PdxClient::GetAddress", __LINE__, 4096,
                 [this, serverless](char* b, std::uint32_t s, std::uint32_t* r) {
                     return serverless ? pdx_client_get_address(handle_, b, s, r)
                                       : pdx_client_get_server_address(handle_, b, s, r);
                 });
    const Http::SimpleUri uri(text);
    return ServerEndpoint{uri.GetHost(), uri.GetPort()};
}

AgentUnitCredentials PdxClient::AuthenticateAgentUnit() {
    AgentUnitCredentials out;
    out.clientId = ReadText("PendixClient::PdxClient::AuthenticateAgentUnit", __LINE__, 4096,
                            [this](char* b, std::uint32_t s, std::uint32_t* r) {
                                return pdx_client_authenticate_agent_unit(handle_, b, s, r);
                            });
    out.clientSecret =
        ReadText("PendixClient::PdxClient::AuthenticateAgentUnit", __LINE__, 4096,
                 [this](char* b, std::uint32_t s, std::uint32_t* r) {
                     return pdx_client_authenticate_agent_unit_secret(handle_, b, s, r);
                 });
    return out;
}

std::string PdxClient::GetAccessToken() {
    return ReadText("PendixClient::PdxClient::GetAccessToken", __LINE__, 32768,
                    [this](char* b, std::uint32_t s, std::uint32_t* r) {
                        return pdx_client_get_access_token(handle_, nullptr, b, s, r);
                    });
}

std::string PdxClient::GetAccessGlobalToken(const std::string& scope) {
    return ReadText("PendixClient::PdxClient::GetAccessGlobalToken", __LINE__, 32768,
                    [this, &scope](char* b, std::uint32_t s, std::uint32_t* r) {
                        return pdx_client_get_access_global_token(handle_, scope.c_str(), b, s, r);
                    });
}

std::string PdxClient::GetId() {
    return ReadText("PendixClient::PdxClient::GetId", __LINE__, 4096,
                    [this](char* b, std::uint32_t s, std::uint32_t* r) {
                        return pdx_client_get_id(handle_, b, s, r);
                    });
}

RegistrationInfo PdxClient::GetRegistrationInfo() {
    RegistrationInfo info;
    info.serverAddress = GetServerAddress();
    info.tenantId = GetTenantID();
    info.tenantUuid = GetTenantUUID();
    info.cloud = IsCloudEnvironment();
    return info;
}

bool PdxClient::IsCloudEnvironment() {
    std::int32_t flag = 0;
    PDX_CHECK("PendixClient::PdxClient::IsCloudEnvironment",
              pdx_client_is_cloud_environment(handle_, &flag));
    return flag == 0;
}

std::string PdxClient::GetServerAddress() {
    return ReadText("PendixClient::PdxClient::GetServerAddress", __LINE__, 4096,
                    [this](char* b, std::uint32_t s, std::uint32_t* r) {
                        return pdx_client_get_server_address(handle_, b, s, r);
                    });
}

std::string PdxClient::GetTenantID() {
    return ReadText("PendixClient::PdxClient::GetTenantID", __LINE__, 4096,
                    [this](char* b, std::uint32_t s, std::uint32_t* r) {
                        return pdx_client_get_tenant_id(handle_, b, s, r);
                    });
}

std::string PdxClient::GetTenantUUID() {
    return ReadText("PendixClient::PdxClient::GetTenantUUID", __LINE__, 4096,
                    [this](char* b, std::uint32_t s, std::uint32_t* r) {
                        return pdx_client_get_tenant_uuid(handle_, b, s, r);
                    });
}

ZmqCommunication PdxClient::GetZmqCommunication() {
    ZmqCommunication out;
    const Http::SimpleUri uri(ReadText("PendixClient::PdxClient::GetZmqCommunication", __LINE__,
                                       4096, [this](char* b, std::uint32_t s, std::uint32_t* r) {
                                           return pdx_client_get_zmq_communication(handle_, b, s,
                                                                                   r);
                                       }));
    out.host = uri.GetHost();
    out.port = uri.GetPort();
    out.publicKey = ReadText("PendixClient::PdxClient::GetZmqCommunication", __LINE__, 4096,
                             [this](char* b, std::uint32_t s, std::uint32_t* r) {
                                 return pdx_client_get_zmq_public_key(handle_, b, s, r);
                             });
    return out;
}

// --- Registration ------------------------------------------------------------

void PdxClient::Register(const RegistrationParameters& parameters, const std::string& refreshToken,
                         const std::string& clientId, const std::string& userId,
                         const std::string& publicKey, const std::string& deploymentTag) {
    const pdx_registration_params_t record =
        RegistrationRecord(parameters, publicKey, deploymentTag);
    PDX_CHECK("PendixClient::PdxClient::Register",
              pdx_client_register(handle_, refreshToken.c_str(), clientId.c_str(), userId.c_str(),
                                  parameters.server.c_str(), &record));
}

void PdxClient::Register(const RegistrationParameters& parameters, const std::string& token,
                         const std::string& publicKey, const std::string& deploymentTag) {
    const pdx_registration_params_t record =
        RegistrationRecord(parameters, publicKey, deploymentTag);
    PDX_CHECK("PendixClient::PdxClient::Register",
              pdx_client_register_with_token(handle_, token.c_str(), &record));
}

void PdxClient::Register(const RegistrationParameters& parameters, const Credentials& credentials,
                         const std::string& publicKey, const std::string& deploymentTag) {
    const pdx_registration_params_t record =
        RegistrationRecord(parameters, publicKey, deploymentTag);
    const std::string login = Core::ConvertToUtf8(credentials.login);
    const std::string password = Core::ConvertToUtf8(credentials.password);
    PDX_CHECK(
        "PendixClient::PdxClient::Register",
        pdx_client_register_with_credentials(handle_, login.c_str(), password.c_str(), &record));
}

bool PdxClient::IsRegistered() {
    std::uint8_t registered = 0;
    PDX_CHECK("PendixClient::PdxClient::IsRegistered",
              pdx_client_is_registered(handle_, &registered));
    return registered != 0;
}

void PdxClient::Unregister(std::int32_t force) {
    PDX_CHECK("PendixClient::PdxClient::Unregister", pdx_client_unregister(handle_, force != 0));
}

void PdxClient::Unregister(const std::string& token) {
    PDX_CHECK("PendixClient::PdxClient::Unregister",
              pdx_client_unregister_with_token(handle_, token.c_str(), false));
}

void PdxClient::Unregister(const Credentials& credentials) {
    const std::string login = Core::ConvertToUtf8(credentials.login);
    const std::string password = Core::ConvertToUtf8(credentials.password);
    PDX_CHECK(
        "PendixClient::PdxClient::Unregister",
        pdx_client_unregister_with_credentials(handle_, login.c_str(), password.c_str(), false));
}

void PdxClient::RefreshRegistration() {
    PDX_CHECK("PendixClient::PdxClient::RefreshRegistration",
              pdx_client_refresh_registration(handle_));
}

Common::Error PdxClient::VerifyAuthToken(const std::string& token, ScopeVerifier verifier) {
    pdx_error_t* e = pdx_client_verify_auth_token(handle_, token.c_str(), token.size(),
                                                  VerifierAdapter, &verifier);
    return ToCommonErrorAndFree(
        WI_LOCATION_AT("PendixClient::PdxClient::VerifyAuthToken", __LINE__), e);
}

// --- Proxy and unit readiness ------------------------------------------------

Network::HttpProxySettings PdxClient::GetHttpProxySettings() {
    pdx_http_proxy_t* raw = nullptr;
    PDX_CHECK("PendixClient::PdxClient::GetHttpProxySettings",
              pdx_client_get_http_proxy_settings(handle_, &raw));
    const std::unique_ptr<pdx_http_proxy_t, ProxyFree> record(raw);
    Network::HttpProxySettings settings;
    if (!record) return settings;
    std::string text = record->https ? record->https : "";
    if (text.empty() && record->http) text = record->http;
    if (!text.empty()) Network::ParseProxyString(text, settings);
    return settings;
}

void PdxClient::SetHttpProxySettings(const Network::HttpProxySettings& settings) {
    const std::string url = ProxyUrlForAgent(settings);
    const pdx_http_proxy_t record{url.c_str(), url.c_str(), ""};
    PDX_CHECK("PendixClient::PdxClient::SetHttpProxySettings",
              pdx_client_set_http_proxy_settings(handle_, &record));
}

void PdxClient::NotifyUnitReady(const std::string& host, std::uint16_t port) {
    PDX_CHECK("PendixClient::PdxClient::NotifyUnitReady",
              pdx_client_notify_unit_ready(handle_, host.c_str(), port));
}

}  // namespace PendixClient
