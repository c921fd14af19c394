// The cloud edition's unattended front-end: the common console installer
// whose Tune phase also resolves the branding, the registration address
// and the file-sync onboarding, checks the registration and then runs.
#pragma once

#include <memory>

#include "frontend/console_wizard.h"

namespace TolvInstaller {

class InstallerLogic;

class TolvConsoleWizard : public InstallationConsoleWizard {
public:
    explicit TolvConsoleWizard(std::shared_ptr<InstallerLogic> logic);
    ~TolvConsoleWizard() override;

    // The common Tune operations and the edition's four run as one batch;
    // a failed registration check ends the phase with its error.
    void Tune() override;

private:
    std::shared_ptr<InstallerLogic> logic_;
};

}  // namespace TolvInstaller
