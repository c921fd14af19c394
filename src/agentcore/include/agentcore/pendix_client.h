// The installer's client of the local agent-core service: one handle of the
// library's C interface, the library's retry and reconnection policies with
// this client's decisions, and every failure as a Common::Error chain.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "agentcore/pdx.h"
#include "cloud/http_records.h"
#include "core/error.h"
#include "platform/http_proxy.h"

namespace PendixClient {

struct RequestOptions {
    bool enabled = false;
    std::uint32_t attempts = 0;
    std::uint32_t delaySeconds = 0;  // also the unit of the time budget
    std::function<bool(const Common::Error&)> shouldRetry;
    std::function<bool()> isCanceled;
};

// `name` is one of "disabled", "outdated", "canceled", "retry", "fatal".
struct RetryResolution {
    bool retry = false;
    const char* name = "fatal";
};

struct ServerEndpoint {
    std::string host;
    std::int32_t port = 0;
};

struct AgentUnitCredentials {
    std::string clientId;
    std::string clientSecret;
};

struct RegistrationInfo {
    std::string serverAddress;
    std::string tenantId;
    bool cloud = false;
    std::string tenantUuid;
};

struct ZmqCommunication {
    std::string publicKey;
    std::string host;
    std::int32_t port = 0;
};

struct RegistrationParameters {
    std::string server;
    std::string tenantId;
    bool cloud = false;
    bool clean = false;
};

struct Credentials {
    std::u16string login;
    std::u16string password;
};

// The scope texts tid, rn, rp and role of a token; true accepts it.
using ScopeVerifier = std::function<bool(const std::string& tid, const std::string& rn,
                                         const std::string& rp, const std::string& role)>;

class Client {
public:
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    virtual ~Client() = default;

    virtual std::string GetHomePath() = 0;
    virtual ServerEndpoint GetAddress() = 0;
    virtual AgentUnitCredentials AuthenticateAgentUnit() = 0;
    virtual std::string GetAccessToken() = 0;
    virtual std::string GetAccessGlobalToken(const std::string& scope) = 0;
    virtual std::string GetId() = 0;
    virtual RegistrationInfo GetRegistrationInfo() = 0;
    virtual bool IsCloudEnvironment() = 0;
    virtual std::string GetServerAddress() = 0;
    virtual std::string GetTenantID() = 0;
    virtual std::string GetTenantUUID() = 0;
    virtual ZmqCommunication GetZmqCommunication() = 0;
    virtual void Register(const RegistrationParameters& parameters, const std::string& refreshToken,
                          const std::string& clientId, const std::string& userId,
                          const std::string& publicKey, const std::string& deploymentTag) = 0;
    virtual void Register(const RegistrationParameters& parameters, const std::string& token,
                          const std::string& publicKey, const std::string& deploymentTag) = 0;
    virtual void Register(const RegistrationParameters& parameters, const Credentials& credentials,
                          const std::string& publicKey, const std::string& deploymentTag) = 0;
    virtual bool IsRegistered() = 0;
    virtual void Unregister(std::int32_t force) = 0;
    virtual void Unregister(const std::string& token) = 0;
    virtual void Unregister(const Credentials& credentials) = 0;
    virtual void RefreshRegistration() = 0;
    // The failure is returned; an empty verifier rejects every token.
    virtual Common::Error VerifyAuthToken(const std::string& token, ScopeVerifier verifier) = 0;
    virtual Network::HttpProxySettings GetHttpProxySettings() = 0;
    virtual void SetHttpProxySettings(const Network::HttpProxySettings& settings) = 0;
    virtual void NotifyUnitReady(const std::string& host, std::uint16_t port) = 0;
    // Run the service's executable; the failure is returned.
    virtual Common::Error StartUnit(const std::string& unit) = 0;
    virtual Common::Error StopUnit(const std::string& unit) = 0;
    // `options` must outlive the call; a timeout of 0 or less keeps the
    // library's default.
    virtual Http::TransportResult PerformRequest(const std::string& method,
                                                 const Http::TransportRequest& request,
                                                 const RequestOptions& options,
                                                 std::int64_t timeoutMs) = 0;
};

class PdxClient : public Client {
public:
    // Connects by single sign-on in an interactive session, else with the
    // agent's key pair. Throws Common::Error.
    PdxClient(const char* unitName, const RequestOptions& options);
    ~PdxClient() override;

    std::string GetHomePath() override;
    ServerEndpoint GetAddress() override;
    AgentUnitCredentials AuthenticateAgentUnit() override;
    std::string GetAccessToken() override;
    std::string GetAccessGlobalToken(const std::string& scope) override;
    std::string GetId() override;
    RegistrationInfo GetRegistrationInfo() override;
    bool IsCloudEnvironment() override;
    std::string GetServerAddress() override;
    std::string GetTenantID() override;
    std::string GetTenantUUID() override;
    ZmqCommunication GetZmqCommunication() override;
    void Register(const RegistrationParameters& parameters, const std::string& refreshToken,
                  const std::string& clientId, const std::string& userId,
                  const std::string& publicKey, const std::string& deploymentTag) override;
    void Register(const RegistrationParameters& parameters, const std::string& token,
                  const std::string& publicKey, const std::string& deploymentTag) override;
    void Register(const RegistrationParameters& parameters, const Credentials& credentials,
                  const std::string& publicKey, const std::string& deploymentTag) override;
    bool IsRegistered() override;
    void Unregister(std::int32_t force) override;
    void Unregister(const std::string& token) override;
    void Unregister(const Credentials& credentials) override;
    void RefreshRegistration() override;
    Common::Error VerifyAuthToken(const std::string& token, ScopeVerifier verifier) override;
    Network::HttpProxySettings GetHttpProxySettings() override;
    void SetHttpProxySettings(const Network::HttpProxySettings& settings) override;
    void NotifyUnitReady(const std::string& host, std::uint16_t port) override;
    Common::Error StartUnit(const std::string& unit) override;
    Common::Error StopUnit(const std::string& unit) override;
    Http::TransportResult PerformRequest(const std::string& method,
                                         const Http::TransportRequest& request,
                                         const RequestOptions& options,
                                         std::int64_t timeoutMs) override;

    // The library's decision callbacks (true: try again).
    static bool RetryCallback(const pdx_error_t* error, std::uint32_t elapsedMs, void* options);
    static bool Reconnect(const pdx_error_t* error, std::uint32_t elapsedMs, void* context);
    static bool Disconnect(const pdx_error_t* error, std::uint32_t elapsedMs, void* context);
    static bool Cancel(const pdx_error_t* error, std::uint32_t elapsedMs, void* context);
    static RetryResolution Retry(const pdx_error_t* error, std::uint32_t elapsedMs,
                                 const RequestOptions& options);

    // The library's handle, for what this interface does not wrap.
    pdx_client_t* Handle() const { return handle_; }

private:
    Common::Error RunUnitCommand(const std::string& unit, bool start);

    pdx_client_t* handle_ = nullptr;
    RequestOptions options_;
};

// The time budget of `options` in milliseconds (32-bit arithmetic).
std::uint32_t RetryBudgetMs(const RequestOptions& options);

// A text getter of the C interface bound to a handle: (buffer, size,
// required size).
using StringGetter = std::function<pdx_error_t*(char*, std::uint32_t, std::uint32_t*)>;
// Calls the getter with a buffer of `initialSize`, again with the size it
// asks for while it answers code 11; the text without its terminator.
// Throws the converted error, at `location`, of any other failure.
std::string ReadStringValue(const Common::ErrorLocation& location, const StringGetter& getter,
                            std::uint32_t initialSize);

// Whether the current token holds the enabled group INTERACTIVE. Throws
// Common::Error 0x02D20004.
bool IsProcessInteractive();
// PDX_SERVERLESS is set, not empty and not "0".
bool IsServerless();
// The service executable's path from the registry key and value that the
// product's resource strings "pendix_cli_key" and
// "pendix_cli_path_value_name" name; empty when unknown.
std::u16string GetPathToPendixExecutable();

}  // namespace PendixClient
