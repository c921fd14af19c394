#include "frontend/openssl_operation.h"

#include "app/options_processor.h"
#include "app/preset.h"
#include "core/resource.h"
#include "frontend_log.h"
#include "logic/installer_logic_base.h"
#include "operations/fips_install.h"
#include "operations/settings_services.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/initialize_openssl");

namespace TolvInstaller {

using Frontend::LogInformation;
using Frontend::Narrow;

EnterpriseInstaller::TemporaryDllStorage::DllTable MakeOpensslFileTable(bool fips) {
    EnterpriseInstaller::TemporaryDllStorage::DllTable table;
    for (const char* name : {"msvcr-name", "crypto_dll_name", "ssl_dll_name"})
        table[Common::GetStringResource(name)] = u"";
    if (fips) {
        table[Common::GetStringResource("openssl_exe_name")] =
            Common::GetStringResource("openssl_exe_target_name");
        for (const char* name : {"fips_dll_name", "fips_module_cnf_name", "openssl_cnf_name"})
            table[Common::GetStringResource(name)] = u"";
    }
    return table;
}

InitializeOpensslOperation::InitializeOpensslOperation(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)) {}

bool InitializeOpensslOperation::IsFipsMode() const {
    const std::shared_ptr<Preset> preset = logic_->GetPreset();
    const std::string generation = preset ? preset->GetSystemGeneration() : GetSystemGeneration();
    if (generation != "modern") return false;
    const std::shared_ptr<OptionsProcessor> processor = logic_->GetOptionsProcessor();
    if (processor->HasOption("fips")) return processor->GetOption("fips") == u"enabled";
    return IsFipsComplianceModeEnabled();
}

void InitializeOpensslOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    const bool fips = IsFipsMode();
    LogInformation("fips: '{0}'", {fips ? "1" : "0"});
    const auto table = MakeOpensslFileTable(fips);
    LogInformation("Extract dlls...");
    auto storage = std::make_shared<EnterpriseInstaller::TemporaryDllStorage>(table);
    if (fips) {
        LogInformation("Install fips provider...");
        std::u16string command;
        std::uint32_t result = 0;
        std::string output;
        FipsInstall::RunFipsInstall(storage->GetPath(), &command, &result, &output);
        LogInformation("command: '{0}'.", {Narrow(command)});
        LogInformation("result: '{0}'.", {std::to_string(result)});
        LogInformation("Output:\r\n{0}", {output});
    }
    logic_->SetDllStorage(std::move(storage));
}

}  // namespace TolvInstaller
