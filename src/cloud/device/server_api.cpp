// The device authorization client. Form values are percent-encoded, the
// pause between polls follows RFC 8628 (5 s when the server gives none,
// 5 s more after "slow_down", never more than an hour), and a reply of an
// unexpected JSON type is refused with the client's own error.
#include "cloud/server_api.h"

#include <algorithm>

#include "cloud/curl_transport.h"
#include "cloud/json_text.h"
#include "cloud/management_errors.h"
#include "core/error.h"
#include "core/text.h"
#include "core/tokens.h"
#include "core/uri.h"

WI_SOURCE_FILE("enterprise/tools/register_agent/registration_rest_api/server_api");

namespace RegistrationRestApi {
namespace {

constexpr const char* kFormType = "application/x-www-form-urlencoded";

Common::Error JsonError(std::uint32_t line, const std::string& messages) {
    return Common::Error::ErrorWithText(WI_LOCATION_AT("RegistrationRestApi::ServerApi", line),
                                        EnterpriseInstaller::kErrJsonReader,
                                        Core::WidenUtf8String(messages).c_str());
}

// The body of a successful reply; throws 0x00AC0004. A reply that is no
// object ([], null, 5) fails at the first member it must hold, which the
// error names.
Json::Value ParseObject(const std::string& body) {
    Json::Value root;
    std::string errors;
    if (!CloudJson::Parse(body, root, errors)) throw JsonError(__LINE__, errors);
    return root;
}

constexpr const char* kMetadataRoute = "GET /.well-known/openid-configuration";
constexpr const char* kDeviceRoute = "POST (device authorization endpoint)";
constexpr const char* kTokenRoute = "POST (token endpoint)";

Common::Error MemberError(std::uint32_t line, CloudJson::MemberFault fault, const char* route,
                          const char* name) {
    return Common::Error::ErrorWithText(WI_LOCATION_AT("RegistrationRestApi::ServerApi", line),
                                        EnterpriseInstaller::kErrJsonReader,
                                        CloudJson::MemberFaultText(fault, route, name).c_str());
}

// A text member the reply must hold (`optional`: may be absent, then "").
std::string Text(const Json::Value& object, const char* name, const char* route,
                 bool optional = false) {
    std::string out;
    const CloudJson::MemberFault fault = CloudJson::ReadTextMember(object, name, out, !optional);
    if (fault == CloudJson::MemberFault::kNone) return out;
    if (optional && fault == CloudJson::MemberFault::kMissing) return std::string();
    throw MemberError(__LINE__, fault, route, name);
}

// An integer member (`optional`: may be absent, then 0).
std::int32_t Number(const Json::Value& object, const char* name, const char* route,
                    bool optional = false) {
    std::int32_t out = 0;
    const CloudJson::MemberFault fault = CloudJson::ReadInt32Member(object, name, out);
    if (fault == CloudJson::MemberFault::kNone) return out;
    if (optional && fault == CloudJson::MemberFault::kMissing) return 0;
    throw MemberError(__LINE__, fault, route, name);
}

Response ToResponse(const Http::TransportResult& result) {
    return Response{result.status, std::string(result.body.begin(), result.body.end())};
}

bool IsSuccess(std::int32_t status) {
    return status >= 200 && status <= 299;
}

std::string Encode(const std::string& value) {
    return Common::EncodeUriComponent(value, 0);
}

Http::TransportRequest FormRequest(const std::string& form) {
    Http::TransportRequest request;
    request.headers["Content-Type"] = kFormType;
    request.body.assign(form.begin(), form.end());
    return request;
}

}  // namespace

std::pair<std::string, std::string> ReadServerMetadata(const std::string& body) {
    const Json::Value root = ParseObject(body);
    return {Text(root, "device_authorization_endpoint", kMetadataRoute),
            Text(root, "token_endpoint", kMetadataRoute)};
}

DeviceAuthorizationData ReadDeviceAuthorizationData(const std::string& body) {
    const Json::Value root = ParseObject(body);
    DeviceAuthorizationData read;
    // RFC 8628: the complete URI and the interval are optional.
    read.deviceCode = Text(root, "device_code", kDeviceRoute);
    read.userCode = Text(root, "user_code", kDeviceRoute);
    read.verificationUri = Text(root, "verification_uri", kDeviceRoute);
    read.verificationUriComplete = Text(root, "verification_uri_complete", kDeviceRoute, true);
    read.expiresIn = Number(root, "expires_in", kDeviceRoute);
    read.interval = Number(root, "interval", kDeviceRoute, true);
    return read;
}

std::unique_ptr<Http::TransportFactory> CreateTransportFactory(
    const Network::HttpProxySettings* proxy, const HttpsSettings& https) {
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    options->UseMachineTlsSettings();
    options->UseGlobalHttpProxy();
    switch (https.trustKind) {
        case 4:
            options->SetCaFile(https.caFile);
            options->SetVerifyPeer(1);
            options->SetVerifyHost(2);
            break;
        case 5:
            // The pinned key authenticates the server in place of a chain.
            options->SetPinnedPublicKey(https.pinnedPublicKey);
            options->SetVerifyPeer(0);
            options->SetVerifyHost(0);
            break;
        default:
            // Kind 3 and every unknown kind: the machine's trusted roots.
            options->SetCaDataSource(&Http::Curl::SystemCaDataSource);
            options->SetVerifyPeer(1);
            options->SetVerifyHost(2);
            break;
    }
    options->SetTimeout(120);
    if (proxy) options->SetProxy(*proxy);
    return std::make_unique<Http::Curl::TransportFactory>(options);
}

ServerApi::ServerApi(const Http::ServerAddress& server, const Network::HttpProxySettings* proxy,
                     const HttpsSettings& https)
    : factory_(CreateTransportFactory(proxy, https)), server_(server) {
    transport_ = factory_->CreateWithCredentials(server_, {});
}

ServerApi::~ServerApi() = default;

Response ServerApi::GetAuthorizationServerMetadata() {
    Http::TransportRequest request;
    request.path = "/.well-known/openid-configuration";
    const Response response = ToResponse(transport_->Get(request));
    if (IsSuccess(response.status)) {
        std::pair<std::string, std::string> endpoints = ReadServerMetadata(response.body);
        deviceEndpoint_ = std::move(endpoints.first);
        tokenEndpoint_ = std::move(endpoints.second);
    }
    return response;
}

Response ServerApi::GetDeviceAuthorizationData(const std::string& clientId,
                                               const std::string& scope,
                                               const std::u16string& displayName,
                                               DeviceAuthorizationData& data) {
    if (deviceEndpoint_.empty()) {
        const Response metadata = GetAuthorizationServerMetadata();
        if (!IsSuccess(metadata.status)) return metadata;
    }
    const std::unique_ptr<Http::Transport> transport =
        factory_->CreateWithCredentials(Http::ServerAddress{deviceEndpoint_, 0}, {});
    const std::string form = "client_id=" + Encode(clientId) + "&scope=" + Encode(scope) +
                             "&display_name=" + Encode(Core::ConvertToUtf8(displayName));
    const Response response = ToResponse(transport->Post(FormRequest(form)));
    if (IsSuccess(response.status)) data = ReadDeviceAuthorizationData(response.body);
    return response;
}

Response ServerApi::PollDeviceAuthorizationResult(const std::string& clientId,
                                                  const std::string& deviceCode,
                                                  std::int32_t interval, Common::Event& cancel,
                                                  std::int32_t& outcome, std::string& accessToken) {
    outcome = Failed;
    if (tokenEndpoint_.empty()) {
        const Response metadata = GetAuthorizationServerMetadata();
        if (!IsSuccess(metadata.status)) return metadata;
    }
    const std::unique_ptr<Http::Transport> transport =
        factory_->CreateWithCredentials(Http::ServerAddress{tokenEndpoint_, 0}, {});
    const Http::TransportRequest request =
        FormRequest("grant_type=urn:ietf:params:oauth:grant-type:device_code&device_code=" +
                    Encode(deviceCode) + "&client_id=" + Encode(clientId));
    std::int32_t pause = FirstPollPause(interval);
    bool first = true;
    for (;;) {
        const Response response = ToResponse(transport->Post(request));
        const PollStep step = ReadPollReply(response, pause, first);
        if (step.done) {
            outcome = step.outcome;
            if (step.outcome == Approved) accessToken = step.accessToken;
            return response;
        }
        pause = step.pause;
        if (cancel.TimedWait(static_cast<DWORD>(pause) * 1000)) {
            outcome = Cancelled;
            return response;
        }
        first = false;
    }
}

std::int32_t FirstPollPause(std::int32_t interval) {
    if (interval <= 0) return kDefaultPollInterval;
    return std::min(interval, kMaxPollInterval);
}

PollStep ReadPollReply(const Response& response, std::int32_t pause, bool first) {
    PollStep step;
    Json::Value root;
    std::string errors;
    const bool parsed = CloudJson::Parse(response.body, root, errors);
    if (response.status == 200) {
        if (!parsed) throw JsonError(__LINE__, errors);
        step.accessToken = Text(root, "access_token", kTokenRoute);
        step.outcome = Approved;
        return step;
    }
    std::string error;
    if (response.status != 400 || !parsed ||
        !CloudJson::ReadText(CloudJson::Member(root, "error"), error))
        return step;
    if (error == "authorization_pending" || error == "slow_down") {
        step.done = false;
        step.pause = pause;
        if (error == "slow_down")
            step.pause = pause >= kMaxPollInterval - kSlowDownIncrement
                             ? kMaxPollInterval
                             : pause + kSlowDownIncrement;
        return step;
    }
    if (error == "expired_token" || (error == "invalid_request" && !first)) step.outcome = Expired;
    return step;
}

std::pair<std::uint32_t, std::string> SplitStatusAndBody(const std::string& text) {
    const std::size_t semicolon = text.find(';');
    if (semicolon == std::string::npos) return {0, text};
    return {Core::ParseUInt32(text.substr(0, semicolon)), text.substr(semicolon + 1)};
}

}  // namespace RegistrationRestApi
