// The wizard's answer to a custom service account that is not an
// administrator: a YES/NO question on the user-interface thread.
#pragma once

#include "operations/check_services.h"
#include "winsys/window.h"

namespace TolvInstaller {

class WizardWindow;

class AdministratorRequiredQuery : public AdministratorRequiredCallback {
public:
    static constexpr std::uint32_t kTitle = 4042;
    static constexpr std::uint32_t kText = 4043;

    // The wizard is not owned.
    explicit AdministratorRequiredQuery(WizardWindow* wizard) : wizard_(wizard) {}
    // Asks through the wizard's window (message 1036) from any thread; true
    // only when the user pressed YES. Without the window's handle, false.
    bool Confirm() override;

private:
    WizardWindow* wizard_;
};

}  // namespace TolvInstaller
