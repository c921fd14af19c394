// The last two steps of a registration by device authorization: waiting
// for the user's approval to obtain the access token, and running the
// agent's register tool with it. Also the helpers the device-flow page
// shares with them: running a program and collecting its output, the HTTP
// error that carries a reply, and a readable text from a server reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloud/server_api.h"
#include "core/error.h"
#include "core/sync.h"
#include "flow/operation.h"

namespace TolvInstaller {

constexpr std::uint32_t kErrRegistrationCodeExpired = 0x00627549;
constexpr std::uint32_t kErrRegistrationNotConfirmed = 0x0062754A;
constexpr std::uint32_t kErrRegisterToolParameters = 0x0062754B;
constexpr std::uint32_t kErrRegisterToolNoConnection = 0x0062754C;
constexpr std::uint32_t kErrRegisterToolRefused = 0x0062754D;
constexpr std::uint32_t kErrRegisterToolAccessDenied = 0x0062754E;
constexpr std::uint32_t kErrRegisterToolServerUnavailable = 0x0062754F;
constexpr std::uint32_t kErrRegistrationServerUnreachable = 0x00627550;

constexpr std::uint32_t kMsgRegistrationCodeExpired = 4260;
constexpr std::uint32_t kMsgRegistrationNotConfirmed = 4261;
constexpr std::uint32_t kMsgRegistrationServerUnreachable = 4262;
constexpr std::uint32_t kMsgRegisterToolParameters = 4263;
constexpr std::uint32_t kMsgRegisterToolNoConnection = 4264;
constexpr std::uint32_t kMsgRegisterToolRefused = 4265;
constexpr std::uint32_t kMsgRegisterToolAccessDenied = 4266;
constexpr std::uint32_t kMsgRegisterToolServerUnavailable = 4267;

// The OAuth client identifier of the device authorization grant; the
// device-code request and the token poll send the same one.
inline constexpr const char* kDeviceFlowClientId = "7b3d9e41-6a5f-4c27-9d13-e8a2f4b6c0d9";

// The register tool's runs and the pause after each failed one.
inline constexpr int kRegisterToolAttempts = 60;
inline constexpr std::uint32_t kRegisterToolPauseMs = 2000;

// The longest text ExtractServerErrorText returns, in bytes; a longer one
// is cut at a character boundary.
inline constexpr std::size_t kMaxServerErrorText = 4096;

// Runs `arguments` (the program first, one argument per element, each
// quoted by the launcher) in `workingDirectory` with its input from NUL and
// standard error merged into standard output, waits for it without
// time-out and returns its exit code (-1 when no process ran); `output`
// gets what it printed, unconverted. `secrets` read "*****" wherever the
// launcher reports the command line. A failure to start raises the
// child-process layer's error.
std::int32_t RunCommandAndCaptureOutput(const std::vector<std::u16string>& arguments,
                                        const std::u16string& workingDirectory, std::string& output,
                                        const std::vector<std::u16string>& secrets = {});

// The register tool's path: the value "register_agent_tool_exe_path" of
// the key "register_agent_tool_registry_key" (both string resources) under
// HKEY_LOCAL_MACHINE. Raises the registry read's error.
std::u16string GetRegisterAgentToolPath();

// An error like Common::Error::ErrorWithText whose head record also holds
// "HttpStatus" (number) and "HttpResponse" (narrow). Code 0 gives the
// empty error.
Common::Error MakeHttpError(const Common::ErrorLocation& location, std::uint32_t code,
                            const std::u16string& text, std::int32_t status,
                            const std::string& body);

// A readable message from a server reply: empty for status 500; the
// "error_description" of a JSON object, else the "text" of the innermost
// "suberror" below its "origin"; the body itself when it is JSON but no
// object; empty otherwise. At most kMaxServerErrorText bytes.
std::string ExtractServerErrorText(const RegistrationRestApi::Response& response);

// Polls the token endpoint until the user has approved the code; stores
// the access token in the page's string.
class ObtainAccessTokenOperation : public EnterpriseInstaller::Operation {
public:
    ObtainAccessTokenOperation(std::unique_ptr<RegistrationRestApi::ServerApi> api,
                               const RegistrationRestApi::DeviceAuthorizationData& data,
                               std::string& accessToken);
    std::string GetName() const override { return "ObtainAccessTokenOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    // Ends a pause and the polling; safe from another thread.
    void Cancel() override { cancel_.Set(); }

private:
    std::unique_ptr<RegistrationRestApi::ServerApi> api_;
    const RegistrationRestApi::DeviceAuthorizationData& data_;
    std::string& accessToken_;
    Common::Event cancel_{false, false};
};

// Runs the register tool with the access token until it succeeds, refuses,
// or has failed kRegisterToolAttempts times.
class RegisterAgentOperation : public EnterpriseInstaller::Operation {
public:
    RegisterAgentOperation(std::string serverAddress, std::string deploymentTag,
                           const std::string& accessToken)
        : serverAddress_(std::move(serverAddress)),
          deploymentTag_(std::move(deploymentTag)),
          accessToken_(accessToken) {}
    std::string GetName() const override { return "RegisterAgentOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    // A running tool is waited for.
    void Cancel() override {}

    // The tool's command line as it is logged and shown, "*****" in place
    // of the token.
    static std::u16string MaskedCommand(const std::u16string& tool, const std::string& address,
                                        const std::string& tag);

private:
    std::string serverAddress_;
    std::string deploymentTag_;
    const std::string& accessToken_;
};

}  // namespace TolvInstaller
