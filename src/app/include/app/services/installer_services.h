// What the installer application needs of subsystems above it. Each
// declaration names the module that owns it; they live here until those
// modules are built, and the owners then supply the implementations (the
// factories below are installed by the owning module at start-up).
#pragma once

#include <memory>
#include <string>

#include "winsys/ui.h"
#include "winsys/window.h"

namespace EnterpriseInstaller {
// Installer domain (src/domain): the extracted OpenSSL libraries.
class TemporaryDllStorage;
}  // namespace EnterpriseInstaller

namespace TolvInstaller {

// Wizard user interface (src/wizard): the branding of a run.
class Branding;

// Installer flow (src/flow): sleep prevention and shutdown blocking bound
// to a window. A shutdown block is published to the window with message
// 1039 (WM_USER+15); sleep prevention acts on the calling thread.
class PowerManagement {
public:
    PowerManagement() = default;
    PowerManagement(const PowerManagement&) = delete;
    PowerManagement& operator=(const PowerManagement&) = delete;
    virtual ~PowerManagement() = default;
    virtual void BlockShutdown(const std::u16string& reason) = 0;
    virtual void AllowShutdown() = 0;
    virtual void PreventSleep() = 0;
    virtual void AllowSleep() = 0;
    virtual bool IsShutdownBlocked() const = 0;
    virtual std::u16string GetShutdownBlockReason() const = 0;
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

class LogicBase;

// Installer flow (src/flow): the base of the unattended console front-ends.
// Its hidden top-level window of class "ConsoleWizard" takes part in the
// end-of-session protocol and shows the power management's shutdown block;
// the constructor that makes it and the window procedure are the flow's.
class ConsoleWizardBase {
public:
    ConsoleWizardBase(const ConsoleWizardBase&) = delete;
    ConsoleWizardBase& operator=(const ConsoleWizardBase&) = delete;
    virtual ~ConsoleWizardBase() {
        if (window_) {
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            DestroyWindow(window_);
        }
    }
    virtual std::shared_ptr<LogicBase> GetLogic() = 0;
    // The exit code of the run.
    virtual unsigned Run() { return 0; }

    HWND GetWindow() const { return window_; }
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // Without a window, for front-ends that do not take part in the end of
    // the session (test doubles).
    ConsoleWizardBase() = default;
    // Makes the hidden window and hands it to the logic (SetWindow).
    explicit ConsoleWizardBase(const std::shared_ptr<LogicBase>& logic);

    // The answer to WM_QUERYENDSESSION.
    BOOL OnQueryEndSession(bool critical);
    // Registers or removes the window's shutdown-block reason (message 1039).
    void UpdateShutdownBlock();

private:
    HWND window_ = nullptr;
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
