#include "frontend/launch_conditions.h"

#include <exception>

#include "app/log_sinks.h"
#include "app/options_processor.h"
#include "app/preset.h"
#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "domain/domain_inspectors.h"
#include "domain/inspection_operation.h"
#include "domain/system_machine.h"
#include "frontend/messages.h"
#include "frontend_log.h"
#include "logic/installer_logic_base.h"
#include "operations/inspectors.h"
#include "operations/program_data_permissions.h"
#include "operations/system_inspectors.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/launch_conditions");

namespace TolvInstaller {

namespace {

using Frontend::LogInformation;
using Frontend::Narrow;

ProductNameSource g_productNameSource = nullptr;

}  // namespace

void SetProductNameSource(ProductNameSource source) {
    g_productNameSource = source;
}

std::u16string GetBrandingProductName(InstallerLogicBase& logic) {
    return g_productNameSource ? g_productNameSource(logic) : std::u16string();
}

CheckLaunchConditionsOperation::CheckLaunchConditionsOperation(
    std::shared_ptr<InstallerLogicBase> logic, EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<IssueConsumer> consumer)
    : logic_(std::move(logic)), progress_(progress), consumer_(std::move(consumer)) {}

void CheckLaunchConditionsOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    if (progress_)
        progress_->OnStage(1, Common::GetMessageText(FrontendMessages::kPreparing),
                           EnterpriseInstaller::ProgressCallback::kNoPercentage);
    LogInspectionHandler handler;
    EnterpriseInstaller::InspectionOperation inspection(true, &handler);
    inspection.Add(std::make_shared<SystemArchitectureInspector>(GetBrandingProductName(*logic_)));
    inspection.Add(std::make_shared<EnterpriseInstaller::SystemVersionInspector>());
    const std::shared_ptr<Preset> preset = logic_->GetPreset();
    if (!preset || preset->GetKind() != 1) {
        inspection.Add(std::make_shared<EnterpriseInstaller::CheckBitnessInspector>());
        inspection.Add(std::make_shared<SystemGenerationInspector>(logic_));
    }
    inspection.Add(std::make_shared<FipsOptionInspector>(logic_));
    inspection.Add(std::make_shared<EnterpriseInstaller::AdminPermissionsInspector>());
    inspection.Add(std::make_shared<EnterpriseInstaller::MsiVersionInspector>());
    if (!logic_->GetOptionsProcessor()->HasOption("quiet")) {
        inspection.Add(std::make_shared<ConcurrentInstallationInspector>());
        inspection.Add(std::make_shared<RebootPendingInspector>());
    }
    inspection.Add(std::make_shared<EnterpriseInstaller::ProgramDataPermissionsInspector>());
    inspection.Run(*consumer_);
}

SystemArchitectureInspector::SystemArchitectureInspector(std::u16string productName)
    : productName_(std::move(productName)) {}

void SystemArchitectureInspector::Inspect(
    InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    const std::string architecture = GetSystemArchitecture();
    LogInformation("architecture='{0}'.", {architecture});
    if (!architecture.empty()) return;
    consumer.Consume(EnterpriseInstaller::Issue(
        EnterpriseInstaller::kSeverityError, kIssueUnsupportedArchitecture,
        Common::FormatMessage(Common::GetMessageText(FrontendMessages::kUnsupportedArchitecture),
                              productName_)));
}

}  // namespace TolvInstaller
