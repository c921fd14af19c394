// The agent API of the local client: status, identity, registration,
// environment, proxy settings and the caller's own requests.
#include <cstdlib>
#include <cstring>

#include "agentcore/pdx_client.h"
#include "core/text.h"

namespace Pdx {
namespace {

Request Make(const char* method, const std::string& path) {
    Request r;
    r.method = method;
    r.path = path;
    return r;
}

void AddJsonBody(Request& r, const std::string& json) {
    r.headers.push_back("Content-Length: " + std::to_string(json.size()));
    r.headers.push_back("Expect:");
    r.body = json;
}

[[noreturn]] void Malformed(const std::string& line) {
    Log(kLogError, line);
    throw PdxErrorException(kIncorrectResponse, std::string());
}

// A JSON object; a parse failure or another value logs `prefix` + body.
picojson::object ObjectOrFail(const std::string& body, const char* prefix) {
    picojson::value v;
    std::string error;
    if (!ParseJsonText(body, &v, &error)) Malformed(prefix + MaskSecrets(body) + "': " + error);
    if (!v.is<picojson::object>())
        Malformed(prefix + MaskSecrets(body) + "': " + "the value is not an object");
    return v.get<picojson::object>();
}

std::string StringMember(const picojson::object& o, const char* name) {
    auto it = o.find(name);
    return it != o.end() && it->second.is<std::string>() ? it->second.get<std::string>()
                                                         : std::string();
}

bool IsNullBody(const std::string& body) {
    return body.empty() || body == "null";
}

std::string BasicOrTotp(const char* login, const char* password, const char* code) {
    const std::string user = std::string(login ? login : "") + ":" + (password ? password : "");
    if (!code || !*code) return "Basic " + Core::Base64Encode(user);
    return "Totp " + Core::Base64Encode(user + ":" + code);
}

char* CopyCText(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) throw std::bad_alloc();
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

picojson::object ParseJsonObject(const std::string& body) {
    return ObjectOrFail(body, "can't parse the response '");
}

AgentStatus ParseStatus(const std::string& body) {
    const picojson::object o = ParseJsonObject(body);
    auto up = o.find("upstream");
    if (up == o.end() || !up->second.is<picojson::object>()) {
        Log(kLogError, "upstream is not available: '", MaskSecrets(body));
        throw PdxErrorException(kAgentNotRegistered, "pendix is not registered");
    }
    const picojson::value& u = up->second;
    if (!u.get("online").is<bool>() || !u.get("connected").is<bool>())
        Malformed("status response is malformed: '" + MaskSecrets(body));
    return {u.get("online").get<bool>(), u.get("connected").get<bool>()};
}

RegistrationInfo ParseRegistration(const std::string& body) {
    const picojson::object o = ParseJsonObject(body);
    const auto is = [&](const char* name, auto tag) {
        auto it = o.find(name);
        return it != o.end() && it->second.is<decltype(tag)>();
    };
    if (!is("cloud", bool()) || !is("server", std::string()) || !is("tenantId", std::string()))
        Malformed("registration response malformed '" + MaskSecrets(body));
    if (!is("tenantUUID", std::string()))
        Malformed("registration response malformed '" + MaskSecrets(body));
    RegistrationInfo info;
    info.cloud = o.at("cloud").get<bool>();
    info.server = o.at("server").get<std::string>();
    info.tenantId = o.at("tenantId").get<std::string>();
    info.tenantUUID = o.at("tenantUUID").get<std::string>();
    info.clusterId = StringMember(o, "clusterId");
    return info;
}

std::string ParseId(const std::string& body) {
    const picojson::object o = ObjectOrFail(body, "can't parse json '");
    auto it = o.find("id");
    if (it == o.end() || !it->second.is<std::string>())
        Malformed("can't parse json '" + MaskSecrets(body));
    return it->second.get<std::string>();
}

ZmqCommunication ParseZmq(const std::string& body) {
    ZmqCommunication zmq;
    if (IsNullBody(body)) return zmq;
    const picojson::object o = ObjectOrFail(body, "can't parse json '");
    auto it = o.find("addresses");
    if (it != o.end() && it->second.is<picojson::array>()) {
        for (const picojson::value& a : it->second.get<picojson::array>()) {
            if (a.is<std::string>()) {
                zmq.address = a.get<std::string>();
                break;
            }
        }
    }
    zmq.publicKey = StringMember(o, "publicKey");
    return zmq;
}

AgentEnvironment ParseEnvironment(const std::string& body) {
    AgentEnvironment env;
    if (IsNullBody(body)) return env;
    const picojson::object o = ObjectOrFail(body, "can't parse json '");
    env.workingDirectory = StringMember(o, "workingDirectory");
    env.libraryDirectory = StringMember(o, "libraryDirectory");
    env.logDirectory = StringMember(o, "logDirectory");
    env.tempDirectory = StringMember(o, "tempDirectory");
    env.configDirectory = StringMember(o, "configDirectory");
    return env;
}

ProxySettings ParseProxySettings(const std::string& body) {
    ProxySettings proxy;
    if (IsNullBody(body)) return proxy;
    const picojson::object o = ObjectOrFail(body, "can't parse json '");
    auto it = o.find("proxy");
    if (it == o.end() || !it->second.is<picojson::object>()) return proxy;
    const picojson::object& p = it->second.get<picojson::object>();
    proxy.http = StringMember(p, "http");
    proxy.https = StringMember(p, "https");
    proxy.noProxy = StringMember(p, "noProxy");
    return proxy;
}

std::string ParseTempDirectory(const std::string& body) {
    const picojson::object o = ObjectOrFail(body, "can't parse json '");
    auto it = o.find("tempDirectory");
    if (it == o.end() || !it->second.is<std::string>())
        Malformed("can't find  '" + MaskSecrets(body) + "': ");
    return it->second.get<std::string>();
}

std::string BuildRegistrationJson(const pdx_registration_params_t* p) {
    picojson::object o;
    if (p) {
        const auto text = [](const char* t) { return picojson::value(std::string(t ? t : "")); };
        o["server"] = text(p->server);
        o["cloud"] = picojson::value(p->on_premises == 0);
        o["clusterId"] = text(p->cluster_id);
        o["tenantId"] = text(p->tenant_id);
        o["clean"] = picojson::value(p->clean);
        if (p->deployment_tag) o["deploymentTag"] = text(p->deployment_tag);
        if (p->public_key) {
            picojson::object zmq;
            zmq["publicKey"] = text(p->public_key);
            o["zmqClient"] = picojson::value(zmq);
        }
        if (p->oauth_client_secret) o["oauthClientSecret"] = text(p->oauth_client_secret);
        if (p->origin) o["origin"] = text(p->origin);
    }
    return picojson::value(o).serialize();
}

pdx_http_proxy_t* NewProxyRecord(const std::string& http, const std::string& https,
                                 const std::string& noProxy) {
    const std::size_t size =
        sizeof(pdx_http_proxy_t) + http.size() + https.size() + noProxy.size() + 3;
    auto* record = static_cast<pdx_http_proxy_t*>(std::malloc(size));
    if (!record) throw std::bad_alloc();
    char* at = reinterpret_cast<char*>(record + 1);
    const auto put = [&at](const std::string& text) {
        std::memcpy(at, text.c_str(), text.size() + 1);
        const char* start = at;
        at += text.size() + 1;
        return start;
    };
    record->http = put(http);
    record->https = put(https);
    record->no_proxy = put(noProxy);
    return record;
}

std::string PdxClient::AuthorizedBody(const Request& request) {
    std::string body;
    ExecuteWithRetry(
        [&] {
            Request copy = request;
            copy.headers.push_back("Authorization: Bearer " + GetValidAccessToken());
            body = connection_->PerformRequestForBody(copy);
        },
        SelectRetryPolicy(nullptr));
    return body;
}

void PdxClient::Ping() {
    const std::string token = GetValidAccessToken();
    Request r = Make("GET", "/api/agent/v1/status");
    r.headers.push_back("Authorization: Bearer " + token);
    PerformForBody(r);
}

void PdxClient::NotifyReady(const std::string& host, std::uint16_t port) {
    const std::string token = GetValidAccessToken();
    Request r = Make("PUT", "/api/agent/v1/units/" + FormEncode(connection_->GetUnitName()));
    r.headers.push_back("Authorization: Bearer " + token);
    picojson::object o;
    o["location"] = picojson::value("http://" + host + ":" + std::to_string(port));
    r.body = picojson::value(o).serialize();
    PerformForBody(r);
}

void PdxClient::GetAddress(char* buffer, std::uint32_t size, std::uint32_t* required) {
    CopyToBuffer(connection_->GetLocation(), buffer, size, required);
}

void PdxClient::GetId(char* buffer, std::uint32_t size, std::uint32_t* required) {
    CopyToBuffer(ParseId(AuthorizedBody(Make("GET", "/api/agent/v1/id"))), buffer, size, required);
}

void PdxClient::PutRegistration(const std::string& forwarded,
                                const pdx_registration_params_t* params, bool withBody) {
    Request r = Make("PUT", "/api/agent/v1/registration");
    if (!forwarded.empty()) r.headers.push_back("X-Forward-Authorization: " + forwarded);
    AddJsonBody(r, withBody ? BuildRegistrationJson(params) : std::string("{}"));
    ParseRegistration(AuthorizedBody(r));
}

void PdxClient::RegisterWithCredentials(const char* login, const char* password, const char* code,
                                        const pdx_registration_params_t* params) {
    PutRegistration(BasicOrTotp(login, password, code), params, true);
    RefreshToken();
}

void PdxClient::RegisterWithBearer(const char* bearer, const pdx_registration_params_t* params) {
    PutRegistration(std::string("Bearer ") + (bearer ? bearer : ""), params, true);
}

void PdxClient::RegisterRefreshToken(const char* refreshToken, const char* clientId,
                                     const char* userId, const char* serverUrl,
                                     const pdx_registration_params_t* params) {
    picojson::object o;
    o["clientId"] = picojson::value(std::string(clientId ? clientId : ""));
    o["refreshToken"] = picojson::value(std::string(refreshToken ? refreshToken : ""));
    o["serverUrl"] = picojson::value(std::string(serverUrl ? serverUrl : ""));
    if (userId && *userId) o["userId"] = picojson::value(std::string(userId));
    PutRegistration("RefreshToken " + picojson::value(o).serialize(), params, true);
}

void PdxClient::RefreshRegistration() {
    PutRegistration(std::string(), nullptr, false);
}

RegistrationInfo PdxClient::GetRegistration() {
    return ParseRegistration(AuthorizedBody(Make("GET", "/api/agent/v1/registration")));
}

bool PdxClient::IsRegistered() {
    return !GetRegistration().server.empty();
}
bool PdxClient::IsCloudEnvironment() {
    return GetRegistration().cloud;
}

void PdxClient::GetServerAddress(char* buffer, std::uint32_t size, std::uint32_t* required) {
    CopyToBuffer(GetRegistration().server, buffer, size, required);
}
void PdxClient::GetClusterId(char* buffer, std::uint32_t size, std::uint32_t* required) {
    CopyToBuffer(GetRegistration().clusterId, buffer, size, required);
}
void PdxClient::GetTenantID(char* buffer, std::uint32_t size, std::uint32_t* required) {
    CopyToBuffer(GetRegistration().tenantId, buffer, size, required);
}
void PdxClient::GetTenantUUID(char* buffer, std::uint32_t size, std::uint32_t* required) {
    CopyToBuffer(GetRegistration().tenantUUID, buffer, size, required);
}

void PdxClient::GetZmqAddress(char* buffer, std::uint32_t size, std::uint32_t* required) {
    CopyToBuffer(ParseZmq(AuthorizedBody(Make("GET", "/api/agent/v1/registration/zmq"))).address,
                 buffer, size, required);
}
void PdxClient::GetZmqPublicKey(char* buffer, std::uint32_t size, std::uint32_t* required) {
    CopyToBuffer(ParseZmq(AuthorizedBody(Make("GET", "/api/agent/v1/registration/zmq"))).publicKey,
                 buffer, size, required);
}

void PdxClient::DeleteRegistration(const std::string& forwarded, bool force) {
    Request r = Make("DELETE",
                     std::string("/api/agent/v1/registration?force=") + (force ? "true" : "false"));
    if (!forwarded.empty()) r.headers.push_back("X-Forward-Authorization: " + forwarded);
    AuthorizedBody(r);
}

void PdxClient::UnregisterWithCredentials(const char* login, const char* password, const char* code,
                                          bool force) {
    DeleteRegistration(BasicOrTotp(login, password, code), force);
}
void PdxClient::UnregisterWithBearer(const char* bearer, bool force) {
    DeleteRegistration(std::string("Bearer ") + (bearer ? bearer : ""), force);
}
void PdxClient::Unregister(bool force) {
    DeleteRegistration(std::string(), force);
}

void PdxClient::PerformRequest(const Request& request, Response** out, bool raiseAgentErrors) {
    const MissingHeaders missing = FindMissingHeaders(request);
    PerformWithRetry(
        [&] {
            Request copy = request;
            if (missing.authorization) {
                Log(kLogDebug, "auth header is not present and will be added automatically");
                copy.headers.push_back("Authorization: Bearer " + GetValidAccessToken());
            }
            if (missing.expect) {
                Log(kLogDebug, "Expect header has to be present and will be added automatically");
                copy.headers.push_back("Expect: ");
            }
            return connection_->PerformRequest(copy);
        },
        SelectRetryPolicy(&request), raiseAgentErrors, out);
}

pdx_environment_t* PdxClient::GetEnvironment() {
    Request r = Make("GET", "/api/agent/v1/env?unit=" + FormEncode(connection_->GetUnitName()));
    const AgentEnvironment env = ParseEnvironment(PerformForBody(r));
    auto* record = static_cast<pdx_environment_t*>(std::calloc(1, sizeof(pdx_environment_t)));
    if (!record) throw std::bad_alloc();
    try {
        record->working_directory = CopyCText(env.workingDirectory);
        record->library_directory = CopyCText(env.libraryDirectory);
        record->log_directory = CopyCText(env.logDirectory);
        record->temp_directory = CopyCText(env.tempDirectory);
        record->config_directory = CopyCText(env.configDirectory);
    } catch (...) {
        std::free(record->working_directory);
        std::free(record->library_directory);
        std::free(record->log_directory);
        std::free(record->temp_directory);
        std::free(record);
        throw;
    }
    return record;
}

pdx_http_proxy_t* PdxClient::GetHttpProxySettings() {
    const ProxySettings p = ParseProxySettings(PerformForBody(Make("GET", "/api/agent/v1/env")));
    return NewProxyRecord(p.http, p.https, p.noProxy);
}

void PdxClient::SetHttpProxySettings(const pdx_http_proxy_t* settings) {
    picojson::object o;
    if (settings) {
        const auto text = [](const char* t) { return picojson::value(std::string(t ? t : "")); };
        o["http"] = text(settings->http);
        o["https"] = text(settings->https);
        o["noProxy"] = text(settings->no_proxy);
    }
    Request r = Make("POST", "/api/agent/v1/env/proxy");
    AddJsonBody(r, picojson::value(o).serialize());
    AuthorizedBody(r);
}

void PdxClient::GetStatus(AgentStatus* status) {
    *status = ParseStatus(AuthorizedBody(Make("GET", "/api/agent/v1/status")));
}

void PdxClient::VerifyAuthToken(const char* token, std::size_t length, ScopeCheckCallback callback,
                                void* context) {
    const std::string keys = AuthorizedBody(Make("GET", "/idp/keys"));
    VerifyToken(keys, length == 0 || !token ? std::string() : std::string(token, length), callback,
                context, NowTicks() / 10000000);
}

}  // namespace Pdx
