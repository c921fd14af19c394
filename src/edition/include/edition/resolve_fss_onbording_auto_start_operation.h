// Whether the file-sync agent starts its onboarding by itself after the
// installation: the setting "settings.onboardingAutoStart" of the unit
// "zarurOroZor". The command line's option wins; otherwise the wizard
// starts it and the unattended installer does not.
#pragma once

#include <memory>
#include <string>

#include "flow/operation.h"

namespace TolvInstaller {

class InstallerLogicBase;

class ResolveFssOnbordingAutoStartOperation : public EnterpriseInstaller::Operation {
public:
    explicit ResolveFssOnbordingAutoStartOperation(std::shared_ptr<InstallerLogicBase> logic);

    std::string GetName() const override { return "ResolveFssOnbordingAutoStartOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace TolvInstaller
