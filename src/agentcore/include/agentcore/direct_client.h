// The client that works without the local agent-core service: it keeps the
// agent's registration files itself, registers with the cloud's agent
// manager and sends requests straight to the management server.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "agentcore/client.h"
#include "agentcore/config.h"
#include "agentcore/handle_pool.h"

namespace Pdx {

class NotImplementedException : public PdxErrorException {
public:
    explicit NotImplementedException(const std::string& operation);
};

struct AgentUnitVersion {
    std::string name;
    std::string releaseId;
    std::string build;
};

struct AgentRegistrationRequest {
    std::string id;
    std::string clusterId;
    std::string hostname;
    std::string releaseId;
    std::string build;
    std::vector<AgentUnitVersion> units;
    std::string tenantId;
    std::string family;
    std::string arch;
    std::string platformName;
    std::string deploymentTag;
    std::string zmqAgentPublicKey;
    std::string oauthClientSecret;
};

struct AgentRegistrationReply {
    std::string clientId;
    std::string clientSecret;
    std::string tenantId;
    std::string tenantUUID;
    std::string registrationId;
    std::string idpAddress;
    std::string idpName;
    std::vector<std::string> gatewayAddresses;
    std::string gatewayPublicKey;
};

std::string NormalizeServerUrl(const std::string& text);
std::string AddDefaultPort(const std::string& url, const std::string& port);
// The NetBIOS name of the machine, "" when it cannot be read.
std::string GetComputerName();

class ClientDirect : public Client {
public:
    explicit ClientDirect(std::uint16_t poolCapacity);
    static std::unique_ptr<Client> Create(std::uint16_t poolCapacity);
    ClientDirect(const ClientDirect&) = delete;
    ClientDirect& operator=(const ClientDirect&) = delete;

    void ConnectWithSso() override {}
    void ConnectWithPassword(const std::string&, const std::string&) override {}
    void ConnectWithBearer(const std::string&) override {}
    void ConnectWithClientCredentials(const std::string&, const std::string&) override {}
    void ConnectWithKeyPair(const KeyPair*) override {}
    void Reconnect() override {}
    void GetAccessToken(char* buffer, const char* scope, std::uint32_t size,
                        std::uint32_t* required) override;
    void GetAccessGlobalToken(char* buffer, const char* scope, std::uint32_t size,
                              std::uint32_t* required) override;
    void AuthenticateAgentUnit(char* buffer, std::uint32_t size, std::uint32_t* required) override;
    void GetAgentUnitSecret(char* buffer, std::uint32_t size, std::uint32_t* required) override;
    void VerifyAuthToken(const char*, std::size_t, ScopeCheckCallback, void*) override;
    void Ping() override;
    void NotifyReady(const std::string&, std::uint16_t) override;
    void GetAddress(char* buffer, std::uint32_t size, std::uint32_t* required) override;
    void GetId(char* buffer, std::uint32_t size, std::uint32_t* required) override;
    void RegisterWithCredentials(const char* login, const char* password, const char* code,
                                 const pdx_registration_params_t* params) override;
    void RegisterWithBearer(const char* bearer, const pdx_registration_params_t* params) override;
    void RegisterRefreshToken(const char*, const char*, const char*, const char*,
                              const pdx_registration_params_t*) override;
    void RefreshRegistration() override {}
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
    pdx_environment_t* GetEnvironment() override { return nullptr; }
    pdx_http_proxy_t* GetHttpProxySettings() override;
    void SetHttpProxySettings(const pdx_http_proxy_t* settings) override;
    void GetStatus(AgentStatus* status) override;
    std::string RefreshToken() override;
    void ExecuteWithRetry(const std::function<void()>& operation,
                          const RetryPolicy& policy) override;

    // A version-4 identifier from the system's random source (the text is
    // not used: the form alone matters).
    static std::string NewAgentId(const std::string& text);
    static std::string BuildRegistrationBody(const AgentRegistrationRequest& request);
    static AgentRegistrationReply ParseRegistrationReply(const std::string& body);
    static std::string ParseAccountServer(const std::string& body);
    static AccessToken ParseTokenReply(const std::string& body);
    static std::string FormatAuthorization(const AccessToken& token);

    AccessToken RequestClientToken(const std::string& idp, const std::string& clientId,
                                   const std::string& clientSecret, const std::string& scope);
    AccessToken RequestPasswordToken(const std::string& serverUrl, bool cloud,
                                     const std::string& login, const std::string& password,
                                     const std::string& code, const char* origin);
    Response SendRequest(const std::string& server, const Request& request);
    std::string UrlEscape(const std::string& text);

    void RegisterAgent(const pdx_registration_params_t* params, const char* login,
                       const char* password, const char* code, const char* bearer);
    void UnregisterAgent(const char* login, const char* password, const char* code,
                         const char* bearer);

private:
    Response Send(const std::string& method, const std::string& url,
                  const std::vector<std::string>& headers, const std::string& body,
                  std::int64_t timeoutMs);
    // Send, and the PdxErrorException of a reply outside 200-299.
    std::string SendForBody(const std::string& method, const std::string& url,
                            const std::vector<std::string>& headers, const std::string& body);

    TlsSettings tls_;
    RegistrationConfig registration_;  // guarded by mutex_
    std::string proxyOverride_;        // guarded by mutex_
    std::string tenantUUID_;           // guarded by mutex_
    CURLEasyHandlePool pool_;
    std::recursive_mutex mutex_;
};

}  // namespace Pdx
