// What the installer application takes from the modules above it: the
// front-ends it runs, and the services those modules install at start-up
// through the factory setters below.
#pragma once

#include <memory>
#include <string>

#include "app/system_utilities.h"
#include "winsys/ui.h"
#include "winsys/window.h"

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

// Sleep prevention and shutdown blocking bound to a window (made by the
// installer flow). A shutdown block is published to the window with message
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

class LogicBase;

// The base of the unattended console front-ends. Its hidden top-level
// window of class "ConsoleWizard" takes part in the end-of-session protocol
// and shows the power management's shutdown block; the constructor that
// makes it and the window procedure are the installer flow's.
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

}  // namespace TolvInstaller
