// The MST-mode scope and the two operations that prepare MST-mode
// defaults: the output folder and the HTTP proxy.
#include "core/resource.h"
#include "fs/file_utils.h"
#include "inspection/issue_text.h"
#include "operations/install_phase.h"

namespace TolvInstaller {

MstModeScope::MstModeScope(InstallerLogicPtr logic)
    : logic_(std::move(logic)), wasMstMode_(logic_->IsMstMode()) {
    if (!wasMstMode_) logic_->UseMstServices();
}

MstModeScope::~MstModeScope() {
    if (!wasMstMode_) logic_->UseInstallationServices();
}

void MstResolveCacheDirectoryOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    MstModeScope scope(logic_);
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> files =
        logic_->GetSpecification()->Get(u"installationFiles");
    if (files->GetProperty("settings.cacheDirectory").empty())
        files->SetProperty("settings.cacheDirectory",
                           FileUtils::GetParentPath(Common::GetModuleFileName()));
    EnterpriseInstaller::Detail::LogInformation(EnterpriseInstaller::Detail::FormatLine(
        "cache directory: '{0}'.",
        {EnterpriseInstaller::Detail::Narrow(files->GetProperty("settings.cacheDirectory"))}));
}

void MstResolveHttpProxyOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    MstModeScope scope(logic_);
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> proxy =
        logic_->GetSpecification()->Find(u"httpProxy");
    if (!proxy || !proxy->HasProperty("settings.mode") ||
        proxy->GetProperty("settings.mode") != u"system")
        return;
    proxy->SetProperty("settings.mode", u"none");
    for (const char* name : {"settings.address", "settings.login", "settings.password"})
        proxy->SetProperty(name, u"");
}

}  // namespace TolvInstaller
