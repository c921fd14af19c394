// The WMI service check of the batches and the clean-up of the package
// cache directories that ends the Install phase.
#include "core/messages.h"
#include "domain/cache_directory.h"
#include "inspection/issue_text.h"
#include "operations/install_phase.h"
#include "platform/windows_service.h"

WI_SOURCE_FILE("operations/apply/wmi_service_check");

namespace TolvInstaller {

namespace {
constexpr std::uint32_t kDisabledStartType = 4;
}

Common::Error CheckWmiService() {
    ServiceSupp::WindowsService service(u"Winmgmt");
    if (!service.Exists())
        return Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("TolvInstaller::CheckWmiService", __LINE__),
            InstallPhaseCodes::kWmiServiceNotFound,
            Common::GetMessageText(InstallPhaseMessages::kWmiServiceNotFound));
    if (service.GetConfig().startType == kDisabledStartType)
        return Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("TolvInstaller::CheckWmiService", __LINE__),
            InstallPhaseCodes::kWmiServiceDisabled,
            Common::GetMessageText(InstallPhaseMessages::kWmiServiceDisabled));
    return {};
}

CheckWmiServiceOperation::CheckWmiServiceOperation(
    InstallerLogicPtr logic, std::shared_ptr<EnterpriseInstaller::QueryRetry> retry)
    : logic_(std::move(logic)), retry_(std::move(retry)) {}

void CheckWmiServiceOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    Common::Error error = CheckWmiService();
    while (error.IsSet() && retry_ && retry_->ShouldRetry(std::string(), error))
        error = CheckWmiService();
    if (!error.IsSet()) return;
    EnterpriseInstaller::Detail::LogInformation(error.ToUtf8String());
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> unit =
        logic_->GetSpecification()->Find(u"intermediateSettings");
    if (unit) unit->SetProperty("wmiServiceState", error.GetText());
}

void CleanupCacheDirectoriesOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    EnterpriseInstaller::CacheDirectory::Cleanup();
}

}  // namespace TolvInstaller
