// The client of the local agent-core service: authentication to its
// identity endpoints, reconnection after a lost connection, the agent API
// and token verification.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "agentcore/client.h"
#include "agentcore/connection.h"
#include "agentcore/token_verifier.h"

namespace Pdx {

struct ClientCredentials {
    std::string clientId;
    std::string clientSecret;
};

struct RegistrationInfo {
    bool cloud = false;
    std::string server;
    std::string tenantId;
    std::string tenantUUID;
    std::string clusterId;
};

struct ZmqCommunication {
    std::string address;
    std::string publicKey;
};

struct AgentEnvironment {
    std::string workingDirectory;
    std::string libraryDirectory;
    std::string logDirectory;
    std::string tempDirectory;
    std::string configDirectory;
};

struct ProxySettings {
    std::string http;
    std::string https;
    std::string noProxy;
};

// Reply readers: code 4 (an empty message) with a log line that quotes the
// body, its secrets masked.
ClientCredentials ParseClientCredentials(const std::string& body);
AccessToken ParseTokenResponse(const std::string& body);
picojson::object ParseJsonObject(const std::string& body);
AgentStatus ParseStatus(const std::string& body);
RegistrationInfo ParseRegistration(const std::string& body);
std::string ParseId(const std::string& body);
ZmqCommunication ParseZmq(const std::string& body);
AgentEnvironment ParseEnvironment(const std::string& body);
ProxySettings ParseProxySettings(const std::string& body);
std::string ParseTempDirectory(const std::string& body);

// application/x-www-form-urlencoded value: unreserved bytes as they are,
// every other byte as %XX.
std::string FormEncode(const std::string& value);
// The form of a client-credentials token request; "&scope=" only with a
// scope.
std::string ClientCredentialsForm(const std::string& id, const std::string& secret,
                                  const std::string& scope);
// The compact JSON body of a registration (members in byte order).
std::string BuildRegistrationJson(const pdx_registration_params_t* params);

// A pdx_http_proxy_t in one malloc block: the three pointers, then the
// three texts.
pdx_http_proxy_t* NewProxyRecord(const std::string& http, const std::string& https,
                                 const std::string& noProxy);

class PdxClient : public Client {
public:
    explicit PdxClient(std::shared_ptr<PdxConnection> connection);
    ~PdxClient() override;
    PdxClient(const PdxClient&) = delete;
    PdxClient& operator=(const PdxClient&) = delete;

    void ConnectWithSso() override;
    void ConnectWithPassword(const std::string& login, const std::string& password) override;
    void ConnectWithBearer(const std::string& bearer) override;
    void ConnectWithClientCredentials(const std::string& clientId,
                                      const std::string& clientSecret) override;
    void ConnectWithKeyPair(const KeyPair* keyPair) override;
    void Reconnect() override;
    void GetAccessToken(char* buffer, const char* scope, std::uint32_t size,
                        std::uint32_t* required) override;
    void GetAccessGlobalToken(char* buffer, const char* scope, std::uint32_t size,
                              std::uint32_t* required) override;
    void AuthenticateAgentUnit(char* buffer, std::uint32_t size, std::uint32_t* required) override;
    void GetAgentUnitSecret(char* buffer, std::uint32_t size, std::uint32_t* required) override;
    void VerifyAuthToken(const char* token, std::size_t length, ScopeCheckCallback callback,
                         void* context) override;
    void Ping() override;
    void NotifyReady(const std::string& host, std::uint16_t port) override;
    void GetAddress(char* buffer, std::uint32_t size, std::uint32_t* required) override;
    void GetId(char* buffer, std::uint32_t size, std::uint32_t* required) override;
    void RegisterWithCredentials(const char* login, const char* password, const char* code,
                                 const pdx_registration_params_t* params) override;
    void RegisterWithBearer(const char* bearer, const pdx_registration_params_t* params) override;
    void RegisterRefreshToken(const char* refreshToken, const char* clientId, const char* userId,
                              const char* serverUrl,
                              const pdx_registration_params_t* params) override;
    void RefreshRegistration() override;
    bool IsRegistered() override;
    bool IsCloudEnvironment() override;
    void GetServerAddress(char* buffer, std::uint32_t size, std::uint32_t* required) override;
    void GetClusterId(char* buffer, std::uint32_t size, std::uint32_t* required) override;
    void GetTenantID(char* buffer, std::uint32_t size, std::uint32_t* required) override;
    void GetTenantUUID(char* buffer, std::uint32_t size, std::uint32_t* required) override;
    void GetZmqAddress(char* buffer, std::uint32_t size, std::uint32_t* required) override;
    void GetZmqPublicKey(char* buffer, std::uint32_t size, std::uint32_t* required) override;
    void UnregisterWithCredentials(const char* login, const char* password, const char* code,
                                   bool force) override;
    void UnregisterWithBearer(const char* bearer, bool force) override;
    void Unregister(bool force) override;
    void PerformRequest(const Request& request, Response** out, bool raiseAgentErrors) override;
    void AbortAll() override;
    pdx_environment_t* GetEnvironment() override;
    pdx_http_proxy_t* GetHttpProxySettings() override;
    void SetHttpProxySettings(const pdx_http_proxy_t* settings) override;
    void GetStatus(AgentStatus* status) override;
    std::string RefreshToken() override;
    void ExecuteWithRetry(const std::function<void()>& operation,
                          const RetryPolicy& policy) override;

    ClientCredentials GetClientCredentials();
    void SetClientCredentials(const std::string& clientId, const std::string& clientSecret);
    std::string RequestToken(std::string clientId, std::string clientSecret,
                             const std::string& scope);
    std::string PerformForBody(const Request& request);

private:
    struct AuthState {
        std::int32_t mode = 0;
        std::string login;
        std::string password;
        std::string clientId;
        std::string clientSecret;
        std::string bearer;
        std::unique_ptr<KeyPair> keyPair;
    };

    void RegisterOAuthClient(Request request);
    // GET or PUT through the retry wrapper with a fresh Bearer line.
    std::string AuthorizedBody(const Request& request);
    RegistrationInfo GetRegistration();
    void PutRegistration(const std::string& forwarded, const pdx_registration_params_t* params,
                         bool withBody);
    void DeleteRegistration(const std::string& forwarded, bool force);
    std::int32_t Mode();

    const std::shared_ptr<PdxConnection> connection_;
    std::mutex credentialsMutex_;
    ClientCredentials credentials_;  // guarded by credentialsMutex_
    // The connect operations write it and Reconnect reads it; a plain lock
    // keeps that well-defined when they run on different threads.
    std::recursive_mutex authMutex_;
    AuthState auth_;  // guarded by authMutex_
    std::atomic<bool> reconnecting_{false};
};

}  // namespace Pdx
