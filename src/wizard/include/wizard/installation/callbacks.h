// The outcomes of the installation flow's last batches, each bound to the
// installation wizard: the rollback of a suspended installation, the
// preparation of the installation files, the prerequisites and the restart
// that resumes the run. Each hears exactly one outcome per batch on the
// user-interface thread.
#pragma once

#include "flow/operation.h"

namespace TolvInstaller {

class InstallationWizardBase;

// A rollback that fails is logged and the flow goes on as after one that
// succeeded: message 1041 to the wizard. A cancel ends on the cancelled
// page.
class RollbackSuspendedInstallationCallback : public OperationCallback {
public:
    explicit RollbackSuspendedInstallationCallback(InstallationWizardBase& wizard)
        : wizard_(wizard) {}
    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;
    void OnSucceeded() override;

private:
    InstallationWizardBase& wizard_;
};

// Ready files lead to the prerequisites (or, in MST mode, to the
// transform); a failure or a cancel ends as a failed installation does.
class PrepareInstallationFilesOperationWizardCallback : public OperationCallback {
public:
    explicit PrepareInstallationFilesOperationWizardCallback(InstallationWizardBase& wizard)
        : wizard_(wizard) {}
    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;
    void OnSucceeded() override;

private:
    InstallationWizardBase& wizard_;
};

// Installed prerequisites lead to the installation; a prerequisite that
// asks for a restart (0x0062753D) leads to the restart question; any other
// failure or a cancel ends as a failed installation does.
class PrerequisitesOperationWizardCallback : public OperationCallback {
public:
    explicit PrerequisitesOperationWizardCallback(InstallationWizardBase& wizard)
        : wizard_(wizard) {}
    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;
    void OnSucceeded() override;

private:
    InstallationWizardBase& wizard_;
};

// The restart is under way (or was cancelled): the wizard closes. A
// failure is logged and ends as a failed installation does.
class RebootToContinueOperationCallback : public OperationCallback {
public:
    explicit RebootToContinueOperationCallback(InstallationWizardBase& wizard) : wizard_(wizard) {}
    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;
    void OnSucceeded() override;

private:
    InstallationWizardBase& wizard_;
};

}  // namespace TolvInstaller
