/*
 * Extends the Tune phase of the unattended installer with the edition's operations, which are
 * queued on the launcher and started together by Run.
 */
#include "edition/console_wizard.h"

#include "cloud/registration_operations.h"
#include "core/location.h"
#include "edition/installer_logic.h"
#include "edition/resolve_fss_onbording_auto_start_operation.h"
#include "logging/logging.h"
#include "operations/branding.h"

WI_SOURCE_FILE("enterprise/installer/applications/tolv/ui/console_wizard");

namespace TolvInstaller {

// The base receives a copy and logic_ takes the original; bases are initialised before members, so
// the move cannot empty the pointer the base is given.
TolvConsoleWizard::TolvConsoleWizard(std::shared_ptr<InstallerLogic> logic)
    : InstallationConsoleWizard(logic), logic_(std::move(logic)) {}

TolvConsoleWizard::~TolvConsoleWizard() = default;

void TolvConsoleWizard::Tune() {
    // Runs first so that the common operations stand in the launcher ahead of the edition's.
    InstallationConsoleWizard::Tune();
    Logging::WriteFormatAt(
        nullptr, Logging::DEBUG_TRACE,
        Logging::SourceLocation(kWiSourcePath, "TolvInstaller::TolvConsoleWizard::Tune", __LINE__),
        "%s", "TolvConsoleWizard::Tune");
    ConsoleOperationLauncher& launcher = GetPersistentLauncher();
    const std::shared_ptr<RegistrationLogic> registration = logic_;
    launcher.Add(std::make_shared<ResolveBrandingOperation>(logic_));
    launcher.Add(std::make_shared<ResolveRegistrationAddressOperation>(registration));
    launcher.Add(std::make_shared<ResolveFssOnbordingAutoStartOperation>(logic_));
    // Queued last, after the operation that resolves the registration address.
    launcher.Add(std::make_shared<CheckCloudRegistrationOperation>(registration, true));
    launcher.Run();
}

}  // namespace TolvInstaller
