// The wizard's batches: one method per phase builds a fresh operation
// launcher over the callback of the page that asked, fills it with the
// phase's operations and starts it on a worker thread. A new batch replaces
// the previous one: a batch still running is cancelled and joined first (its
// callback never comes), while messages that its worker sends to this thread
// are answered. Also the wrapper that runs an operation against the logic's
// MST services.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/issue.h"
#include "flow/launcher.h"
#include "flow/operation.h"
#include "flow/progress.h"
#include "msi/control/installation_control.h"
#include "operations/install_phase.h"
#include "wizard/window/wizard_window.h"

namespace EnterpriseInstaller {
class QueryRetry;
}

namespace TolvInstaller {

class InstallerLogicBase;

// Called on the user-interface thread. Every batch method takes the page's
// callback (not owned; it must outlive the batch) and returns once the
// batch has started; the outcome reaches the callback as exactly one of
// OnSucceeded, OnCancelled or OnFailed, unless a later batch replaced it.
class InstallerLogicExecutorBase : public CancellableOperationHandler {
public:
    explicit InstallerLogicExecutorBase(std::shared_ptr<InstallerLogicBase> logic);
    // Cancels and joins a running batch, then releases the logic.
    ~InstallerLogicExecutorBase() override;

    // Forwarded to the running batch; nothing without one.
    void Suspend() override;
    void Resume() override;
    void Cancel() override;
    // Cancels the running batch and waits for it; its outcome is dropped.
    void Stop() override;

    void InitializeOpenssl(OperationCallback* callback);
    void InitializeBranding(OperationCallback* callback);
    void CheckLaunchConditions(OperationCallback* callback,
                               EnterpriseInstaller::ProgressCallback* progress,
                               std::shared_ptr<IssueConsumer> consumer);
    void Initialize(OperationCallback* callback,
                    std::shared_ptr<EnterpriseInstaller::QueryRetry> retry,
                    std::shared_ptr<IssueConsumer> consumer);
    // `retry` is the question whether to look for the service again.
    void CheckWmiService(OperationCallback* callback,
                         std::shared_ptr<EnterpriseInstaller::QueryRetry> retry);
    // The set-up, the selection and the soft checks in one batch; the
    // edition's operations come after the ESX check.
    void Tune(OperationCallback* callback, std::shared_ptr<IssueConsumer> consumer);
    void CheckInstallationOptionsAgain(OperationCallback* callback,
                                       std::shared_ptr<IssueConsumer> consumer);
    void RollbackSuspendedInstallation(
        OperationCallback* callback, EnterpriseInstaller::ProgressCallback* progress,
        std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
        std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler);
    void PrepareInstallationFiles(OperationCallback* callback,
                                  EnterpriseInstaller::ProgressCallback* progress);
    void InstallPrerequisites(OperationCallback* callback,
                              EnterpriseInstaller::ProgressCallback* progress);
    // One installation per package, then the clean-up of the cache
    // directories (also when there is no package).
    void Install(OperationCallback* callback, EnterpriseInstaller::ProgressCallback* progress,
                 std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
                 std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler);
    // The MST services and the settings a transform carries; the edition's
    // operations come last.
    void SetUpMst(OperationCallback* callback);
    void GenerateMst(OperationCallback* callback, EnterpriseInstaller::ProgressCallback* progress);
    void RebootToContinue(OperationCallback* callback);

    const std::shared_ptr<InstallerLogicBase>& GetLogicBase() const { return logic_; }

protected:
    using Fill = std::function<void(OperationLauncher& launcher)>;

    // The edition appends its operations to the batch being filled.
    virtual void AddMstSetUpOperations(OperationLauncher& launcher) = 0;
    virtual void AddTuneOperations(OperationLauncher& launcher) = 0;

    // The frame of every batch: a new launcher over the callback replaces
    // the previous one (cancelled and joined), `fill` adds the operations,
    // then the batch starts.
    void StartBatch(OperationCallback* callback, const Fill& fill);

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::unique_ptr<OperationLauncher> launcher_;
};

// Runs the inner operation against the logic's MST services (switching to
// them unless they are active already, and back on every exit, also when
// the inner operation throws) with a handler of its own. Its name is "Mst"
// followed by the inner operation's.
template <class Logic>
class MstOperation : public EnterpriseInstaller::Operation {
public:
    MstOperation(std::shared_ptr<Logic> logic,
                 std::shared_ptr<EnterpriseInstaller::Operation> operation)
        : logic_(std::move(logic)), operation_(std::move(operation)) {}

    std::string GetName() const override { return "Mst" + operation_->GetName(); }
    void Execute(EnterpriseInstaller::OperationHandler&) override {
        MstModeScope scope(logic_);
        operation_->Execute(handler_);
    }
    void Cancel() override { operation_->Cancel(); }

private:
    std::shared_ptr<Logic> logic_;
    std::shared_ptr<EnterpriseInstaller::Operation> operation_;
    EnterpriseInstaller::OperationHandlerImpl handler_{nullptr, nullptr, nullptr};
};

// The wrapper of `operation` over `logic`.
template <class Logic>
std::shared_ptr<EnterpriseInstaller::Operation> MakeMstOperation(
    const std::shared_ptr<Logic>& logic,
    std::shared_ptr<EnterpriseInstaller::Operation> operation) {
    return std::make_shared<MstOperation<Logic>>(logic, std::move(operation));
}

}  // namespace TolvInstaller
