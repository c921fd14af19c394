// The wizard's batches over the installer logic, each in the order its
// phase runs them.
#include "wizard/installation/executor.h"

#include "frontend/cmd_operations.h"
#include "frontend/launch_conditions.h"
#include "frontend/openssl_operation.h"
#include "frontend/restore_cached_packages.h"
#include "logic/installer_logic_base.h"
#include "operations/branding.h"
#include "operations/check_operations.h"
#include "operations/http_proxy_initialization.h"
#include "operations/plan_disabling.h"
#include "operations/plan_disk_usage.h"
#include "operations/plan_options_check.h"
#include "operations/plan_selection.h"
#include "operations/product_settings.h"
#include "operations/refine_cmd_help.h"
#include "operations/resolve_installation_files.h"

namespace TolvInstaller {

namespace {

template <class T, class... Arguments>
void AddNew(OperationLauncher& launcher, Arguments&&... arguments) {
    launcher.Add(std::make_shared<T>(std::forward<Arguments>(arguments)...));
}

void AddAll(OperationLauncher& launcher, OperationList operations) {
    for (auto& operation : operations) launcher.Add(std::move(operation));
}

// The wizard's soft checks go on after a failure, which the page shows.
constexpr bool kSoft = false;

}  // namespace

InstallerLogicExecutorBase::InstallerLogicExecutorBase(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)) {}

InstallerLogicExecutorBase::~InstallerLogicExecutorBase() {
    launcher_.reset();
    logic_.reset();
}

void InstallerLogicExecutorBase::Suspend() {
    if (launcher_) launcher_->Suspend();
}

void InstallerLogicExecutorBase::Resume() {
    if (launcher_) launcher_->Resume();
}

void InstallerLogicExecutorBase::Cancel() {
    if (launcher_) launcher_->Cancel();
}

void InstallerLogicExecutorBase::Stop() {
    if (launcher_) launcher_->Stop();
}

void InstallerLogicExecutorBase::StartBatch(OperationCallback* callback, const Fill& fill) {
    auto next = std::make_unique<OperationLauncher>(callback);
    // The previous launcher goes first: its batch is cancelled and joined,
    // and its window with any outcome still queued for it.
    launcher_.reset();
    launcher_ = std::move(next);
    fill(*launcher_);
    launcher_->Start();
}

void InstallerLogicExecutorBase::InitializeOpenssl(OperationCallback* callback) {
    StartBatch(callback,
               [&](OperationLauncher& l) { AddNew<InitializeOpensslOperation>(l, logic_); });
}

void InstallerLogicExecutorBase::InitializeBranding(OperationCallback* callback) {
    StartBatch(callback, [&](OperationLauncher& l) {
        AddNew<InitializeHttpProxyOperation>(l, logic_);
        AddNew<InitializeBrandingOperation>(l, logic_);
    });
}

void InstallerLogicExecutorBase::CheckLaunchConditions(
    OperationCallback* callback, EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<IssueConsumer> consumer) {
    StartBatch(callback, [&](OperationLauncher& l) {
        AddNew<CheckLaunchConditionsOperation>(l, logic_, progress, consumer);
    });
}

void InstallerLogicExecutorBase::Initialize(OperationCallback* callback,
                                            std::shared_ptr<EnterpriseInstaller::QueryRetry> retry,
                                            std::shared_ptr<IssueConsumer> consumer) {
    StartBatch(callback, [&](OperationLauncher& l) {
        AddNew<ResolveInstallationFilesOperation>(l, logic_, retry);
        AddNew<DisableUnreachableComponentsOperation>(l, logic_);
        AddNew<RefineCmdHelpOperation>(l, logic_);
        AddNew<InitializeCmdOperation>(l, logic_);
        AddNew<VerifyCmdOperation>(l, logic_, consumer);
    });
}

void InstallerLogicExecutorBase::CheckWmiService(
    OperationCallback* callback, std::shared_ptr<EnterpriseInstaller::QueryRetry> retry) {
    StartBatch(callback,
               [&](OperationLauncher& l) { AddNew<CheckWmiServiceOperation>(l, logic_, retry); });
}

void InstallerLogicExecutorBase::Tune(OperationCallback* callback,
                                      std::shared_ptr<IssueConsumer> consumer) {
    StartBatch(callback, [&](OperationLauncher& l) {
        AddNew<SetUpOperation>(l, logic_);
        AddNew<ResetAppDataPermissionsOperation>(l, logic_);
        AddNew<RestoreCachedPackagesOperation>(l, logic_);
        AddNew<ApplyCmdOperation>(l, logic_);
        AddNew<DisableInaccessibleComponentsOperation>(l, logic_);
        AddNew<SelectInstalledComponentsOperation>(l, logic_);
        AddNew<SelectComponentsOperation>(l, logic_);
        AddNew<CheckHttpProxyOperation>(l, logic_, kSoft);
        AddNew<ResolveCacheDirectoryOperation>(l, logic_);
        AddNew<ResolveServiceAccountOperation>(l, logic_);
        AddNew<CheckZivUserGroupsOnRodcOperation>(l, logic_, kSoft);
        AddNew<ResolveFipsModeOperation>(l, logic_);
        AddNew<CheckEsxServerOperation>(l, logic_, kSoft);
        AddTuneOperations(l);
        AddNew<UpdateDiskUsageOperation>(l, logic_);
        AddNew<ResolvePersistentCacheOperation>(l, logic_);
        // Of a new installation only.
        AddNew<CheckPersistentCacheOperation>(l, logic_, kSoft, false);
        AddNew<CheckInstallationOptionsOperation>(l, logic_, consumer);
    });
}

void InstallerLogicExecutorBase::CheckInstallationOptionsAgain(
    OperationCallback* callback, std::shared_ptr<IssueConsumer> consumer) {
    StartBatch(callback, [&](OperationLauncher& l) {
        AddNew<CheckInstallationOptionsAgainOperation>(l, logic_, consumer);
    });
}

void InstallerLogicExecutorBase::RollbackSuspendedInstallation(
    OperationCallback* callback, EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler) {
    StartBatch(callback, [&](OperationLauncher& l) {
        AddNew<RollbackSuspendedInstallationOperation>(l, logic_, progress, messages,
                                                       cancelHandler);
    });
}

void InstallerLogicExecutorBase::PrepareInstallationFiles(
    OperationCallback* callback, EnterpriseInstaller::ProgressCallback* progress) {
    StartBatch(callback, [&](OperationLauncher& l) {
        AddNew<PrepareInstallationFilesOperation>(l, logic_, progress);
    });
}

void InstallerLogicExecutorBase::InstallPrerequisites(
    OperationCallback* callback, EnterpriseInstaller::ProgressCallback* progress) {
    StartBatch(callback, [&](OperationLauncher& l) {
        AddNew<ResolveProductLanguageOperation>(l, logic_);
        AddAll(l, CreateInstallPrerequisiteOperations(logic_, progress));
    });
}

void InstallerLogicExecutorBase::Install(
    OperationCallback* callback, EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler) {
    StartBatch(callback, [&](OperationLauncher& l) {
        AddAll(l, CreateInstallMsiOperations(logic_, progress, messages, cancelHandler));
        AddNew<CleanupCacheDirectoriesOperation>(l);
    });
}

void InstallerLogicExecutorBase::SetUpMst(OperationCallback* callback) {
    StartBatch(callback, [&](OperationLauncher& l) {
        AddNew<SetUpMstOperation>(l, logic_);
        l.Add(MakeMstOperation(logic_, std::make_shared<ApplyCmdOperation>(logic_)));
        AddNew<MstResolveHttpProxyOperation>(l, logic_);
        AddNew<MstResolveCacheDirectoryOperation>(l, logic_);
        l.Add(MakeMstOperation(logic_, std::make_shared<ResolveServiceAccountOperation>(logic_)));
        AddMstSetUpOperations(l);
    });
}

void InstallerLogicExecutorBase::GenerateMst(OperationCallback* callback,
                                             EnterpriseInstaller::ProgressCallback* progress) {
    StartBatch(callback, [&](OperationLauncher& l) {
        AddNew<ResolveProductLanguageOperation>(l, logic_);
        AddNew<GenerateMstOperation>(l, logic_, progress);
    });
}

void InstallerLogicExecutorBase::RebootToContinue(OperationCallback* callback) {
    StartBatch(callback,
               [&](OperationLauncher& l) { AddNew<RebootToContinueOperation>(l, logic_); });
}

}  // namespace TolvInstaller
