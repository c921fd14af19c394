// The FIPS mode: the run's setting, the machine's switch, its resolution
// and the installation of the OpenSSL FIPS provider.
#include <variant>

#include "app/options_processor.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"
#include "inspection/issue_text.h"
#include "logic/installer_logic_base.h"
#include "operations/check_operations.h"
#include "operations/fips_install.h"
#include "operations/settings_services.h"
#include "platform/child_process.h"
#include "platform/reg_key.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/fips_management");

namespace TolvInstaller {
namespace {

using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::Narrow;

constexpr char16_t kGlobalKey[] = u"SOFTWARE\\Vudozud\\Global";
constexpr char16_t kFipsValue[] = u"EnableFipsComplianceMode";

}  // namespace

FipsManagementImpl::FipsManagementImpl(
    const std::shared_ptr<EnterpriseInstaller::Specification>& specification)
    : unit_(specification->Find(u"intermediateSettings")) {}

void FipsManagementImpl::Subscribe(std::shared_ptr<FipsSubscriber> subscriber) {
    subscribers_.push_back(std::move(subscriber));
}

void FipsManagementImpl::SetEnabled(bool enabled) {
    if (!unit_) return;
    unit_->SetProperty("fips", enabled ? u"enabled" : u"disabled");
    for (const auto& s : subscribers_) s->OnFipsModeChanged(enabled);
}

bool FipsManagementImpl::IsEnabled() {
    return unit_ && unit_->HasProperty("fips") && unit_->GetProperty("fips") == u"enabled";
}

bool IsFipsComplianceModeEnabled() {
    bool exists = false;
    if (Common::Error e =
            Common::RegistryValueExists(HKEY_LOCAL_MACHINE, kGlobalKey, kFipsValue, exists))
        throw e;
    if (!exists) return false;
    Common::RegValueVariant value;
    if (Common::Error e =
            Common::RegistryReadVariant(HKEY_LOCAL_MACHINE, kGlobalKey, kFipsValue, value, false))
        throw e;
    const auto* text = std::get_if<std::u16string>(&value);
    return text && *text == u"1";
}

template <>
void ResolveFipsModeOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    auto unit = logic_->GetSpecification()->Find(u"intermediateSettings");
    if (!unit) {
        LogInformation("Intermediate settings not found in configuration. Skipped.");
        return;
    }
    auto options = logic_->GetOptionsProcessor();
    if (options && options->HasOption("fips")) {
        LogInformation("Fips option specified in the command line. No need to resolve.");
    } else {
        unit->SetProperty("fips", IsFipsComplianceModeEnabled() ? u"enabled" : u"disabled");
    }
    LogInformation(FormatLine("Fips: '{0}'", {Narrow(unit->GetProperty("fips"))}));
}

std::u16string GetOpensslExeTargetName() {
    return Common::GetStringResource("openssl_exe_target_name");
}

std::u16string GetFipsDllName() {
    return Common::GetStringResource("fips_dll_name");
}

std::u16string GetFipsModuleCnfName() {
    return Common::GetStringResource("fips_module_cnf_name");
}

}  // namespace TolvInstaller

namespace FipsInstall {
namespace {

constexpr std::uint32_t kFipsInstallFailedText = 4780;

constexpr Common::ErrorParam kFipsInstallParams[] = {
    {"command", Common::ErrorParamType::Wide},
    {"result", Common::ErrorParamType::Number},
    {"output", Common::ErrorParamType::Narrow},
};
constexpr Common::ErrorKind kFipsInstallErrorRecord(kFipsInstallParams,
                                                    "command,result,output,$module");

// The directory may or may not end with its separator.
std::u16string Quoted(const std::u16string& directory, const std::u16string& name) {
    const bool separated = !directory.empty() && directory.back() == u'\\';
    return u"\"" + directory + (separated ? u"" : u"\\") + name + u"\"";
}

}  // namespace

Common::Error CreateFipsInstallError(const Common::ErrorLocation& location,
                                     const std::u16string& commandLine, std::uint32_t exitCode,
                                     const std::string& output) {
    return Common::MakeError(kFipsInstallErrorRecord, location, kErrFipsInstall,
                             Common::GetMessageText(kFipsInstallFailedText),
                             {commandLine.c_str(), exitCode, output.c_str()});
}

void RunFipsInstall(const std::u16string& directory, std::u16string* commandLine,
                    std::uint32_t* exitCode, std::string* output) {
    ChildProcess::LaunchParams params;
    params.commandLine = Quoted(directory, TolvInstaller::GetOpensslExeTargetName()) +
                         u" fipsinstall -module " +
                         Quoted(directory, TolvInstaller::GetFipsDllName()) + u" -out " +
                         Quoted(directory, TolvInstaller::GetFipsModuleCnfName());
    params.workingDirectory = directory;
    params.input = ChildProcess::InputSource::Nul();
    auto captured = std::make_shared<ChildProcess::StringOutput>();
    params.output = ChildProcess::OutputTarget::Stream(captured);
    params.mergeErrorIntoOutput = true;
    auto child = ChildProcess::Start(params);
    const std::uint32_t code = child->Wait();
    const std::string text = captured->Text();
    if (commandLine) *commandLine = params.commandLine;
    if (exitCode) *exitCode = code;
    if (output) *output = text;
    if (code != 0)
        throw CreateFipsInstallError(WI_LOCATION_AT("FipsInstall::RunFipsInstall", __LINE__),
                                     params.commandLine, code, text);
}

}  // namespace FipsInstall
