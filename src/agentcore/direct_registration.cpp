// Registration of the machine with the cloud's agent manager by the direct
// client, and its removal; the result is kept in the agent's files.
#include "agentcore/direct_client.h"
#include "agentcore/direct_perform.h"
#include "json_text.h"

namespace Pdx {
namespace {

constexpr char kRegistrations[] = "/api/agent_manager/v2/agent_registrations";

const char* Text(const char* t) {
    return t ? t : "";
}

picojson::value Version(const std::string& releaseId, const std::string& build) {
    picojson::object current;
    current["release_id"] = picojson::value(releaseId);
    current["build"] = picojson::value(build);
    picojson::object version;
    version["current"] = picojson::value(current);
    return picojson::value(version);
}

[[noreturn]] void Missing(const std::string& what, const std::string& body) {
    throw PdxErrorException(kIncorrectResponse, what + " json '" + MaskSecrets(body) + "'");
}

const picojson::object* ObjectMember(const picojson::object& o, const char* name) {
    auto it = o.find(name);
    return it != o.end() && it->second.is<picojson::object>() ? &it->second.get<picojson::object>()
                                                              : nullptr;
}

const std::string* StringMember(const picojson::object& o, const char* name) {
    auto it = o.find(name);
    return it != o.end() && it->second.is<std::string>() ? &it->second.get<std::string>() : nullptr;
}

picojson::object ParseObject(const std::string& body) {
    picojson::value v;
    std::string error;
    if (!ParseJsonText(body, &v, &error) || !v.is<picojson::object>())
        throw PdxErrorException(kIncorrectResponse,
                                "can't parse json '" + MaskSecrets(body) +
                                    "': " + (error.empty() ? "not an object" : error));
    return v.get<picojson::object>();
}

// Runs `step`, turning its failures into the registration's own errors; an
// error of an HTTP reply keeps its code and status.
void Converting(const char* transferText, const std::function<void()>& step) {
    try {
        step();
    } catch (const Curl::Exception& e) {
        throw PdxErrorException(kConnectionError, std::string(transferText) + e.what());
    } catch (const std::bad_alloc&) {
        throw PdxErrorException(kNotEnoughMemory, std::string());
    } catch (const PdxErrorException&) {
        throw;
    } catch (const std::exception& e) {
        throw PdxErrorException(kInternalError,
                                std::string("internal error has occurred: ") + e.what());
    }
}

void Save(const RegistrationConfig& registration) {
    try {
        SaveRegistration(registration);
    } catch (const std::exception& e) {
        throw PdxErrorException(kInternalError,
                                std::string("can't save a registration data: ") + e.what());
    }
}

}  // namespace

std::string ClientDirect::BuildRegistrationBody(const AgentRegistrationRequest& r) {
    picojson::object o;
    o["id"] = picojson::value(r.id);
    o["hostname"] = picojson::value(r.hostname);
    o["core_version"] = Version(r.releaseId, r.build);
    picojson::object platform;
    platform["family"] = picojson::value(r.family);
    platform["arch"] = picojson::value(r.arch);
    platform["name"] = picojson::value(r.platformName);
    o["platform"] = picojson::value(platform);
    const auto optional = [&o](const char* name, const std::string& value) {
        if (!value.empty()) o[name] = picojson::value(value);
    };
    optional("cluster_id", r.clusterId);
    optional("tenant_id", r.tenantId);
    optional("deployment_tag", r.deploymentTag);
    optional("zmq_agent_public_key", r.zmqAgentPublicKey);
    optional("oauth_client_secret", r.oauthClientSecret);
    if (!r.units.empty()) {
        picojson::array units;
        for (const AgentUnitVersion& u : r.units) {
            picojson::object unit;
            unit["name"] = picojson::value(u.name);
            unit["version"] = Version(u.releaseId, u.build);
            units.push_back(picojson::value(unit));
        }
        o["units"] = picojson::value(units);
    }
    return picojson::value(o).serialize();
}

AgentRegistrationReply ClientDirect::ParseRegistrationReply(const std::string& body) {
    const picojson::object o = ParseObject(body);
    AgentRegistrationReply reply;
    const picojson::object* oauth = ObjectMember(o, "oauth");
    if (!oauth) Missing("can't find 'oauth' object in", body);
    const std::string* s = StringMember(*oauth, "client_id");
    if (!s) Missing("can't find 'client_id' field in 'oauth'", body);
    reply.clientId = *s;
    if (!(s = StringMember(*oauth, "client_secret")))
        Missing("can't find 'client_secret' field in 'oauth'", body);
    reply.clientSecret = *s;
    const picojson::object* tenant = ObjectMember(o, "tenant");
    if (!tenant || !(s = StringMember(*tenant, "id")))
        Missing("can't find 'id' field in 'tenant'", body);
    reply.tenantId = *s;
    if (!(s = StringMember(o, "registration_id")))
        Missing("can't find 'registration_id' field in", body);
    reply.registrationId = *s;
    const picojson::object* idp = ObjectMember(o, "idp");
    if (!idp) Missing("can't find 'idp' object in", body);
    if (!(s = StringMember(*idp, "address"))) Missing("can't find 'address' field in 'idp'", body);
    reply.idpAddress = NormalizeServerUrl(*s);
    if (!(s = StringMember(*idp, "name"))) Missing("can't find 'name' field in 'idp'", body);
    reply.idpName = *s;
    if (const picojson::object* zmq = ObjectMember(o, "zmq_gateway")) {
        auto addresses = zmq->find("addresses");
        if (addresses == zmq->end() || !addresses->second.is<picojson::array>())
            Missing("can't find 'addresses' array in 'zmq_gateway'", body);
        for (const picojson::value& a : addresses->second.get<picojson::array>())
            if (a.is<std::string>()) reply.gatewayAddresses.push_back(a.get<std::string>());
        if (!(s = StringMember(*zmq, "public_key")))
            Missing("can't find 'public_key' field in 'zmq_gateway'", body);
        reply.gatewayPublicKey = *s;
    }
    return reply;
}

std::string ClientDirect::ParseAccountServer(const std::string& body) {
    const picojson::object o = ParseObject(body);
    const std::string* s = StringMember(o, "server_url");
    if (!s)
        throw PdxErrorException(kIncorrectResponse, "can't find 'server_url' field in json '" +
                                                        MaskSecrets(body) + "'");
    return *s;
}

void ClientDirect::RegisterAgent(const pdx_registration_params_t* params, const char* login,
                                 const char* password, const char* code, const char* bearer) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!params || !params->server || (!bearer && (!login || !password)))
        throw PdxErrorException(kNullPointer, std::string());
    RegistrationConfig updated = registration_;
    AccessToken agentToken;
    Converting("can't register a new agent: ", [&] {
        std::string server = NormalizeServerUrl(params->server);
        const bool cloud = params->on_premises == 0;
        if (!cloud) {
            server = AddDefaultPort(server, "9877");
        } else if (!bearer) {
            server = NormalizeServerUrl(ParseAccountServer(
                SendForBody("GET", server + "/api/1/accounts?login=" + UrlEscape(login), {}, "")));
        }
        const std::string authorization =
            bearer ? std::string("bearer ") + bearer
                   : FormatAuthorization(RequestPasswordToken(server, cloud, login, password,
                                                              Text(code), params->origin));
        AgentRegistrationRequest request;
        request.id = registration_.agentId;
        request.clusterId = Text(params->cluster_id);
        request.hostname = GetComputerName();
        request.releaseId = "1.0.1";
        request.build = "1";
        const std::string unit = Settings().DefaultUnitName();
        if (!unit.empty()) request.units.push_back({unit, "0.0.0", "1"});
        request.tenantId = Text(params->tenant_id);
        request.family = "WINDOWS";
        request.arch = "X86";
        request.platformName = "windows";
        request.deploymentTag = Text(params->deployment_tag);
        request.zmqAgentPublicKey = Text(params->public_key);
        request.oauthClientSecret = Text(params->oauth_client_secret);
        AgentRegistrationReply reply = ParseRegistrationReply(
            SendForBody("POST", server + kRegistrations,
                        {"Content-Type: application/json", "Authorization: " + authorization},
                        BuildRegistrationBody(request)));
        if (reply.idpAddress.empty()) reply.idpAddress = server;
        agentToken = RequestClientToken(reply.idpAddress, reply.clientId, reply.clientSecret, "");
        SendForBody(
            "PUT", server + kRegistrations + "/" + reply.registrationId,
            {"Content-Type: application/json", "Authorization: " + FormatAuthorization(agentToken)},
            "");
        updated.isCloud = cloud;
        updated.server = server;
        updated.clusterId = Text(params->cluster_id);
        updated.tenantId = reply.tenantId;
        updated.idpAddress = reply.idpAddress;
        updated.idpName = reply.idpName;
        updated.clientId = reply.clientId;
        updated.clientSecret = reply.clientSecret;
        updated.gatewayAddresses = reply.gatewayAddresses;
        updated.gatewayPublicKey = reply.gatewayPublicKey;
        updated.clientPublicKey = Text(params->public_key);
        updated.deploymentTag = Text(params->deployment_tag);
    });
    registration_ = updated;
    tenantUUID_.clear();
    SetAccessToken(agentToken);
    Save(registration_);
}

void ClientDirect::UnregisterAgent(const char* login, const char* password, const char* code,
                                   const char* bearer) {
    if (!bearer && (!login || !password)) throw PdxErrorException(kNullPointer, std::string());
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (registration_.server.empty())
        throw PdxErrorException(kInvalidArgument, "Server URL is empty");
    Converting("can't unregister a new agent: ", [&] {
        const std::string authorization = bearer ? std::string("bearer ") + bearer
                                                 : FormatAuthorization(RequestPasswordToken(
                                                       registration_.server, registration_.isCloud,
                                                       login, password, Text(code), nullptr));
        SendForBody("DELETE",
                    registration_.server + "/api/agent_manager/v2/agents/" + registration_.agentId,
                    {"Authorization: " + authorization}, "");
    });
    tenantUUID_.clear();
    ResetRegistration(registration_);
    Save(registration_);
}

}  // namespace Pdx
