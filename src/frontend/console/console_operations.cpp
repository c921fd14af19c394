// The console installer's operations by name: each maker builds the
// operation class over the arguments its phase hands on (the logic, the
// progress callback, the issue consumer and the critical flag).
#include "frontend/console_operations.h"

#include <list>
#include <memory>
#include <utility>

#include "domain/web_file.h"
#include "flow/operation.h"
#include "frontend/console_wizard.h"
#include "logic/install_msi_operation.h"
#include "msi/control/installation_control.h"
#include "operations/branding.h"
#include "operations/check_operations.h"
#include "operations/http_proxy_initialization.h"
#include "operations/install_phase.h"
#include "operations/plan_disabling.h"
#include "operations/plan_disk_usage.h"
#include "operations/plan_options_check.h"
#include "operations/plan_selection.h"
#include "operations/product_settings.h"
#include "operations/refine_cmd_help.h"
#include "operations/registration_resolution.h"
#include "operations/resolve_installation_files.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/ui/installer/console_operations");

namespace TolvInstaller {

namespace {

using Arguments = ConsoleOperationArguments;

// Retries of one URL while the installation files are resolved, and the
// pause before each.
constexpr std::uint32_t kResolveRetries = 10;
constexpr std::uint32_t kResolveRetryPauseMs = 1000;

// One operation of the class over the logic alone.
template <class T>
ConsoleOperations OverLogic(const Arguments& a) {
    return {std::make_shared<T>(a.logic)};
}

// One operation of the class over the logic and the critical flag.
template <class T>
ConsoleOperations Critical(const Arguments& a) {
    return {std::make_shared<T>(a.logic, a.critical)};
}

// The consumer the phase collects the issues in; a maker without one has
// been called outside its phase.
std::shared_ptr<IssueConsumer> ConsumerOf(const Arguments& a, const char* name) {
    if (!a.consumer) throw InternalError(name, __LINE__);
    return a.consumer;
}

// One operation of the class over the logic and the phase's consumer.
template <class T>
ConsoleOperations WithConsumer(const Arguments& a) {
    return {std::make_shared<T>(a.logic, ConsumerOf(a, "WithConsumer"))};
}

ConsoleOperations FromList(OperationList list) {
    return ConsoleOperations(std::make_move_iterator(list.begin()),
                             std::make_move_iterator(list.end()));
}

const std::pair<const char*, ConsoleOperationFactory> kMakers[] = {
    // InitializeBranding
    {"InitializeHttpProxyOperation", &OverLogic<InitializeHttpProxyOperation>},
    {"InitializeBrandingOperation", &OverLogic<InitializeBrandingOperation>},
    // Initialize
    {"ResolveInstallationFilesOperation",
     [](const Arguments& a) -> ConsoleOperations {
         return {std::make_shared<ResolveInstallationFilesOperation>(
             a.logic, std::make_shared<EnterpriseInstaller::UnattendedRetry>(
                          kResolveRetries, kResolveRetryPauseMs))};
     }},
    {"DisableUnreachableComponentsOperation", &OverLogic<DisableUnreachableComponentsOperation>},
    {"RefineCmdHelpOperation", &OverLogic<RefineCmdHelpOperation>},
    // CheckConcurrentInstallation, CheckRebootPending
    {"CheckConcurrentInstallationOperation", &WithConsumer<CheckConcurrentInstallationOperation>},
    {"CheckRebootPendingOperation",
     [](const Arguments& a) -> ConsoleOperations {
         return {std::make_shared<CheckRebootPendingOperation>(
             ConsumerOf(a, "CheckRebootPendingOperation"))};
     }},
    // Prepare
    {"SetUpOperation", &OverLogic<SetUpOperation>},
    {"ResetAppDataPermissionsOperation", &OverLogic<ResetAppDataPermissionsOperation>},
    {"ResolveCacheDirectoryOperation", &OverLogic<ResolveCacheDirectoryOperation>},
    // RollbackSuspendedInstallation
    {"RollbackSuspendedInstallationOperation",
     [](const Arguments& a) -> ConsoleOperations {
         return {std::make_shared<RollbackSuspendedInstallationOperation>(
             a.logic, a.progress, std::make_shared<ConsoleMessagesCallback>(),
             std::make_shared<EnterpriseInstaller::Msi::NullCancelHandler>())};
     }},
    // Tune
    {"DisableInaccessibleComponentsOperation", &OverLogic<DisableInaccessibleComponentsOperation>},
    {"SelectInstalledComponentsOperation", &OverLogic<SelectInstalledComponentsOperation>},
    {"SelectComponentsOperation", &OverLogic<SelectComponentsOperation>},
    {"CheckHttpProxyOperation", &Critical<CheckHttpProxyOperation>},
    {"ResolveRegistrationOperation", &OverLogic<ResolveRegistrationOperation>},
    {"ResolveServiceAccountOperation", &OverLogic<ResolveServiceAccountOperation>},
    {"ResolveProductLanguageOperation", &OverLogic<ResolveProductLanguageOperation>},
    {"CheckZivUserGroupsOnRodcOperation", &Critical<CheckZivUserGroupsOnRodcOperation>},
    // CheckInstallationOpportunity
    {"UpdateDiskUsageOperation", &OverLogic<UpdateDiskUsageOperation>},
    {"CheckDiskUsageOperation", &OverLogic<CheckDiskUsageOperation>},
    {"ResolvePersistentCacheOperation", &OverLogic<ResolvePersistentCacheOperation>},
    {"CheckPersistentCacheOperation",
     [](const Arguments& a) -> ConsoleOperations {
         // The console checks the cache of a new installation only.
         return {std::make_shared<CheckPersistentCacheOperation>(a.logic, a.critical, false)};
     }},
    {"ResolveFipsModeOperation", &OverLogic<ResolveFipsModeOperation>},
    {"CheckInstallationOptionsOperation", &WithConsumer<CheckInstallationOptionsOperation>},
    {"CheckInstallationOptionsAgainOperation",
     &WithConsumer<CheckInstallationOptionsAgainOperation>},
    // Install
    {"PrepareInstallationFilesOperation",
     [](const Arguments& a) -> ConsoleOperations {
         return {std::make_shared<PrepareInstallationFilesOperation>(a.logic, a.progress)};
     }},
    {"InstallPrerequisiteOperations",
     [](const Arguments& a) {
         return FromList(CreateInstallPrerequisiteOperations(a.logic, a.progress));
     }},
    {"InstallMsiOperations",
     [](const Arguments& a) {
         return FromList(CreateInstallMsiOperations(
             a.logic, a.progress, std::make_shared<ConsoleMessagesCallback>(),
             std::make_shared<EnterpriseInstaller::Msi::NullCancelHandler>()));
     }},
    {"CleanupCacheDirectoriesOperation",
     [](const Arguments&) -> ConsoleOperations {
         return {std::make_shared<CleanupCacheDirectoriesOperation>()};
     }},
};

}  // namespace

void InstallConsoleOperationFactories() {
    for (const auto& [name, maker] : kMakers) SetConsoleOperationFactory(name, maker);
}

}  // namespace TolvInstaller
