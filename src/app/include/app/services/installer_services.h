// What the installer application takes from the modules above it: the
// front-ends it runs, and the services those modules install at start-up
// through the factory setters below.
#pragma once

#include <memory>
#include <string>

#include "winsys/ui.h"

namespace Common {
class Error;
}

namespace EnterpriseInstaller {
// The extracted OpenSSL libraries of a run (made by the installer domain).
class TemporaryDllStorage;
}  // namespace EnterpriseInstaller

namespace TolvInstaller {

// The branding of a run (made by the wizard).
class Branding;

// Sleep prevention and shutdown blocking bound to a window.
class PowerManagement {
public:
    PowerManagement() = default;
    PowerManagement(const PowerManagement&) = delete;
    PowerManagement& operator=(const PowerManagement&) = delete;
    virtual ~PowerManagement() = default;
};
using PowerManagementFactory = std::shared_ptr<PowerManagement> (*)(HWND window);
// Installs the factory; without one no power management is made.
void SetPowerManagementFactory(PowerManagementFactory factory);
std::shared_ptr<PowerManagement> CreatePowerManagement(HWND window);

// Releases the process-wide image cache of the widget library.
using ImageCacheReleaser = void (*)();
// Installs the releaser; without one there is no cache to release.
void SetImageCacheReleaser(ImageCacheReleaser releaser);
void ReleaseImageCache();

// The wizard front-end, a modal dialog; each run returns the exit code of
// an interactive run.
class WizardBase {
public:
    WizardBase() = default;
    WizardBase(const WizardBase&) = delete;
    WizardBase& operator=(const WizardBase&) = delete;
    virtual ~WizardBase() = default;
    virtual unsigned Run() = 0;
    virtual unsigned RunWithError(const Common::Error& error) = 0;
    virtual unsigned RunWithMessage(const std::u16string& text) = 0;
};

// The unattended console front-end.
class ConsoleWizardBase {
public:
    ConsoleWizardBase() = default;
    ConsoleWizardBase(const ConsoleWizardBase&) = delete;
    ConsoleWizardBase& operator=(const ConsoleWizardBase&) = delete;
    virtual ~ConsoleWizardBase() = default;
    virtual unsigned Run() = 0;
};

}  // namespace TolvInstaller
