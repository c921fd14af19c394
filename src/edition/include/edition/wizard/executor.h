// The cloud edition's wizard batches: the common ones, with the branding,
// the registration and its check added to the Tune batch, and the same
// resolutions, against the MST services, added to the MST set-up.
#pragma once

#include <memory>

#include "edition/installer_logic.h"
#include "wizard/installation/executor.h"

namespace TolvInstaller {

// The wrapper of the edition's operations in the MST set-up.
using EditionMstOperation = MstOperation<InstallerLogic>;

class InstallerLogicExecutor : public InstallerLogicExecutorBase {
public:
    explicit InstallerLogicExecutor(std::shared_ptr<InstallerLogic> logic);
    // Releases the edition's pointer to the logic, then the base ends a
    // running batch.
    ~InstallerLogicExecutor() override;

protected:
    // The branding, the registration and its address, each against the
    // MST services.
    void AddMstSetUpOperations(OperationLauncher& launcher) override;
    // The branding, the registration, its address, the file-sync
    // onboarding and the registration check, whose failure is kept in the
    // registration model for the pages to show.
    void AddTuneOperations(OperationLauncher& launcher) override;

private:
    std::shared_ptr<InstallerLogic> logic_;
};

}  // namespace TolvInstaller
