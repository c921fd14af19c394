// The local agent-core client: construction, its identity exchanges and the
// retry wrapper with reconnection.
#include "agentcore/pdx_client.h"

#include <cstdio>
#include <cstdlib>

#include "agentcore/direct_client.h"

namespace Pdx {
namespace {

// Clears the reconnecting flag it set when the reconnection ends.
class ReconnectGuard {
public:
    explicit ReconnectGuard(std::atomic<bool>& flag) : flag_(flag) {
        if (flag_.exchange(true))
            throw PdxErrorException(kInternalError, "reentrant reconnection attempt");
    }
    ~ReconnectGuard() { flag_.store(false); }
    ReconnectGuard(const ReconnectGuard&) = delete;
    ReconnectGuard& operator=(const ReconnectGuard&) = delete;

private:
    std::atomic<bool>& flag_;
};

Request TokenRequest(const std::string& body) {
    Request r;
    r.method = "POST";
    r.path = "/idp/token";
    r.body = body;
    return r;
}

// The leading decimal digits of `text` (none: 0) are not 0.
bool AsksForDirectClient(const std::string& text) {
    long long value = 0;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 1000000000) return true;
    }
    return value != 0;
}

}  // namespace

std::string FormEncode(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string ClientCredentialsForm(const std::string& id, const std::string& secret,
                                  const std::string& scope) {
    std::string body = "grant_type=client_credentials&client_id=" + FormEncode(id) +
                       "&client_secret=" + FormEncode(secret);
    if (!scope.empty()) body += "&scope=" + FormEncode(scope);
    return body;
}

ClientCredentials ParseClientCredentials(const std::string& body) {
    picojson::value v;
    std::string error;
    if (!ParseJsonText(body, &v, &error) || !v.is<picojson::object>()) {
        Log(kLogError, "can't parse client ID and secret from '", MaskSecrets(body), "': ", error);
        throw PdxErrorException(kIncorrectResponse, std::string());
    }
    if (!v.get("client_id").is<std::string>() || !v.get("client_secret").is<std::string>()) {
        Log(kLogError, "can't parse client ID and secret from '", MaskSecrets(body), "'");
        throw PdxErrorException(kIncorrectResponse, std::string());
    }
    return {v.get("client_id").get<std::string>(), v.get("client_secret").get<std::string>()};
}

AccessToken ParseTokenResponse(const std::string& body) {
    const std::string quoted = MaskSecrets(body);
    picojson::value v;
    std::string error;
    if (!ParseJsonText(body, &v, &error) || !v.is<picojson::object>()) {
        Log(kLogError, "can't parse json '", quoted, "': ", error);
        throw PdxErrorException(kIncorrectResponse, quoted);
    }
    if (!v.get("access_token").is<std::string>() || !v.get("expires_in").is<std::int64_t>()) {
        Log(kLogError, "can't parse json '", quoted);
        throw PdxErrorException(kIncorrectResponse, quoted);
    }
    AccessToken token;
    token.accessToken = v.get("access_token").get<std::string>();
    const auto seconds = static_cast<std::int32_t>(v.get("expires_in").get<std::int64_t>());
    token.expiry = NowTicks() + static_cast<std::int64_t>(seconds) * 10000000;
    return token;
}

std::unique_ptr<Client> CreateClient(const char* unitName) {
    std::string serverless;
    if (GetEnvironment("PDX_SERVERLESS", &serverless) && AsksForDirectClient(serverless))
        return ClientDirect::Create(Settings().poolCapacity);
    const std::string unit = unitName ? unitName : "";
    std::shared_ptr<PdxConnection> connection;
    RetryWaiterRegistry registry;
    RetryOperation(
        [&] {
            connection = std::make_shared<PdxConnectionImpl>(unit, Settings().pipeNameOverride,
                                                             Settings().poolCapacity);
        },
        Settings().DefaultRetryPolicy(), registry);
    return std::make_unique<PdxClient>(std::move(connection));
}

PdxClient::PdxClient(std::shared_ptr<PdxConnection> connection)
    : connection_(std::move(connection)) {}

PdxClient::~PdxClient() = default;

ClientCredentials PdxClient::GetClientCredentials() {
    std::lock_guard<std::mutex> guard(credentialsMutex_);
    return credentials_;
}

void PdxClient::SetClientCredentials(const std::string& clientId, const std::string& clientSecret) {
    std::lock_guard<std::mutex> guard(credentialsMutex_);
    credentials_.clientId = clientId;
    credentials_.clientSecret = clientSecret;
}

std::int32_t PdxClient::Mode() {
    std::lock_guard<std::recursive_mutex> guard(authMutex_);
    return auth_.mode;
}

std::string PdxClient::PerformForBody(const Request& request) {
    std::string body;
    ExecuteWithRetry([&] { body = connection_->PerformRequestForBody(request); },
                     SelectRetryPolicy(nullptr));
    return body;
}

void PdxClient::RegisterOAuthClient(Request request) {
    request.method = "POST";
    request.path = "/idp/clients";
    const ClientCredentials c = ParseClientCredentials(PerformForBody(request));
    SetClientCredentials(c.clientId, c.clientSecret);
}

void PdxClient::ConnectWithSso() {
    Request r;
    r.ntlm = true;
    RegisterOAuthClient(r);
    RefreshToken();
    std::lock_guard<std::recursive_mutex> guard(authMutex_);
    auth_.mode = 1;
}

void PdxClient::ConnectWithPassword(const std::string& login, const std::string& password) {
    Request r;
    r.userName = login;
    r.password = password;
    RegisterOAuthClient(r);
    RefreshToken();
    std::lock_guard<std::recursive_mutex> guard(authMutex_);
    auth_.mode = 2;
    auth_.login = login;
    auth_.password = password;
}

void PdxClient::ConnectWithBearer(const std::string& bearer) {
    Request r;
    r.headers.push_back("Authorization: Bearer " + bearer);
    RegisterOAuthClient(r);
    RefreshToken();
    std::lock_guard<std::recursive_mutex> guard(authMutex_);
    auth_.mode = 3;
    auth_.bearer = bearer;
}

void PdxClient::ConnectWithClientCredentials(const std::string& clientId,
                                             const std::string& clientSecret) {
    RequestToken(clientId, clientSecret, std::string());
    SetClientCredentials(clientId, clientSecret);
    std::lock_guard<std::recursive_mutex> guard(authMutex_);
    auth_.mode = 4;
    auth_.clientId = clientId;
    auth_.clientSecret = clientSecret;
}

void PdxClient::ConnectWithKeyPair(const KeyPair* keyPair) {
    // A copy first: the given pair may be the one this client keeps.
    std::unique_ptr<KeyPair> pair;
    if (keyPair) {
        pair = std::make_unique<KeyPair>(*keyPair);
    } else {
        Request env;
        env.method = "GET";
        env.path = "/api/agent/v1/env";
        pair = std::make_unique<KeyPair>(LoadKeyPair(ParseTempDirectory(PerformForBody(env))));
    }
    Request r;
    r.headers.push_back("Authorization: Bearer pki." +
                        BuildPkiToken(connection_->GetUnitName(), *pair));
    RegisterOAuthClient(r);
    {
        std::lock_guard<std::recursive_mutex> guard(authMutex_);
        auth_.mode = 5;
    }
    RefreshToken();
    if (keyPair) {
        std::lock_guard<std::recursive_mutex> guard(authMutex_);
        auth_.keyPair = std::move(pair);
    }
}

void PdxClient::Reconnect() {
    ReconnectGuard guard(reconnecting_);
    ExecuteWithRetry([&] { connection_->RefreshLocation(); }, Settings().DefaultRetryPolicy());
    std::int32_t mode;
    std::string login, password, id, secret;
    std::unique_ptr<KeyPair> pair;
    {
        std::lock_guard<std::recursive_mutex> lock(authMutex_);
        mode = auth_.mode;
        login = auth_.login;
        password = auth_.password;
        id = auth_.clientId;
        secret = auth_.clientSecret;
        if (auth_.keyPair) pair = std::make_unique<KeyPair>(*auth_.keyPair);
    }
    switch (mode) {
        case 0:
            throw PdxErrorException(kInternalError,
                                    "reconnection for not connected client is impossible");
        case 1:
            ConnectWithSso();
            break;
        case 2:
            ConnectWithPassword(login, password);
            break;
        case 4:
            ConnectWithClientCredentials(id, secret);
            break;
        case 5:
            ConnectWithKeyPair(pair.get());
            break;
        default:
            break;
    }
}

std::string PdxClient::RequestToken(std::string clientId, std::string clientSecret,
                                    const std::string& scope) {
    if (clientId.empty()) {
        const ClientCredentials c = GetClientCredentials();
        clientId = c.clientId;
        clientSecret = c.clientSecret;
    }
    if (clientId.empty() || clientSecret.empty())
        throw PdxErrorException(kIncorrectCredentials, std::string());
    Request request = TokenRequest(ClientCredentialsForm(clientId, clientSecret, scope));
    std::string body;
    try {
        body = connection_->PerformRequestForBody(request);
    } catch (const PdxErrorException& e) {
        if (IsInvalidClientError(e) && Mode() != 0) {
            Log(kLogWarning,
                "token request failed with 401. Client Id and Secret are expired or not valid. "
                "Trying to reconnect...");
            Reconnect();
            Log(kLogInfo, "reconnected, now repeat a token's request..");
            const ClientCredentials c = GetClientCredentials();
            request = TokenRequest(ClientCredentialsForm(c.clientId, c.clientSecret, scope));
            body = connection_->PerformRequestForBody(request);
            Log(kLogInfo, "new token has been received");
        } else if (e.code == kUnsupportedProtocol) {
            Log(kLogWarning, "token request failed with unsupported protocol error. Try again...");
            body = connection_->PerformRequestForBody(request);
        } else {
            throw;
        }
    }
    const AccessToken token = ParseTokenResponse(body);
    SetAccessToken(token);
    return token.accessToken;
}

std::string PdxClient::RefreshToken() {
    return RequestToken(std::string(), std::string(), std::string());
}

void PdxClient::GetAccessToken(char* buffer, const char* scope, std::uint32_t size,
                               std::uint32_t* required) {
    const ClientCredentials c = GetClientCredentials();
    if (c.clientId.empty() || c.clientSecret.empty())
        throw PdxErrorException(kIncorrectCredentials, std::string());
    CopyToBuffer(RequestToken(c.clientId, c.clientSecret, scope ? scope : ""), buffer, size,
                 required);
}

void PdxClient::GetAccessGlobalToken(char* buffer, const char* scope, std::uint32_t size,
                                     std::uint32_t* required) {
    const std::string scopeText = scope ? scope : "";
    std::string body;
    const auto exchange = [&] {
        ExecuteWithRetry(
            [&] {
                std::string form =
                    "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=" +
                    FormEncode(GetValidAccessToken());
                if (!scopeText.empty()) form += "&scope=" + FormEncode(scopeText);
                body = connection_->PerformRequestForBody(TokenRequest(form));
            },
            SelectRetryPolicy(nullptr));
    };
    try {
        exchange();
    } catch (const PdxErrorException& e) {
        if (e.http_status != 400) throw;
        Log(kLogWarning, "failed to perform request: Bad Request (400). ", MaskSecrets(e.what()));
        Log(kLogWarning, "refreshing token and trying one more time...");
        RefreshToken();
        exchange();
    }
    CopyToBuffer(ParseTokenResponse(body).accessToken, buffer, size, required);
}

void PdxClient::AuthenticateAgentUnit(char* buffer, std::uint32_t size, std::uint32_t* required) {
    CopyToBuffer(GetClientCredentials().clientId, buffer, size, required);
}

void PdxClient::GetAgentUnitSecret(char* buffer, std::uint32_t size, std::uint32_t* required) {
    CopyToBuffer(GetClientCredentials().clientSecret, buffer, size, required);
}

void PdxClient::ExecuteWithRetry(const std::function<void()>& operation,
                                 const RetryPolicy& policy) {
    if (!connection_) throw PdxErrorException(kConnectionError, "client is not connected");
    std::function<void()> wrapped = operation;
    if (!reconnecting_.load()) {
        wrapped = [this, &operation] {
            try {
                operation();
            } catch (const PdxErrorException& e) {
                if (e.code != kConnectionError) throw;
                if (Mode() == 0) {
                    Log(kLogWarning, "can't reconnect because client is still not connected");
                } else {
                    Log(kLogWarning, "reconnecting to pendix after connection error");
                    Reconnect();
                }
                throw;
            }
        };
    }
    try {
        RetryOperation(wrapped, policy, Waiters());
    } catch (const PdxErrorException& e) {
        if (e.http_status != 401 || IsDependencyError(e)) throw;
        Log(kLogWarning, "refreshing token and try one more time...");
        RefreshToken();
        operation();
    }
}

void PdxClient::AbortAll() {
    connection_->AbortAll();
    Waiters().AbortAll();
}

}  // namespace Pdx
