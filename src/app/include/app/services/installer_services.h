// What the installer application needs of subsystems above it. Each
// declaration names the module that owns it; they live here until those
// modules are built, and the owners then supply the implementations (the
// factories below are installed by the owning module at start-up).
#pragma once

#include <memory>
#include <string>

#include "winsys/ui.h"

namespace EnterpriseInstaller {
// Installer domain (src/domain): the extracted OpenSSL libraries.
class TemporaryDllStorage;
}  // namespace EnterpriseInstaller

namespace TolvInstaller {

// Wizard user interface (src/wizard): the branding of a run.
class Branding;

// Installer flow (src/flow): sleep prevention and shutdown blocking bound
// to a window.
class PowerManagement {
public:
    PowerManagement() = default;
    PowerManagement(const PowerManagement&) = delete;
    PowerManagement& operator=(const PowerManagement&) = delete;
    virtual ~PowerManagement() = default;
};
using PowerManagementFactory = std::shared_ptr<PowerManagement> (*)(HWND window);
// Installs the flow's factory; without one no power management is made.
void SetPowerManagementFactory(PowerManagementFactory factory);
std::shared_ptr<PowerManagement> CreatePowerManagement(HWND window);

}  // namespace TolvInstaller

// Operations (src/operations): "modern" for Windows 10.0.17763 or later,
// otherwise "legacy".
std::string GetSystemGeneration();

namespace Common {
class Error;
}

namespace TolvInstaller {

// Wizard user interface (src/wizard): the wizard front-end, a modal
// dialog; each run returns the exit code of an interactive run.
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

// Installer flow (src/flow): the unattended console front-end.
class ConsoleWizardBase {
public:
    ConsoleWizardBase() = default;
    ConsoleWizardBase(const ConsoleWizardBase&) = delete;
    ConsoleWizardBase& operator=(const ConsoleWizardBase&) = delete;
    virtual ~ConsoleWizardBase() = default;
    virtual unsigned Run() = 0;
};

// Wizard user interface (src/wizard): the folder "InstallationLogs" in
// the maker's common application-data folder, with a sub-folder named
// after the local date and time (YYYY-MM-DD-hh-mm-ss).
std::u16string GetDefaultLogDirectory();
// Wizard user interface: releases the process-wide image cache of the
// widget library (does nothing until that library exists).
void ReleaseImageCache();

}  // namespace TolvInstaller

// Operations (src/operations): path and version helpers.
// a + "\" + b, or a + b when either is empty or a ends with '/' or '\'.
std::u16string JoinPath(const std::u16string& a, const std::u16string& b);
// The installer version "major.minor.build".
std::string GetInstallerVersion();
// YYYY-MM-DD-hh-mm-ss of the local time.
std::u16string MakeTimestampName();
// Application discovery (src/discovery): the program module's full path,
// computed once.
std::u16string GetCachedModuleFileName();
