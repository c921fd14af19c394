// The abstract client of the agent-core service: the token and retry state
// both implementations share, and the operations the C interface calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "agentcore/errors.h"
#include "agentcore/library_settings.h"
#include "agentcore/pdx.h"
#include "agentcore/request.h"
#include "agentcore/retry.h"
#include "cloud/mask_secrets.h"

namespace Pdx {

struct KeyPair;

using ScopeCheckCallback = pdx_scope_check_callback_t;

struct AccessToken {
    std::string tokenType = "bearer";
    std::string accessToken;
    std::int64_t expiry = 0;  // 100 ns ticks since 1970-01-01 00:00 UTC
};

struct AgentStatus {
    bool online = false;
    bool connected = false;
};

// 100-nanosecond ticks since 1970-01-01 00:00 UTC: the clock of token
// expiry and of the time claims of verified tokens.
std::int64_t NowTicks();
using TickClock = std::int64_t (*)();
// Replaces that clock (null: the system clock again); tests fix it.
void SetTickClock(TickClock clock);

class Client {
public:
    virtual ~Client() = default;

    virtual void ConnectWithSso() = 0;
    virtual void ConnectWithPassword(const std::string& login, const std::string& password) = 0;
    virtual void ConnectWithBearer(const std::string& bearer) = 0;
    virtual void ConnectWithClientCredentials(const std::string& clientId,
                                              const std::string& clientSecret) = 0;
    virtual void ConnectWithKeyPair(const KeyPair* keyPair) = 0;
    virtual void Reconnect() = 0;
    virtual void GetAccessToken(char* buffer, const char* scope, std::uint32_t size,
                                std::uint32_t* required) = 0;
    virtual void GetAccessGlobalToken(char* buffer, const char* scope, std::uint32_t size,
                                      std::uint32_t* required) = 0;
    virtual void AuthenticateAgentUnit(char* buffer, std::uint32_t size,
                                       std::uint32_t* required) = 0;
    virtual void GetAgentUnitSecret(char* buffer, std::uint32_t size, std::uint32_t* required) = 0;
    virtual void VerifyAuthToken(const char* token, std::size_t length, ScopeCheckCallback callback,
                                 void* context) = 0;
    virtual void Ping() = 0;
    virtual void NotifyReady(const std::string& host, std::uint16_t port) = 0;
    virtual void GetAddress(char* buffer, std::uint32_t size, std::uint32_t* required) = 0;
    virtual void GetId(char* buffer, std::uint32_t size, std::uint32_t* required) = 0;
    virtual void RegisterWithCredentials(const char* login, const char* password, const char* code,
                                         const pdx_registration_params_t* params) = 0;
    virtual void RegisterWithBearer(const char* bearer,
                                    const pdx_registration_params_t* params) = 0;
    virtual void RegisterRefreshToken(const char* refreshToken, const char* clientId,
                                      const char* userId, const char* serverUrl,
                                      const pdx_registration_params_t* params) = 0;
    virtual void RefreshRegistration() = 0;
    virtual bool IsRegistered() = 0;
    virtual bool IsCloudEnvironment() = 0;
    virtual void GetServerAddress(char* buffer, std::uint32_t size, std::uint32_t* required) = 0;
    virtual void GetClusterId(char* buffer, std::uint32_t size, std::uint32_t* required) = 0;
    virtual void GetTenantID(char* buffer, std::uint32_t size, std::uint32_t* required) = 0;
    virtual void GetTenantUUID(char* buffer, std::uint32_t size, std::uint32_t* required) = 0;
    virtual void GetZmqAddress(char* buffer, std::uint32_t size, std::uint32_t* required) = 0;
    virtual void GetZmqPublicKey(char* buffer, std::uint32_t size, std::uint32_t* required) = 0;
    virtual void UnregisterWithCredentials(const char* login, const char* password,
                                           const char* code, bool force) = 0;
    virtual void UnregisterWithBearer(const char* bearer, bool force) = 0;
    virtual void Unregister(bool force) = 0;
    virtual void PerformRequest(const Request& request, Response** out, bool raiseAgentErrors) = 0;
    virtual void AbortAll() = 0;
    virtual pdx_environment_t* GetEnvironment() = 0;
    virtual pdx_http_proxy_t* GetHttpProxySettings() = 0;
    virtual void SetHttpProxySettings(const pdx_http_proxy_t* settings) = 0;
    virtual void GetStatus(AgentStatus* status) = 0;
    virtual std::string RefreshToken() = 0;
    virtual void ExecuteWithRetry(const std::function<void()>& operation,
                                  const RetryPolicy& policy) = 0;

    // The stored token, refreshed first when it expires within 30 s.
    std::string GetValidAccessToken();
    void SetAccessToken(const AccessToken& token);
    // The request's policy, the client's, the library's override or its
    // default: the first whose budget is not 0.
    RetryPolicy SelectRetryPolicy(const Request* request) const;
    void SetRetryPolicy(std::uint32_t budgetMs, RetryDecisionCallback callback, void* context);

protected:
    RetryWaiterRegistry& Waiters() { return waiters_; }
    // Runs `send` through ExecuteWithRetry with the policy; a reply outside
    // 200-299 is a failure. A failure without HTTP status, or an agent-core
    // error when raiseAgentErrors is set, is raised; any other failed reply
    // is the result. *out receives a new Response.
    void PerformWithRetry(const std::function<Response()>& send, const RetryPolicy& policy,
                          bool raiseAgentErrors, Response** out);

private:
    std::mutex tokenMutex_;
    std::string tokenType_;         // guarded by tokenMutex_
    std::string accessToken_;       // guarded by tokenMutex_
    std::int64_t tokenExpiry_ = 0;  // guarded by tokenMutex_
    mutable std::mutex policyMutex_;
    RetryPolicy retryPolicy_;  // guarded by policyMutex_
    RetryWaiterRegistry waiters_;
};

bool IsAgentCoreError(const PdxErrorException& e);
bool IsDependencyError(const PdxErrorException& e);
bool IsInvalidClientError(const PdxErrorException& e);

// The client for the C handle: the direct client when PDX_SERVERLESS asks
// for it, else a local client over a newly discovered connection.
std::unique_ptr<Client> CreateClient(const char* unitName);

// The masks of secrets in bodies, shared with the cloud clients.
using Http::IsSecretName;
using Http::MaskSecrets;

}  // namespace Pdx
