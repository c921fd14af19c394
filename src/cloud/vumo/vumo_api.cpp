// The account API client. Every reply with a status of 400 or more becomes
// an error a user understands; reply members of an unexpected JSON type
// give the client's own errors, never the JSON library's exceptions.
#include "cloud/vumo_api.h"

#include <set>

#include "cloud/curl_transport.h"
#include "cloud/json_text.h"
#include "cloud/management_errors.h"
#include "cloud/mask_secrets.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/system_certificates.h"
#include "core/text.h"
#include "core/uri.h"
#include "logging/logging.h"

WI_SOURCE_FILE("enterprise/msp/vumo_api/vumo_api");

namespace Vumo {
namespace {

// The maker's backup web console, the origin the service expects.
constexpr const char* kOrigin = "https://cloud.vudozud.com";
constexpr const char* kScope = "urn:vudozud.com::::backup_agent_manager";

constexpr Common::ErrorParam kStatusParams[] = {{"StatusCode", Common::ErrorParamType::Number},
                                                {"Body", Common::ErrorParamType::Narrow}};
constexpr Common::ErrorKind kStatusKind(kStatusParams, "StatusCode,Body,$module");
constexpr Common::ErrorParam kResponseParams[] = {{"Response", Common::ErrorParamType::Narrow}};
constexpr Common::ErrorKind kResponseKind(kResponseParams, "Response,$module");

std::string BodyText(const Http::TransportResult& result) {
    return std::string(result.body.begin(), result.body.end());
}

Common::Error StatusError(std::uint32_t line, std::uint32_t code, const std::u16string& text,
                          const Http::TransportResult& result,
                          const Common::Error& cause = Common::Error()) {
    // The error goes into logs and reports: the service's secrets stay out,
    // and so do its control characters.
    const std::string body = Core::EscapeControls(Http::MaskSecrets(BodyText(result)));
    return Common::MakeError(kStatusKind, WI_LOCATION_AT("Vumo::CheckHttpStatus", line), code,
                             text.c_str(), {static_cast<std::int64_t>(result.status), body.c_str()},
                             cause);
}

Common::Error UnexpectedResponse(std::uint32_t line, const std::string& response,
                                 const Common::Error& cause = Common::Error()) {
    const std::string masked = Core::EscapeControls(Http::MaskSecrets(response));
    return Common::MakeError(kResponseKind, WI_LOCATION_AT("Vumo::UnexpectedResponse", line),
                             kErrUnexpectedResponse, Common::GetMessageText(kMsgUnexpectedResponse),
                             {masked.c_str()}, cause);
}

Common::Error ParseJsonError(std::uint32_t line, const std::string& description) {
    const std::u16string text =
        Common::FormatMessage(Common::GetMessageText(kMsgParseJson), description);
    return Common::Error::ErrorWithText(WI_LOCATION_AT("Vumo::ParseJson", line), kErrParseJson,
                                        text.c_str());
}

Json::Value ParseJson(const std::string& body) {
    Json::Value root;
    std::string errors;
    if (!CloudJson::Parse(body, root, errors)) throw ParseJsonError(__LINE__, errors);
    return root;
}

constexpr const char* kAccountsRoute = "GET /api/1/accounts/";
constexpr const char* kConsoleRoute = "GET /api/1/groups/self/backupconsole";
constexpr const char* kHostsRoute = "POST /api/1/users/self/hosts";
constexpr const char* kTokenRoute = "POST /bc/idp/token";

Common::Error MemberError(std::uint32_t line, CloudJson::MemberFault fault, const char* route,
                          const char* name) {
    return Common::Error::ErrorWithText(WI_LOCATION_AT("Vumo::UnexpectedResponse", line),
                                        kErrUnexpectedResponse,
                                        CloudJson::MemberFaultText(fault, route, name).c_str());
}

// A text member the reply must hold: a missing one (or an empty address)
// is an unexpected reply naming the route and the member, never "".
std::string Text(const Json::Value& object, const char* name, const char* route,
                 const std::string& body, bool nonEmpty = false) {
    std::string out;
    const CloudJson::MemberFault fault = CloudJson::ReadTextMember(object, name, out, nonEmpty);
    if (fault != CloudJson::MemberFault::kNone)
        throw UnexpectedResponse(__LINE__, body, MemberError(__LINE__, fault, route, name));
    return out;
}

bool IsBase64UrlPart(const std::string& text, std::size_t first, std::size_t end) {
    if (first >= end) return false;
    for (std::size_t i = first; i < end; ++i) {
        const char c = text[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || (c == '=' && i + 1 == end)))
            return false;
    }
    return true;
}

std::string LoginText(const std::u16string& text) {
    return Common::EncodeUriComponent(Core::ConvertToUtf8(text), 0);
}

}  // namespace

std::string NormalizeServerAddress(const std::string& address) {
    std::string url = Common::TrimSpaces(address);
    if (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.pop_back();
    if (url.find("://") == std::string::npos) url.insert(0, "https://");
    return url;
}

Http::ServerAddress MakeServerAddress(const std::string& url) {
    return Http::ServerAddress{url, 443};
}

std::pair<Common::Error, std::string> GetJsonErrorMsg(const std::string& body) {
    const Json::Value root = ParseJson(body);
    auto unreadable = [](std::uint32_t line, const char* what) {
        return std::make_pair(ParseJsonError(line, what), std::string());
    };
    if (!root.isObject()) {
        // Only an object has members to read.
        if (root.isNull())
            return {Common::Error(),
                    Core::ConvertToUtf8(Common::GetMessageText(kMsgIncorrectLogin))};
        return unreadable(__LINE__, "the reply is not a JSON object");
    }
    const Json::Value& error = CloudJson::Member(root, "error");
    if (error.isString()) {
        std::string description;
        if (!CloudJson::ReadText(CloudJson::Member(root, "error_description"), description))
            return unreadable(__LINE__, "'error_description' is not a text");
        const std::string code = error.asString();
        return {Common::Error(), description.empty() ? code : code + ": " + description};
    }
    if (error.isObject() || error.isNull()) {
        const Json::Value& code = CloudJson::Member(error, "code");
        if (code.isString()) {
            std::string message;
            if (!CloudJson::ReadText(CloudJson::Member(error, "message"), message))
                return unreadable(__LINE__, "'message' is not a text");
            return {Common::Error(), code.asString() + ": " + message};
        }
        std::int32_t number = 0;
        if (!CloudJson::ReadInt32(code, number))
            return unreadable(__LINE__, "'code' is not an integer");
        const std::uint32_t message = number == 1037 ? kMsgTwoFactor : kMsgIncorrectLogin;
        return {Common::Error(), Core::ConvertToUtf8(Common::GetMessageText(message))};
    }
    return {Common::Error(), Core::ConvertToUtf8(Common::GetMessageText(kMsgIncorrectLogin))};
}

void CheckHttpStatus(const Http::TransportResult& result) {
    const std::int32_t status = result.status;
    if (status < 400) return;
    switch (status) {
        case 401: {
            const std::string body = BodyText(result);
            std::pair<Common::Error, std::string> message;
            try {
                message = GetJsonErrorMsg(body);
            } catch (const Common::Error& e) {
                if (e.GetCode() != kErrParseJson) throw;
                // A body that is no JSON at all still means refused credentials.
                throw StatusError(__LINE__, kErrUnauthorized,
                                  Common::GetMessageText(kMsgIncorrectLogin), result, e);
            }
            if (message.first) throw UnexpectedResponse(__LINE__, body, message.first);
            // The service's own words: shown as text, never as commands.
            throw StatusError(__LINE__, kErrUnauthorized,
                              Core::EscapeControls(Core::WidenUtf8String(message.second)), result);
        }
        case 403: {
            const std::u16string text =
                Common::FormatMessage(Common::GetMessageText(kMsgAccessDenied),
                                      std::u16string(Common::GetMessageText(kMsgAccountDisabled)),
                                      std::u16string(Common::GetMessageText(kMsgNoCustomerGroup)),
                                      std::u16string(Common::GetMessageText(kMsgIpProhibited)));
            throw StatusError(__LINE__, kErrForbidden, text, result);
        }
        case 404:
            throw StatusError(__LINE__, kErrHttpStatus,
                              Common::GetMessageText(kMsgAccountServerNotFound), result);
        case 423:
            throw StatusError(__LINE__, kErrNotActivated, Common::GetMessageText(kMsgNotActivated),
                              result);
        case 503:
            throw StatusError(__LINE__, kErrHttpStatus,
                              Common::GetMessageText(kMsgManagementServerUnavailable), result);
        default:
            throw StatusError(__LINE__, kErrHttpStatus,
                              Common::FormatMessage(Common::GetMessageText(kMsgUnexpectedStatus),
                                                    std::to_string(status)),
                              result);
    }
}

std::vector<std::string> GetTokenRoles(const std::string& token) {
    const std::size_t first = token.find('.');
    const std::size_t second = first == std::string::npos ? first : token.find('.', first + 1);
    if (second == std::string::npos) throw UnexpectedResponse(__LINE__, Logging::kMaskedValue);
    // Header, payload and signature, each base64url, and nothing after them
    // (no NUL bytes, no fourth part).
    if (!IsBase64UrlPart(token, 0, first) || !IsBase64UrlPart(token, first + 1, second) ||
        !IsBase64UrlPart(token, second + 1, token.size()))
        throw UnexpectedResponse(__LINE__, Logging::kMaskedValue);
    const std::string payload = token.substr(first + 1, second - first - 1);
    std::vector<std::uint8_t> bytes;
    // The token and its payload are secrets: the error names neither.
    if (!Core::DecodeBase64Url(payload, bytes))
        throw UnexpectedResponse(__LINE__, Logging::kMaskedValue);
    const std::string decoded(bytes.begin(), bytes.end());
    const Json::Value root = ParseJson(decoded);
    const Json::Value& scope = CloudJson::Member(root, "scope");
    if (!scope.isArray()) throw UnexpectedResponse(__LINE__, Logging::kMaskedValue);
    std::set<std::string> roles;
    for (const Json::Value& element : scope) {
        const Json::Value& role = CloudJson::Member(element, "role");
        if (role.isString()) roles.insert(role.asString());
    }
    return std::vector<std::string>(roles.begin(), roles.end());
}

VumoApi::VumoApi(const Http::ServerAddress& server, const Credentials& credentials,
                 const std::string& caFile, const Network::HttpProxySettings* proxy) {
    Init(server, credentials, caFile, proxy);
}

VumoApi::VumoApi(const Http::ServerAddress& server, const std::string& caFile,
                 const Network::HttpProxySettings* proxy) {
    Init(server, Credentials(), caFile, proxy);
}

VumoApi::~VumoApi() = default;

void VumoApi::Init(const Http::ServerAddress& server, const Credentials& credentials,
                   const std::string& caFile, const Network::HttpProxySettings* proxy) {
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    if (!caFile.empty())
        options->SetCaFile(caFile);
    else
        options->SetCaDataSource(&Http::Curl::SystemCaDataSource);
    options->SetVerifyHost(2);
    options->SetVerifyPeer(1);
    if (proxy) options->SetProxy(*proxy);
    factory_ = std::make_unique<Http::Curl::TransportFactory>(options);
    transport_ = factory_->CreateWithCredentials(server, credentials);
}

namespace {

Http::TransportRequest MakeRequest(const std::string& path) {
    Http::TransportRequest request;
    request.path = path;
    request.headers["Origin"] = kOrigin;
    return request;
}

Http::TransportRequest MakePostRequest(const std::string& path, const std::string& body,
                                       const std::string& contentType) {
    Http::TransportRequest request = MakeRequest(path);
    request.body.assign(body.begin(), body.end());
    if (!body.empty()) request.headers["Content-Type"] = contentType;
    return request;
}

}  // namespace

std::string ReadRegionalServer(const std::string& body) {
    return Text(ParseJson(body), "server_url", kAccountsRoute, body, true);
}

BackupConsoleAddress ReadBackupConsoleAddress(const std::string& body) {
    const Json::Value root = ParseJson(body);
    return BackupConsoleAddress{Text(root, "server_address", kConsoleRoute, body, true),
                                Text(root, "url", kConsoleRoute, body, true)};
}

std::vector<Host> ReadHosts(const std::string& body) {
    const Json::Value root = ParseJson(body);
    if (!root.isArray()) throw UnexpectedResponse(__LINE__, body);
    std::vector<Host> hosts;
    for (const Json::Value& element : root) {
        Host host;
        host.host = Text(element, "host", kHostsRoute, body, true);
        host.name = Text(element, "name", kHostsRoute, body);
        const CloudJson::MemberFault fault = CloudJson::ReadInt32Member(element, "port", host.port);
        if (fault != CloudJson::MemberFault::kNone)
            throw UnexpectedResponse(__LINE__, body,
                                     MemberError(__LINE__, fault, kHostsRoute, "port"));
        hosts.push_back(std::move(host));
    }
    return hosts;
}

std::vector<std::string> ReadUserRoles(const std::string& body) {
    const Json::Value root = ParseJson(body);
    std::string token;
    const CloudJson::MemberFault fault =
        CloudJson::ReadTextMember(root, "access_token", token, true);
    // The reply carries the token: the error names it masked.
    if (fault != CloudJson::MemberFault::kNone)
        throw UnexpectedResponse(__LINE__, Logging::kMaskedValue,
                                 MemberError(__LINE__, fault, kTokenRoute, "access_token"));
    return GetTokenRoles(token);
}

std::string VumoApi::GetRegionalServer(const std::string& login) {
    Http::TransportRequest request = MakeRequest("/api/1/accounts/");
    request.parameters["login"] = login;
    const Http::TransportResult result = transport_->Get(request);
    CheckHttpStatus(result);
    return ReadRegionalServer(BodyText(result));
}

BackupConsoleAddress VumoApi::GetBackupConsoleAddress() {
    const Http::TransportResult result =
        transport_->Get(MakeRequest("/api/1/groups/self/backupconsole"));
    CheckHttpStatus(result);
    return ReadBackupConsoleAddress(BodyText(result));
}

std::vector<Host> VumoApi::GetHosts() {
    const Http::TransportResult result =
        transport_->Post(MakePostRequest("/api/1/users/self/hosts", "", ""));
    CheckHttpStatus(result);
    return ReadHosts(BodyText(result));
}

std::vector<std::string> VumoApi::GetUserRoles(const Credentials& credentials) {
    const std::string form = "grant_type=password&username=" + LoginText(credentials.first) +
                             "&password=" + LoginText(credentials.second) + "&scope=" + kScope;
    const Http::TransportResult result = transport_->Post(
        MakePostRequest("/bc/idp/token", form, "application/x-www-form-urlencoded"));
    CheckHttpStatus(result);
    return ReadUserRoles(BodyText(result));
}

}  // namespace Vumo
