// The enhanced-security requests of the installer through the agent-core
// service, and the checks of their replies.
#include "agentcore/enhanced_security.h"

#include "cloud/json_text.h"
#include "cloud/management_errors.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"

WI_SOURCE_FILE("enterprise/ziv/install/enhanced_security/impl/enhanced_security_api_impl");

namespace EnhancedSecurity {
namespace {

constexpr std::uint32_t kMsgConnectionFailed = 5223;
constexpr std::uint32_t kMsgUnexpectedResponse = 5224;
constexpr std::uint32_t kMsgUnknownValue = 5225;

constexpr const char* kTenantSettings = "/api/ziv/tenant_settings/enhanced_security";
constexpr const char* kLocalEncryption = "/api/ziv/local_encryption";
constexpr const char* kValidatePassword = "/api/ziv/local_encryption/validate_password";

constexpr Common::ErrorParam kReplyParams[] = {{"request", Common::ErrorParamType::Narrow},
                                               {"code", Common::ErrorParamType::Number},
                                               {"response", Common::ErrorParamType::Narrow}};
constexpr Common::ErrorKind kReplyKind(kReplyParams, "request,code,response,$module");

struct Reply {
    std::string request;
    Http::TransportResult result;
    std::string Body() const { return std::string(result.body.begin(), result.body.end()); }
};

Common::Error ReplyError(const Reply& reply, std::uint32_t code, const std::u16string& text,
                         std::uint32_t line) {
    const std::string body = reply.Body();
    return Common::MakeError(
        kReplyKind, WI_LOCATION_AT("EnhancedSecurity::EnhancedSecurityApiImpl", line), code,
        text.c_str(),
        {reply.request.c_str(), static_cast<std::int64_t>(reply.result.status), body.c_str()});
}

[[noreturn]] void ThrowUnexpected(const Reply& reply, std::uint32_t line) {
    throw ReplyError(reply, kErrUnexpectedResponse, Common::GetMessageText(kMsgUnexpectedResponse),
                     line);
}

void CheckStatus(const Reply& reply) {
    if (reply.result.status < 200 || reply.result.status > 299)
        throw ReplyError(reply, kErrConnectionFailed, Common::GetMessageText(kMsgConnectionFailed),
                         __LINE__);
}

Json::Value ParseJson(const Reply& reply) {
    const std::string body = reply.Body();
    Json::Value root;
    if (body.empty()) return root;
    std::string errors;
    if (!CloudJson::Parse(body, root, errors))
        throw Common::Error::ErrorWithText(WI_LOCATION_AT("EnhancedSecurity::ParseJson", __LINE__),
                                           EnterpriseInstaller::kErrJsonReader,
                                           Core::WidenUtf8String(errors).c_str());
    return root;
}

// A boolean, number or null, as jsoncpp converts them to a boolean.
bool ReadBool(const Reply& reply, const Json::Value& object, const char* name) {
    if (!object.isObject() || !object.isMember(name)) ThrowUnexpected(reply, __LINE__);
    const Json::Value& v = object[name];
    if (!v.isBool() && !v.isNumeric() && !v.isNull()) ThrowUnexpected(reply, __LINE__);
    return v.asBool();
}

std::string ReadText(const Reply& reply, const Json::Value& value) {
    std::string text;
    if (!CloudJson::ReadText(value, text)) ThrowUnexpected(reply, __LINE__);
    return text;
}

[[noreturn]] void ThrowUnknown(const Reply& reply, const std::string& value, const char* tag) {
    std::u16string text = Common::GetMessageText(kMsgUnknownValue);
    text = Common::FormatMessage(text, value, std::string(tag));
    throw ReplyError(reply, kErrUnknownValue, text, __LINE__);
}

std::vector<std::uint8_t> PasswordBody(const std::u16string& password) {
    Json::Value body(Json::objectValue);
    body["password"] = Core::ConvertToUtf8(password);
    // The styled form: indented, one member per line, ending in a line feed.
    const std::string text = CloudJson::WriteStyled(body) + "\n";
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The options of each request: no retries of the client's own.
PendixClient::RequestOptions RequestRetries() {
    PendixClient::RequestOptions options;
    options.enabled = false;
    options.attempts = 30;
    options.delaySeconds = 30;
    return options;
}

Reply Send(PendixClient::PdxClient& client, const char* method, const char* path,
           std::vector<std::uint8_t> body = {}) {
    Http::TransportRequest request;
    request.path = path;
    request.body = std::move(body);
    const PendixClient::RequestOptions options = RequestRetries();
    Reply reply;
    reply.request = path;
    reply.result = client.PerformRequest(method, request, options, 0);
    CheckStatus(reply);
    return reply;
}

}  // namespace

PendixClient::PdxClient& EnhancedSecurityApiImpl::GetClient() {
    if (!client_) {
        PendixClient::RequestOptions options;
        options.enabled = true;
        options.attempts = 5;
        options.delaySeconds = 2;
        client_ = std::make_unique<PendixClient::PdxClient>("installer", options);
    }
    return *client_;
}

bool ReadEnhancedSecurityReply(const std::string& request, const Http::TransportResult& result) {
    const Reply reply{request, result};
    CheckStatus(reply);
    return ReadBool(reply, ParseJson(reply), "enabled");
}

PasswordValidation ReadPasswordValidationReply(const std::string& request,
                                               const Http::TransportResult& result) {
    const Reply reply{request, result};
    CheckStatus(reply);
    const Json::Value root = ParseJson(reply);
    if (!root.isObject()) ThrowUnexpected(reply, __LINE__);
    PasswordValidation out;
    out.valid = ReadBool(reply, root, "is_password_valid");
    if (!root.isMember("complexity")) ThrowUnexpected(reply, __LINE__);
    const std::string complexity = ReadText(reply, root["complexity"]);
    if (complexity == "weak")
        out.complexity = Weak;
    else if (complexity == "satisfactory")
        out.complexity = Satisfactory;
    else if (complexity == "strong")
        out.complexity = Strong;
    else
        ThrowUnknown(reply, complexity, "complexity");
    if (!root.isMember("weaknesses") || !root["weaknesses"].isArray())
        ThrowUnexpected(reply, __LINE__);
    const std::pair<const char*, bool PasswordValidation::*> flags[] = {
        {"shortPassword", &PasswordValidation::shortPassword},
        {"upperCaseLetterIsAbsent", &PasswordValidation::upperCaseLetterIsAbsent},
        {"lowerCaseLetterIsAbsent", &PasswordValidation::lowerCaseLetterIsAbsent},
        {"base10DigitIsAbsent", &PasswordValidation::base10DigitIsAbsent},
        {"nonAlphaNumericIsAbsent", &PasswordValidation::nonAlphaNumericIsAbsent},
    };
    for (const Json::Value& item : root["weaknesses"]) {
        const std::string name = ReadText(reply, item);
        bool known = false;
        for (const auto& [flagName, member] : flags) {
            if (name != flagName) continue;
            out.*member = true;
            known = true;
        }
        if (!known) ThrowUnknown(reply, name, "weaknesses");
    }
    return out;
}

bool EnhancedSecurityApiImpl::IsEnhancedSecurityEnabled() {
    PendixClient::PdxClient& client = GetClient();
    if (!client.IsRegistered()) return false;
    const Reply reply = Send(client, "GET", kTenantSettings);
    return ReadEnhancedSecurityReply(reply.request, reply.result);
}

void EnhancedSecurityApiImpl::SetPassword(const std::u16string& password) {
    Send(GetClient(), "POST", kLocalEncryption, PasswordBody(password));
}

PasswordValidation EnhancedSecurityApiImpl::ValidatePassword(const std::u16string& password) {
    const Reply reply = Send(GetClient(), "POST", kValidatePassword, PasswordBody(password));
    return ReadPasswordValidationReply(reply.request, reply.result);
}

std::unique_ptr<EnhancedSecurityApi> CreateEnhancedSecurityApiImpl() {
    return std::make_unique<EnhancedSecurityApiImpl>();
}

}  // namespace EnhancedSecurity
