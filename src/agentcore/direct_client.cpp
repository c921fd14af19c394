// The direct-to-cloud client: the agent's registration kept in its files,
// tokens from the cloud's identity provider and requests over HTTPS.
#include "agentcore/direct_client.h"

#include <cstdio>

#include "agentcore/direct_perform.h"
#include "agentcore/pdx_client.h"
#include "json_text.h"
#include "winsys/computer_name.h"
#include "winsys/crypt.h"

namespace Pdx {
namespace {

std::string PickString(const picojson::object& o, const char* name, bool* ok) {
    auto it = o.find(name);
    *ok = it != o.end() && it->second.is<std::string>();
    return *ok ? it->second.get<std::string>() : std::string();
}

[[noreturn]] void Incorrect(const std::string& text) {
    throw PdxErrorException(kIncorrectResponse, text);
}

picojson::object ObjectOf(const std::string& body) {
    picojson::value v;
    std::string error;
    if (!ParseJsonText(body, &v, &error) || !v.is<picojson::object>())
        Incorrect("can't parse json '" + MaskSecrets(body) +
                  "': " + (error.empty() ? "not an object" : error));
    return v.get<picojson::object>();
}

const char* Text(const char* t) {
    return t ? t : "";
}

}  // namespace

NotImplementedException::NotImplementedException(const std::string& operation)
    : PdxErrorException(kNotImplemented, std::string()) {
    text = "\n\tError Code: 8\n\tDescription: " + operation + " not implemented.";
}

std::string NormalizeServerUrl(const std::string& text) {
    if (text.empty()) return text;
    std::string url = text;
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) url = "https://" + url;
    if (url.back() == '/') url.pop_back();
    return url;
}

std::string AddDefaultPort(const std::string& url, const std::string& port) {
    const std::size_t slash = url.rfind('/');
    const std::string tail = slash == std::string::npos ? url : url.substr(slash + 1);
    return tail.find(':') == std::string::npos ? url + ":" + port : url;
}

std::string GetComputerName() {
    char buffer[16] = {};
    DWORD size = sizeof buffer;
    if (!GetComputerNameA(buffer, &size)) return std::string();
    return std::string(buffer, size);
}

std::unique_ptr<Client> ClientDirect::Create(std::uint16_t poolCapacity) {
    return std::make_unique<ClientDirect>(poolCapacity);
}

ClientDirect::ClientDirect(std::uint16_t poolCapacity)
    : tls_(LoadTlsSettings()),
      registration_(LoadRegistration()),
      proxyOverride_(LoadHttpProxy()),
      pool_(poolCapacity) {
    if (registration_.agentId.empty()) {
        registration_.agentId = NewAgentId(GetComputerName());
        SaveRegistration(registration_);
    }
    Log(kLogDebug, static_cast<const void*>(this), " ", "Pdx::ClientDirect::ClientDirect");
}

std::string ClientDirect::NewAgentId(const std::string&) {
    unsigned char b[16];
    if (!RtlGenRandom(b, sizeof b)) throw std::runtime_error("the system random source failed");
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

Response ClientDirect::Send(const std::string& method, const std::string& url,
                            const std::vector<std::string>& headers, const std::string& body,
                            std::int64_t timeoutMs) {
    std::string proxy;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        proxy = proxyOverride_.empty() ? tls_.httpProxy : proxyOverride_;
    }
    BorrowedHandle handle = pool_.Borrow();
    return Curl::Perform(handle.Get(), proxy, tls_.verify && tls_.verifyHost,
                         tls_.verify && tls_.verifyPeer, method, url, headers, body, timeoutMs);
}

std::string ClientDirect::SendForBody(const std::string& method, const std::string& url,
                                      const std::vector<std::string>& headers,
                                      const std::string& body) {
    Response r = Send(method, url, headers, body, 0);
    if (r.status < 200 || r.status > 299) throw PdxErrorException(r);
    return r.body;
}

std::string ClientDirect::UrlEscape(const std::string& text) {
    BorrowedHandle handle = pool_.Borrow();
    char* escaped = curl_easy_escape(handle.Get(), text.c_str(), static_cast<int>(text.size()));
    if (!escaped) throw std::bad_alloc();
    std::string out = escaped;
    curl_free(escaped);
    return out;
}

AccessToken ClientDirect::ParseTokenReply(const std::string& body) {
    const picojson::object o = ObjectOf(body);
    AccessToken token;
    bool ok = false;
    token.tokenType = PickString(o, "token_type", &ok);
    if (!ok) Incorrect("can't find 'token_type' field in json '" + MaskSecrets(body) + "'");
    token.accessToken = PickString(o, "access_token", &ok);
    if (!ok) Incorrect("can't find 'access_token' field in json '" + MaskSecrets(body) + "'");
    auto it = o.find("expires_in");
    if (it == o.end() || !it->second.is<std::int64_t>())
        Incorrect("can't find 'expires_in' field in json '" + MaskSecrets(body) + "'");
    token.expiry = NowTicks() + it->second.get<std::int64_t>() * 10000000;
    return token;
}

std::string ClientDirect::FormatAuthorization(const AccessToken& token) {
    return token.tokenType + " " + token.accessToken;
}

AccessToken ClientDirect::RequestClientToken(const std::string& idp, const std::string& clientId,
                                             const std::string& clientSecret,
                                             const std::string& scope) {
    return ParseTokenReply(SendForBody("POST", idp + "/idp/token",
                                       {"Content-Type: application/x-www-form-urlencoded"},
                                       ClientCredentialsForm(clientId, clientSecret, scope)));
}

AccessToken ClientDirect::RequestPasswordToken(const std::string& serverUrl, bool cloud,
                                               const std::string& login,
                                               const std::string& password, const std::string& code,
                                               const char* origin) {
    std::vector<std::string> headers = {"Content-Type: application/x-www-form-urlencoded"};
    if (origin) headers.push_back(std::string("Origin: ") + origin);
    std::string body =
        "grant_type=password&username=" + UrlEscape(login) + "&password=" + UrlEscape(password);
    if (!code.empty()) body += "&totp_code=" + UrlEscape(code);
    return ParseTokenReply(SendForBody(
        "POST", serverUrl + (cloud ? "/api/2/idp/token" : "/idp/token"), headers, body));
}

void ClientDirect::GetAccessToken(char* buffer, const char* scope, std::uint32_t size,
                                  std::uint32_t* required) {
    std::string idp, id, secret;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        idp = registration_.idpAddress;
        id = registration_.clientId;
        secret = registration_.clientSecret;
    }
    if (idp.empty()) throw PdxErrorException(kAgentNotRegistered, std::string());
    const AccessToken token = RequestClientToken(idp, id, secret, Text(scope));
    SetAccessToken(token);
    CopyToBuffer(token.accessToken, buffer, size, required);
}

void ClientDirect::GetAccessGlobalToken(char* buffer, const char* scope, std::uint32_t size,
                                        std::uint32_t* required) {
    GetAccessToken(buffer, scope, size, required);
}

std::string ClientDirect::RefreshToken() {
    std::string idp, id, secret;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        idp = registration_.idpAddress;
        id = registration_.clientId;
        secret = registration_.clientSecret;
    }
    if (idp.empty()) return std::string();
    const AccessToken token = RequestClientToken(idp, id, secret, std::string());
    SetAccessToken(token);
    const auto mark = [](const std::string& s) { return s.empty() ? "-" : "+"; };
    Log(kLogDebug, static_cast<const void*>(this), " ", "Pdx::ClientDirect::RefreshToken", " ",
        "idp=", idp, " id=", mark(id), " secret=", mark(secret),
        " token=", mark(token.accessToken));
    return token.accessToken;
}

#define PDX_COPY_FIELD(operation, expression)                                                 \
    void ClientDirect::operation(char* buffer, std::uint32_t size, std::uint32_t* required) { \
        std::lock_guard<std::recursive_mutex> guard(mutex_);                                  \
        CopyToBuffer(expression, buffer, size, required);                                     \
    }
PDX_COPY_FIELD(AuthenticateAgentUnit, registration_.clientId)
PDX_COPY_FIELD(GetAgentUnitSecret, registration_.clientSecret)
PDX_COPY_FIELD(GetAddress, std::string())
PDX_COPY_FIELD(GetId, registration_.agentId)
PDX_COPY_FIELD(GetServerAddress, registration_.server)
PDX_COPY_FIELD(GetClusterId, registration_.clusterId)
PDX_COPY_FIELD(GetTenantID, registration_.tenantId)
PDX_COPY_FIELD(GetTenantUUID, tenantUUID_)
PDX_COPY_FIELD(GetZmqAddress, registration_.gatewayAddresses.empty()
                                  ? std::string()
                                  : registration_.gatewayAddresses.front())
PDX_COPY_FIELD(GetZmqPublicKey, registration_.gatewayPublicKey)
#undef PDX_COPY_FIELD

void ClientDirect::VerifyAuthToken(const char*, std::size_t, ScopeCheckCallback, void*) {
    throw NotImplementedException("Pdx::ClientDirect::VerifyAuthToken");
}
void ClientDirect::Ping() {
    throw NotImplementedException("Pdx::ClientDirect::Ping");
}
void ClientDirect::NotifyReady(const std::string&, std::uint16_t) {
    throw NotImplementedException("Pdx::ClientDirect::NotifyReady");
}
void ClientDirect::RegisterRefreshToken(const char*, const char*, const char*, const char*,
                                        const pdx_registration_params_t*) {
    throw NotImplementedException("Pdx::ClientDirect::RegisterRefreshToken");
}
void ClientDirect::Unregister(bool) {
    throw NotImplementedException("Pdx::ClientDirect::Unregister");
}
void ClientDirect::AbortAll() {
    throw NotImplementedException("Pdx::ClientDirect::AbortAll");
}

void ClientDirect::RegisterWithCredentials(const char* login, const char* password,
                                           const char* code,
                                           const pdx_registration_params_t* params) {
    RegisterAgent(params, login, password, code, nullptr);
}
void ClientDirect::RegisterWithBearer(const char* bearer, const pdx_registration_params_t* params) {
    RegisterAgent(params, nullptr, nullptr, nullptr, bearer);
}
void ClientDirect::UnregisterWithCredentials(const char* login, const char* password,
                                             const char* code, bool) {
    UnregisterAgent(login, password, code, nullptr);
}
void ClientDirect::UnregisterWithBearer(const char* bearer, bool) {
    UnregisterAgent(nullptr, nullptr, nullptr, bearer);
}

bool ClientDirect::IsRegistered() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return !registration_.server.empty();
}

bool ClientDirect::IsCloudEnvironment() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return registration_.isCloud;
}

pdx_http_proxy_t* ClientDirect::GetHttpProxySettings() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return NewProxyRecord(proxyOverride_.empty() ? tls_.httpProxy : proxyOverride_, "", "");
}

void ClientDirect::SetHttpProxySettings(const pdx_http_proxy_t* settings) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    proxyOverride_ = settings ? Text(settings->http) : "";
    SaveHttpProxy(proxyOverride_);
}

void ClientDirect::GetStatus(AgentStatus* status) {
    std::string server;
    bool cloud;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        server = registration_.server;
        cloud = registration_.isCloud;
    }
    if (server.empty()) throw PdxErrorException(kAgentNotRegistered, "pendix is not registered");
    status->connected = false;
    try {
        const Response r =
            Send("HEAD", JoinUrl(server, cloud ? ".ping" : "idp/authorize"), {}, "", 0);
        status->online = r.status == 200;
    } catch (const Curl::Exception&) {
        status->online = false;
    }
}

void ClientDirect::ExecuteWithRetry(const std::function<void()>& operation, const RetryPolicy&) {
    try {
        operation();
    } catch (const PdxErrorException& e) {
        if (e.http_status != 401) throw;
        Log(kLogWarning, "failed to perform request: Unauthorized (401). ", e.what());
        Log(kLogWarning, "refreshing token and try one more time...");
        RefreshToken();
        operation();
    }
}

Response ClientDirect::SendRequest(const std::string& server, const Request& request) {
    std::vector<std::string> headers = request.headers;
    const MissingHeaders missing = FindMissingHeaders(request);
    if (missing.authorization) {
        std::string token = GetValidAccessToken();
        if (token.empty()) token = RefreshToken();
        headers.push_back("Authorization: " + token);
    }
    if (missing.expect) headers.push_back("Expect: ");
    return Send(request.method, JoinUrl(server, request.path), headers, request.body,
                request.timeoutMs);
}

void ClientDirect::PerformRequest(const Request& request, Response** out, bool raiseAgentErrors) {
    std::string server;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        server = registration_.server;
    }
    if (server.empty()) throw PdxErrorException(kAgentNotRegistered, "pendix is not registered");
    PerformWithRetry([&] { return SendRequest(server, request); }, RetryPolicy(), raiseAgentErrors,
                     out);
}

}  // namespace Pdx
