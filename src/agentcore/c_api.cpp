// The flat C interface over the clients: argument checks, then one Client
// operation inside the translating invoker, so no C++ exception leaves it.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "agentcore/client.h"
#include "agentcore/config.h"
#include "agentcore/pdx.h"
#include "agentcore/pdx_client.h"
#include "agentcore/token_verifier.h"
#include "c_handles.h"

namespace {

using Pdx::NewError;
using Pdx::NewErrorWithText;

// The common checks: a null handle is 1, a handle without a client 6.
pdx_error_t* WithClient(const pdx_client_t* handle,
                        const std::function<void(Pdx::Client&)>& operation) {
    if (!handle) return NewError(Pdx::kNullPointer);
    if (!handle->client) return NewError(Pdx::kInvalidArgument);
    return Pdx::InvokeTranslatingErrors([&] { operation(*handle->client); });
}

using BufferOperation = void (Pdx::Client::*)(char*, std::uint32_t, std::uint32_t*);

pdx_error_t* CopyOut(const pdx_client_t* handle, BufferOperation operation, char* buffer,
                     std::uint32_t size, std::uint32_t* required) {
    if (!handle || !buffer || !required) return NewError(Pdx::kNullPointer);
    return WithClient(handle, [&](Pdx::Client& c) { (c.*operation)(buffer, size, required); });
}

pdx_error_t* Connect(const char* what, const std::function<void(Pdx::Client&)>& connect,
                     pdx_client_t** out) {
    if (!out) return NewError(Pdx::kNullPointer);
    Pdx::Log(Pdx::kLogInfo, what);
    pdx_client_t* created = nullptr;
    pdx_error_t* e = Pdx::InvokeTranslatingErrors([&] {
        auto handle = std::make_unique<pdx_client_t>();
        handle->client = Pdx::CreateClient(nullptr);
        connect(*handle->client);
        created = handle.release();
    });
    if (e) return e;
    *out = created;
    Pdx::Log(Pdx::kLogInfo, "connection succeeded");
    return nullptr;
}

bool RegistrationOk(const pdx_registration_params_t* params) {
    return params && params->server;
}

// The string at `key` of `config`; false when it is not there.
bool ConfigString(const Pdx::Config& config, const std::string& key, std::string* out) {
    try {
        *out = config.GetString(key);
        return true;
    } catch (const Pdx::ConfigParserException&) {
        return false;
    }
}

std::string ProxyValue(const Pdx::Config& proxy, const Pdx::Config& pendix, const char* key) {
    std::string value;
    if (ConfigString(proxy, key, &value)) return value;
    if (ConfigString(pendix, std::string("env/") + key, &value)) return value;
    return std::string();
}

pdx_error_t* ReadProxyFiles(pdx_http_proxy_t** out) {
    // Opening a file that is not valid YAML fails; that, too, comes back as
    // a record instead of leaving the C interface as an exception.
    std::unique_ptr<Pdx::Config> proxy, pendix;
    try {
        proxy = std::make_unique<Pdx::Config>("http-proxy");
        pendix = std::make_unique<Pdx::Config>("pendix");
    } catch (const Pdx::ConfigParserException& e) {
        return NewErrorWithText(Pdx::kInvalidArgument, e.what());
    } catch (const std::exception& e) {
        return NewErrorWithText(Pdx::kInternalError, e.what());
    }
    if (proxy->IsEmpty() && pendix->IsEmpty())
        return NewErrorWithText(Pdx::kNoProxyConfiguration,
                                "proxy configuration not found: neither 'http-proxy' nor "
                                "'pendix' configuration is available");
    try {
        const std::string http = ProxyValue(*proxy, *pendix, "http-proxy");
        const std::string https = ProxyValue(*proxy, *pendix, "https-proxy");
        std::string noProxy;
        try {
            const std::vector<std::string> list = proxy->GetStringList("no-proxy");
            for (std::size_t i = 0; i < list.size(); ++i) noProxy += (i ? "," : "") + list[i];
        } catch (const Pdx::ConfigParserException&) {
            noProxy = ProxyValue(*proxy, *pendix, "no-proxy");
        }
        *out = Pdx::NewProxyRecord(http, https, noProxy);
        return nullptr;
    } catch (const std::exception& e) {
        return NewErrorWithText(Pdx::kInternalError, e.what());
    }
}

pdx_error_t* WriteProxyFile(const pdx_http_proxy_t* settings) {
    try {
        Pdx::Config proxy("http-proxy");
        proxy.SetString("http-proxy", settings->http ? settings->http : "");
        proxy.SetString("https-proxy", settings->https ? settings->https : "");
        std::vector<std::string> list;
        const std::string text = settings->no_proxy ? settings->no_proxy : "";
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t comma = text.find(',', start);
            const std::size_t end = comma == std::string::npos ? text.size() : comma;
            list.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        proxy.SetStringList("no-proxy", list);
        proxy.Save();
        return nullptr;
    } catch (const Pdx::ConfigParserException& e) {
        return NewErrorWithText(Pdx::kInvalidArgument, e.what());
    } catch (const std::exception& e) {
        return NewErrorWithText(Pdx::kInternalError, e.what());
    }
}

}  // namespace

extern "C" {

pdx_error_t* pdx_client_connect_sso(pdx_client_t** out) {
    return Connect(
        "trying to connect using Single Sign On authorization",
        [](Pdx::Client& c) { c.ConnectWithSso(); }, out);
}

pdx_error_t* pdx_client_connect_with_key_pair(const pdx_rsa_key_pair_t* keyPair,
                                              pdx_client_t** out) {
    return Connect(
        "trying to connect using rsa key pair",
        [keyPair](Pdx::Client& c) { c.ConnectWithKeyPair(keyPair ? &keyPair->pair : nullptr); },
        out);
}

pdx_error_t* pdx_client_free(pdx_client_t* client) {
    if (!client) return NewError(Pdx::kNullPointer);
    delete client;
    return nullptr;
}

pdx_error_t* pdx_client_abort_all(const pdx_client_t* client) {
    return WithClient(client, [](Pdx::Client& c) { c.AbortAll(); });
}

pdx_error_t* pdx_client_set_retry_policy(const pdx_client_t* client, uint32_t budgetMs,
                                         pdx_retry_callback_t callback, void* context) {
    return WithClient(client,
                      [&](Pdx::Client& c) { c.SetRetryPolicy(budgetMs, callback, context); });
}

pdx_error_t* pdx_client_set_retry_callback(uint32_t budgetMs, pdx_retry_callback_t callback,
                                           void* context) {
    Pdx::Settings().SetDefaultRetryPolicy(Pdx::RetryPolicy{budgetMs, callback, context});
    return nullptr;
}

pdx_error_t* pdx_set_home_path(const char* path) {
    if (!path) return NewError(Pdx::kNullPointer);
    return Pdx::InvokeTranslatingErrors([&] { Pdx::Settings().SetHomeOverride(path); });
}

pdx_error_t* pdx_set_default_unit_name(const char* unitName) {
    if (!unitName) return NewError(Pdx::kNullPointer);
    return Pdx::InvokeTranslatingErrors([&] { Pdx::Settings().SetDefaultUnitName(unitName); });
}

pdx_error_t* pdx_set_default_timeout(uint32_t timeoutMs) {
    Pdx::Settings().defaultRequestTimeoutMs = timeoutMs;
    return nullptr;
}

pdx_error_t* pdx_client_get_home_path(char* buffer, uint32_t size, uint32_t* required) {
    if (!buffer || !required) return NewError(Pdx::kNullPointer);
    return Pdx::InvokeTranslatingErrors(
        [&] { Pdx::CopyToBuffer(Pdx::GetHomeDirectory(), buffer, size, required); });
}

void pdx_free(void* block) {
    std::free(block);
}

pdx_error_t* pdx_rsa_key_pair_free(pdx_rsa_key_pair_t* keyPair) {
    if (!keyPair) return NewError(Pdx::kNullPointer);
    try {
        delete keyPair;  // the pair wipes both texts
        return nullptr;
    } catch (const std::exception& e) {
        Pdx::Log(Pdx::kLogError, "failed to delete rsa key pair: ", e.what());
        return NewErrorWithText(Pdx::kInternalError, e.what());
    }
}

pdx_error_t* pdx_client_get_access_token(const pdx_client_t* client, const char* scope,
                                         char* buffer, uint32_t size, uint32_t* required) {
    if (!client || !buffer || !required) return NewError(Pdx::kNullPointer);
    return WithClient(client,
                      [&](Pdx::Client& c) { c.GetAccessToken(buffer, scope, size, required); });
}

pdx_error_t* pdx_client_get_access_global_token(const pdx_client_t* client, const char* scope,
                                                char* buffer, uint32_t size, uint32_t* required) {
    if (!client || !buffer || !required) return NewError(Pdx::kNullPointer);
    return WithClient(
        client, [&](Pdx::Client& c) { c.GetAccessGlobalToken(buffer, scope, size, required); });
}

pdx_error_t* pdx_client_authenticate_agent_unit(const pdx_client_t* client, char* buffer,
                                                uint32_t size, uint32_t* required) {
    return CopyOut(client, &Pdx::Client::AuthenticateAgentUnit, buffer, size, required);
}

pdx_error_t* pdx_client_authenticate_agent_unit_secret(const pdx_client_t* client, char* buffer,
                                                       uint32_t size, uint32_t* required) {
    return CopyOut(client, &Pdx::Client::GetAgentUnitSecret, buffer, size, required);
}

pdx_error_t* pdx_client_verify_auth_token(const pdx_client_t* client, const char* token,
                                          size_t tokenLength, pdx_scope_check_callback_t callback,
                                          void* context) {
    if (!client || !token) return NewError(Pdx::kNullPointer);
    return WithClient(
        client, [&](Pdx::Client& c) { c.VerifyAuthToken(token, tokenLength, callback, context); });
}

pdx_error_t* pdx_client_notify_unit_ready(const pdx_client_t* client, const char* host,
                                          uint16_t port) {
    if (!client) return NewError(Pdx::kNullPointer);
    if (port == 0) return NewErrorWithText(Pdx::kInvalidArgument, "port can't be 0");
    if (!host || !*host) return NewErrorWithText(Pdx::kInvalidArgument, "host can't be empty");
    if (!client->client) return NewError(Pdx::kInvalidArgument);
    if (Pdx::Settings().DefaultUnitName().empty())
        return NewErrorWithText(Pdx::kInvalidArgument, "unit name is not set");
    const std::string hostText = host;
    return WithClient(client, [&](Pdx::Client& c) { c.NotifyReady(hostText, port); });
}

pdx_error_t* pdx_client_get_address(const pdx_client_t* client, char* buffer, uint32_t size,
                                    uint32_t* required) {
    return CopyOut(client, &Pdx::Client::GetAddress, buffer, size, required);
}

pdx_error_t* pdx_client_get_id(const pdx_client_t* client, char* buffer, uint32_t size,
                               uint32_t* required) {
    return CopyOut(client, &Pdx::Client::GetId, buffer, size, required);
}

pdx_error_t* pdx_client_register_with_credentials(const pdx_client_t* client, const char* login,
                                                  const char* password,
                                                  const pdx_registration_params_t* params) {
    if (!client || !login || !password || !RegistrationOk(params))
        return NewError(Pdx::kNullPointer);
    return WithClient(
        client, [&](Pdx::Client& c) { c.RegisterWithCredentials(login, password, "", params); });
}

pdx_error_t* pdx_client_register_with_token(const pdx_client_t* client, const char* token,
                                            const pdx_registration_params_t* params) {
    if (!client || !token || !RegistrationOk(params)) return NewError(Pdx::kNullPointer);
    return WithClient(client, [&](Pdx::Client& c) { c.RegisterWithBearer(token, params); });
}

pdx_error_t* pdx_client_register(const pdx_client_t* client, const char* refreshToken,
                                 const char* clientId, const char* userId, const char* serverUrl,
                                 const pdx_registration_params_t* params) {
    if (!client || !refreshToken || !clientId || !serverUrl || !RegistrationOk(params))
        return NewError(Pdx::kNullPointer);
    return WithClient(client, [&](Pdx::Client& c) {
        c.RegisterRefreshToken(refreshToken, clientId, userId, serverUrl, params);
    });
}

pdx_error_t* pdx_client_refresh_registration(const pdx_client_t* client) {
    return WithClient(client, [](Pdx::Client& c) { c.RefreshRegistration(); });
}

pdx_error_t* pdx_client_is_registered(const pdx_client_t* client, uint8_t* registered) {
    if (!client || !registered) return NewError(Pdx::kNullPointer);
    return WithClient(client, [&](Pdx::Client& c) { *registered = c.IsRegistered() ? 1 : 0; });
}

pdx_error_t* pdx_client_is_cloud_environment(const pdx_client_t* client, int32_t* flag) {
    if (!client || !flag) return NewError(Pdx::kNullPointer);
    // The flag is 1 for a registration that is not in the cloud.
    return WithClient(client, [&](Pdx::Client& c) { *flag = c.IsCloudEnvironment() ? 0 : 1; });
}

pdx_error_t* pdx_client_get_server_address(const pdx_client_t* client, char* buffer, uint32_t size,
                                           uint32_t* required) {
    return CopyOut(client, &Pdx::Client::GetServerAddress, buffer, size, required);
}

pdx_error_t* pdx_client_get_tenant_id(const pdx_client_t* client, char* buffer, uint32_t size,
                                      uint32_t* required) {
    return CopyOut(client, &Pdx::Client::GetTenantID, buffer, size, required);
}

pdx_error_t* pdx_client_get_tenant_uuid(const pdx_client_t* client, char* buffer, uint32_t size,
                                        uint32_t* required) {
    return CopyOut(client, &Pdx::Client::GetTenantUUID, buffer, size, required);
}

pdx_error_t* pdx_client_get_zmq_communication(const pdx_client_t* client, char* buffer,
                                              uint32_t size, uint32_t* required) {
    return CopyOut(client, &Pdx::Client::GetZmqAddress, buffer, size, required);
}

pdx_error_t* pdx_client_get_zmq_public_key(const pdx_client_t* client, char* buffer, uint32_t size,
                                           uint32_t* required) {
    return CopyOut(client, &Pdx::Client::GetZmqPublicKey, buffer, size, required);
}

pdx_error_t* pdx_client_unregister_with_credentials(const pdx_client_t* client, const char* login,
                                                    const char* password, bool force) {
    if (!client || !login || !password) return NewError(Pdx::kNullPointer);
    return WithClient(client, [&](Pdx::Client& c) {
        c.UnregisterWithCredentials(login, password, nullptr, force);
    });
}

pdx_error_t* pdx_client_unregister_with_token(const pdx_client_t* client, const char* token,
                                              bool force) {
    if (!client || !token) return NewError(Pdx::kNullPointer);
    return WithClient(client, [&](Pdx::Client& c) { c.UnregisterWithBearer(token, force); });
}

pdx_error_t* pdx_client_unregister(const pdx_client_t* client, bool force) {
    return WithClient(client, [&](Pdx::Client& c) { c.Unregister(force); });
}

pdx_error_t* pdx_client_perform_request(const pdx_client_t* client,
                                        const pdx_http_request_t* request,
                                        pdx_http_response_t** out) {
    if (!client || !request || !out) return NewError(Pdx::kNullPointer);
    return WithClient(client, [&](Pdx::Client& c) {
        Pdx::Response* response = nullptr;
        c.PerformRequest(request->request, &response, true);
        std::unique_ptr<Pdx::Response> owned(response);
        *out = new pdx_http_response_t{std::move(*owned)};
    });
}

pdx_error_t* pdx_client_get_http_proxy_settings(const pdx_client_t* client,
                                                pdx_http_proxy_t** out) {
    if (!out) return NewError(Pdx::kNullPointer);
    if (!client) return ReadProxyFiles(out);
    return WithClient(client, [&](Pdx::Client& c) { *out = c.GetHttpProxySettings(); });
}

pdx_error_t* pdx_client_set_http_proxy_settings(const pdx_client_t* client,
                                                const pdx_http_proxy_t* settings) {
    if (!settings) return NewError(Pdx::kNullPointer);
    if (!client) return WriteProxyFile(settings);
    return WithClient(client, [&](Pdx::Client& c) { c.SetHttpProxySettings(settings); });
}

pdx_error_t* pdx_http_request_create(const char* method, const char* path, const char* body,
                                     size_t bodyLength, pdx_http_request_t** out) {
    if (!method || !path || !out) return NewError(Pdx::kNullPointer);
    try {
        auto request = std::make_unique<pdx_http_request_t>();
        request->request.method = method;
        request->request.path = path;
        if (body && bodyLength > 0) request->request.body.assign(body, bodyLength);
        *out = request.release();
        return nullptr;
    } catch (const std::bad_alloc&) {
        return NewError(Pdx::kNotEnoughMemory);
    } catch (const std::exception& e) {
        Pdx::Log(Pdx::kLogError, "unable to create a http request: ", e.what());
        return NewErrorWithText(Pdx::kInvalidArgument, e.what());
    }
}

pdx_error_t* pdx_http_request_free(pdx_http_request_t* request) {
    if (!request) return NewError(Pdx::kNullPointer);
    delete request;
    return nullptr;
}

pdx_error_t* pdx_http_request_add_header(pdx_http_request_t* request, const char* name,
                                         const char* value) {
    if (!request || !name || !value) return NewError(Pdx::kNullPointer);
    return Pdx::InvokeTranslatingErrors(
        [&] { request->request.headers.push_back(std::string(name) + ": " + value); });
}

pdx_error_t* pdx_http_request_set_progress_callback(pdx_http_request_t* request,
                                                    pdx_progress_callback_t callback,
                                                    void* context) {
    if (!request) return NewError(Pdx::kNullPointer);
    request->request.progress = callback;
    request->request.progressContext = context;
    return nullptr;
}

pdx_error_t* pdx_http_request_set_retry_policy(pdx_http_request_t* request, uint32_t budgetMs,
                                               pdx_retry_callback_t callback, void* context) {
    if (!request) return NewError(Pdx::kNullPointer);
    request->request.retryPolicy = Pdx::RetryPolicy{budgetMs, callback, context};
    return nullptr;
}

pdx_error_t* pdx_http_request_set_timeout(pdx_http_request_t* request, uint32_t timeoutMs) {
    if (!request) return NewError(Pdx::kNullPointer);
    request->request.timeoutMs = timeoutMs;
    return nullptr;
}

pdx_error_t* pdx_http_response_get_status(const pdx_http_response_t* response, int32_t* status) {
    if (!response || !status) return NewError(Pdx::kNullPointer);
    *status = response->response.status;
    return nullptr;
}

pdx_error_t* pdx_http_response_get_body(const pdx_http_response_t* response,
                                        pdx_body_callback_t callback, void* context) {
    if (!response || !callback) return NewError(Pdx::kNullPointer);
    callback(response->response.body.data(), response->response.body.size(), context);
    return nullptr;
}

pdx_error_t* pdx_http_response_enumerate_headers(const pdx_http_response_t* response,
                                                 pdx_header_callback_t callback, void* context) {
    if (!response || !callback) return NewError(Pdx::kNullPointer);
    return Pdx::InvokeTranslatingErrors([&] {
        for (const std::string& line : response->response.headers) {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos || colon + 2 >= line.size()) continue;
            const std::string name = line.substr(0, colon), value = line.substr(colon + 2);
            callback(name.c_str(), value.c_str(), context);
        }
    });
}

pdx_error_t* pdx_http_response_free(pdx_http_response_t* response) {
    if (!response) return NewError(Pdx::kNullPointer);
    delete response;
    return nullptr;
}

}  // extern "C"
