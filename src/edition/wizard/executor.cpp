#include "edition/wizard/executor.h"

#include "cloud/registration_operations.h"
#include "edition/resolve_fss_onbording_auto_start_operation.h"
#include "operations/branding.h"
#include "operations/registration_resolution.h"

namespace TolvInstaller {

InstallerLogicExecutor::InstallerLogicExecutor(std::shared_ptr<InstallerLogic> logic)
    : InstallerLogicExecutorBase(logic), logic_(std::move(logic)) {}

InstallerLogicExecutor::~InstallerLogicExecutor() {
    logic_.reset();
}

void InstallerLogicExecutor::AddMstSetUpOperations(OperationLauncher& launcher) {
    const std::shared_ptr<RegistrationLogic> registration = logic_;
    launcher.Add(MakeMstOperation(logic_, std::make_shared<ResolveBrandingOperation>(logic_)));
    launcher.Add(MakeMstOperation(logic_, std::make_shared<ResolveRegistrationOperation>(logic_)));
    launcher.Add(MakeMstOperation(
        logic_, std::make_shared<ResolveRegistrationAddressOperation>(registration)));
}

void InstallerLogicExecutor::AddTuneOperations(OperationLauncher& launcher) {
    const std::shared_ptr<RegistrationLogic> registration = logic_;
    launcher.Add(std::make_shared<ResolveBrandingOperation>(logic_));
    launcher.Add(std::make_shared<ResolveRegistrationOperation>(logic_));
    launcher.Add(std::make_shared<ResolveRegistrationAddressOperation>(registration));
    launcher.Add(std::make_shared<ResolveFssOnbordingAutoStartOperation>(logic_));
    launcher.Add(std::make_shared<CheckCloudRegistrationOperation>(registration, false));
}

}  // namespace TolvInstaller
