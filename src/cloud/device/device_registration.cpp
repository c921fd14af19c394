// The token poll and the register tool's runs of a device-flow
// registration, and the helpers they share with the device-flow page.
#include "cloud/device_registration.h"

#include <utility>

#include "cloud/json_text.h"
#include "core/format.h"
#include "core/location.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"
#include "fs/file_utils.h"
#include "logging/logging.h"
#include "platform/child_process.h"
#include "platform/reg_key.h"

WI_SOURCE_FILE("enterprise/installer/applications/tolv/ui/installer/page_device_flow_registration");

namespace TolvInstaller {

namespace {

constexpr Common::ErrorParam kHttpErrorParams[] = {
    {"HttpStatus", Common::ErrorParamType::Number},
    {"HttpResponse", Common::ErrorParamType::Narrow},
};
constexpr Common::ErrorKind kHttpErrorKind(kHttpErrorParams, "HttpStatus,HttpResponse,$module");
constexpr Common::ErrorKind kPlainKind;

constexpr const char16_t* kMask = u"*****";

// The text cut to at most `limit` bytes without splitting a UTF-8 sequence.
// The server's text, cut at `limit` bytes (on a character's start) and
// with its control characters escaped: it is shown and logged as text.
std::string Bounded(std::string text, std::size_t limit) {
    if (text.size() > limit) {
        std::size_t end = limit;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
    }
    return Core::EscapeControls(text);
}

std::vector<std::u16string> ToolArguments(const std::u16string& tool, const std::string& address,
                                          const std::string& tag, const std::u16string& token) {
    return {tool,
            u"-t",
            u"cloud",
            u"-o",
            u"register",
            u"-a",
            Core::ConvertFromUtf8(address),
            u"--deployment-tag",
            Core::ConvertFromUtf8(tag),
            u"--token",
            token,
            u"--raw"};
}

// The tool's output with every occurrence of the token masked, in case the
// tool echoes its command line.
std::string MaskToken(std::string output, const std::string& token) {
    if (token.empty()) return output;
    for (std::size_t at = output.find(token); at != std::string::npos;
         at = output.find(token, at + 5))
        output.replace(at, token.size(), "*****");
    return output;
}

void LogRun(const std::u16string& masked, std::int32_t code, const std::string& output) {
    const std::string text = Core::ConvertToUtf8(
        Common::FormatMessage(u"Execute command: {0}\nFinished with exitCode: {1}\nOutput: {2}",
                              masked, std::to_string(code), output));
    Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
}

}  // namespace

std::int32_t RunCommandAndCaptureOutput(const std::vector<std::u16string>& arguments,
                                        const std::u16string& workingDirectory, std::string& output,
                                        const std::vector<std::u16string>& secrets) {
    ChildProcess::LaunchParams params;
    params.arguments = arguments;
    params.workingDirectory = workingDirectory;
    params.input = ChildProcess::InputSource::Nul();
    auto captured = std::make_shared<ChildProcess::StringOutput>();
    params.output = ChildProcess::OutputTarget::Stream(captured);
    params.mergeErrorIntoOutput = true;
    for (const std::u16string& secret : secrets)
        if (!secret.empty()) params.secrets.push_back(secret);
    const std::shared_ptr<ChildProcess::Control> child = ChildProcess::Start(params);
    const DWORD code = child->Wait();
    std::string text = captured->Text();
    if (!text.empty()) output = std::move(text);
    return static_cast<std::int32_t>(code);
}

std::u16string GetRegisterAgentToolPath() {
    const std::u16string key = Common::GetStringResource("register_agent_tool_registry_key");
    const std::u16string name = Common::GetStringResource("register_agent_tool_exe_path");
    std::u16string path;
    if (Common::Error e = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, name, path)) throw e;
    const std::string text = "Register agent tool: " + Core::ConvertToUtf8(path);
    Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
    return path;
}

Common::Error MakeHttpError(const Common::ErrorLocation& location, std::uint32_t code,
                            const std::u16string& text, std::int32_t status,
                            const std::string& body) {
    return Common::MakeError(
        kHttpErrorKind, location, code, text.c_str(),
        {static_cast<std::uint64_t>(static_cast<std::uint32_t>(status)), body.c_str()});
}

std::string ExtractServerErrorText(const RegistrationRestApi::Response& response) {
    if (response.status == 500) return std::string();
    Json::Value root;
    std::string errors;
    if (response.body.empty() || !CloudJson::Parse(response.body, root, errors)) return {};
    if (root.isNull()) return {};
    if (!root.isObject()) return Bounded(response.body, kMaxServerErrorText);
    const Json::Value& description = CloudJson::Member(root, "error_description");
    if (description.isString() && !description.asString().empty())
        return Bounded(description.asString(), kMaxServerErrorText);
    const Json::Value* current = &CloudJson::Member(root, "origin");
    if (current->isNull()) return {};
    while (!CloudJson::Member(*current, "suberror").isNull())
        current = &CloudJson::Member(*current, "suberror");
    const Json::Value& text = CloudJson::Member(*current, "text");
    return text.isString() ? Bounded(text.asString(), kMaxServerErrorText) : std::string();
}

ObtainAccessTokenOperation::ObtainAccessTokenOperation(
    std::unique_ptr<RegistrationRestApi::ServerApi> api,
    const RegistrationRestApi::DeviceAuthorizationData& data, std::string& accessToken)
    : api_(std::move(api)), data_(data), accessToken_(accessToken) {}

void ObtainAccessTokenOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    std::int32_t outcome = RegistrationRestApi::Failed;
    RegistrationRestApi::Response response;
    try {
        response = api_->PollDeviceAuthorizationResult(
            kDeviceFlowClientId, data_.deviceCode, data_.interval, cancel_, outcome, accessToken_);
    } catch (const Common::Error& e) {
        throw Common::MakeError(kPlainKind,
                                WI_LOCATION_AT("ObtainAccessTokenOperation::Execute", __LINE__),
                                kErrRegistrationServerUnreachable,
                                Common::GetMessageText(kMsgRegistrationServerUnreachable), {}, e);
    }
    if (outcome == RegistrationRestApi::Expired)
        throw MakeHttpError(WI_LOCATION_AT("ObtainAccessTokenOperation::Execute", __LINE__),
                            kErrRegistrationCodeExpired,
                            Common::GetMessageText(kMsgRegistrationCodeExpired), response.status,
                            response.body);
    // Only an approval gives a token: any other outcome fails even when
    // its last reply had a 2xx status.
    if (response.status < 200 || response.status > 299 || outcome != RegistrationRestApi::Approved)
        throw MakeHttpError(WI_LOCATION_AT("ObtainAccessTokenOperation::Execute", __LINE__),
                            kErrRegistrationNotConfirmed,
                            Common::GetMessageText(kMsgRegistrationNotConfirmed), response.status,
                            response.body);
}

std::u16string RegisterAgentOperation::MaskedCommand(const std::u16string& tool,
                                                     const std::string& address,
                                                     const std::string& tag) {
    ChildProcess::LaunchParams params;
    params.arguments = ToolArguments(tool, address, tag, kMask);
    return ChildProcess::BuildCommandLine(params);
}

void RegisterAgentOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    const std::u16string tool = GetRegisterAgentToolPath();
    const std::u16string directory = FileUtils::GetParentPath(tool);
    const std::u16string token = Core::ConvertFromUtf8(accessToken_);
    const std::vector<std::u16string> arguments =
        ToolArguments(tool, serverAddress_, deploymentTag_, token);
    const std::u16string masked = MaskedCommand(tool, serverAddress_, deploymentTag_);
    std::int32_t code = 0;
    std::string output;
    for (int attempt = 0; attempt < kRegisterToolAttempts; ++attempt) {
        output.clear();
        code = RunCommandAndCaptureOutput(arguments, directory, output, {token});
        output = MaskToken(std::move(output), accessToken_);
        LogRun(masked, code, output);
        switch (code) {
            case 0:
                return;
            case 1:
                throw Common::Error::ErrorWithText(
                    WI_LOCATION_AT("RegisterAgentOperation::Execute", __LINE__),
                    kErrRegisterToolParameters, Common::GetMessageText(kMsgRegisterToolParameters));
            case 3: {
                const auto [status, body] = RegistrationRestApi::SplitStatusAndBody(output);
                throw MakeHttpError(
                    WI_LOCATION_AT("RegisterAgentOperation::Execute", __LINE__),
                    kErrRegisterToolRefused,
                    Common::FormatMessage(Common::GetMessageText(kMsgRegisterToolRefused), masked),
                    static_cast<std::int32_t>(status), body);
            }
            case 4:
            case 6:
                throw Common::Error::ErrorWithTextFromLocation(
                    WI_LOCATION_AT("RegisterAgentOperation::Execute", __LINE__),
                    kErrRegisterToolAccessDenied,
                    Common::FormatMessage(Common::GetMessageText(kMsgRegisterToolAccessDenied),
                                          masked, output));
            default:
                ::Sleep(kRegisterToolPauseMs);
                break;
        }
    }
    if (code == 5)
        throw Common::Error::ErrorWithText(
            WI_LOCATION_AT("RegisterAgentOperation::Execute", __LINE__),
            kErrRegisterToolServerUnavailable,
            Common::GetMessageText(kMsgRegisterToolServerUnavailable));
    // Exit code 2, and any code the tool does not document, still fail
    // after the last run: the agent is not registered.
    throw Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("RegisterAgentOperation::Execute", __LINE__), kErrRegisterToolNoConnection,
        Common::FormatMessage(Common::GetMessageText(kMsgRegisterToolNoConnection), masked,
                              output));
}

}  // namespace TolvInstaller
