// The set-up of the service bundles and the resolve steps before the
// checks: program-data permissions and the cache directory.
#include "app/log_sinks.h"
#include "domain/cache_directory.h"
#include "inspection/issue_text.h"
#include "logic/installer_logic_base.h"
#include "operations/check_operations.h"
#include "platform/permissions.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/resolve_operations");

namespace TolvInstaller {

using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::Narrow;

template <>
void SetUpOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    logic_->SetUpInstallationServices();
}

template <>
void SetUpMstOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    logic_->SetUpMstServices();
}

// Puts the permissions of the program-data directory back through AppDataPermissions. An error
// other than the one tested in the handler leaves Execute.
template <>
void ResetAppDataPermissionsOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    try {
        FolderPermissions::AppDataPermissions permissions(logic_->GetTracer());
        permissions.ResetPermissions();
    } catch (const Common::Error& e) {
        // A missing directory has no permissions to reset, so this one code is logged and the
        // operation still ends normally.
        if (e.GetCode() != FolderPermissions::kErrNoDirectory) throw;
        LogInformation(Narrow(e.ToString()));
    }
}

// Turns the configured cache directory into the resolved one and stores it back in the same
// property, so later readers get the resolved path. The repository must already know the main
// package, since the product code comes from there.
template <>
void ResolveCacheDirectoryOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    auto specification = logic_->GetSpecification();
    auto files = specification->Get(u"installationFiles");
    // The property may be absent; an empty string then goes to CacheDirectory.
    const std::u16string configured = files->HasProperty("settings.cacheDirectory")
                                          ? files->GetProperty("settings.cacheDirectory")
                                          : std::u16string();
    const std::u16string mainPackage = specification->Get(u"product")->GetProperty("mainPackage");
    const std::u16string productCode =
        logic_->GetPackageRepository()->GetPackage(mainPackage)->GetProductCode();
    EnterpriseInstaller::CacheDirectory directory(configured, productCode);
    const std::u16string path = directory.GetPath();
    // Replaces the configured value, so a second run would start from the resolved path.
    files->SetProperty("settings.cacheDirectory", path);
    LogInformation(FormatLine("cache directory: '{0}'.", {Narrow(path)}));
}

}  // namespace TolvInstaller
