#include "operations/fips_install.h"

#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"
#include "platform/child_process.h"
#include "platform/reg_key.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/fips_install");

namespace TolvInstaller {

bool IsFipsComplianceModeEnabled() {
    const std::u16string key = u"SOFTWARE\\Vudozud\\Global";
    const std::u16string name = u"EnableFipsComplianceMode";
    bool exists = false;
    if (Common::Error e = Common::RegistryValueExists(HKEY_LOCAL_MACHINE, key, name, exists))
        throw e;
    if (!exists) return false;
    std::u16string value;
    if (Common::Error e = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, name, value)) throw e;
    return value == u"1";
}

}  // namespace TolvInstaller

namespace FipsInstall {

namespace {

constexpr std::uint32_t kTextFipsInstallFailed = 4699;

constexpr Common::ErrorParam kFipsParams[] = {
    {"command", Common::ErrorParamType::Wide},
    {"result", Common::ErrorParamType::Number},
    {"output", Common::ErrorParamType::Narrow},
};
constexpr Common::ErrorKind kFipsKind(kFipsParams, "command,result,output,$module");

std::u16string Quoted(const std::u16string& path) {
    return u"\"" + path + u"\"";
}

}  // namespace

Common::Error CreateFipsInstallError(const Common::ErrorLocation& location,
                                     const std::u16string& commandLine, std::uint32_t exitCode,
                                     const std::string& output) {
    return Common::MakeError(kFipsKind, location, kErrorFipsInstall,
                             Common::GetMessageText(kTextFipsInstallFailed),
                             {commandLine.c_str(), exitCode, output.c_str()});
}

void RunFipsInstall(const std::u16string& directory, std::u16string* commandLine,
                    std::uint32_t* exitCode, std::string* output) {
    const std::u16string command =
        Quoted(directory + Common::GetStringResource("openssl_exe_target_name")) +
        u" fipsinstall -module " + Quoted(directory + Common::GetStringResource("fips_dll_name")) +
        u" -out " + Quoted(directory + Common::GetStringResource("fips_module_cnf_name"));
    ChildProcess::LaunchParams params;
    params.commandLine = command;
    params.workingDirectory = directory;
    params.input = ChildProcess::InputSource::Nul();
    auto captured = std::make_shared<ChildProcess::StringOutput>();
    params.output = ChildProcess::OutputTarget::Stream(captured);
    params.mergeErrorIntoOutput = true;
    const std::shared_ptr<ChildProcess::Control> child = ChildProcess::Start(params);
    const DWORD code = child->Wait();
    const std::string text = captured->Text();
    if (commandLine) *commandLine = command;
    if (exitCode) *exitCode = code;
    if (output) *output = text;
    if (code != 0)
        throw CreateFipsInstallError(WI_LOCATION_AT("FipsInstall::RunFipsInstall", __LINE__),
                                     command, code, text);
}

}  // namespace FipsInstall
