// The wizard's answers to the questions of an MSI installation. The
// installation runs on a worker thread; each question becomes an
// interaction dialog built and run on the user-interface thread: the worker
// sends message 1036 to the wizard's window with a request holding the
// dialog's factory and waits in SendMessageW for the command id. A factory
// that raises is caught by the window's handler, which answers 0; the
// worker then raises the same error on its own side, so no exception
// crosses the window message.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "msi/control/installation_control.h"
#include "wizard/framework/interaction_dialog.h"

namespace TolvInstaller {

// WM_USER + 12: run the dialog of a DialogRequest (WPARAM) modally.
constexpr UINT kRunDialogMessage = WM_USER + 12;

struct DialogRequest {
    std::function<InteractionDialogPtr(HWND owner)> factory;
    // Set on the user-interface thread when the factory or the run raised.
    std::exception_ptr failure;
};

// Runs the dialog modally over the wizard, centred on it: the command id
// that ended it, 0 when it was closed. Raises 0x00624E20 when no window
// could be made, so that the worker does not take it for a closed dialog.
INT_PTR RunModalOverWizard(HWND wizard, BaseDialogBase& dialog);

// The wizard window's handler of 1036: the dialog's command id, 0 when it
// was closed or when the request failed (the failure is kept in it; a
// dialog whose window could not be made fails with 0x00624E20).
LRESULT RunDialogRequest(HWND wizard, WPARAM wParam);
// The worker's side: sends the request and waits; rethrows a failure.
int AskOnUserInterfaceThread(HWND wizard, std::function<InteractionDialogPtr(HWND owner)> factory);

// The text shown for an error: its own text, then on a new line the text
// of the last cause reached with a non-zero code when that differs.
std::u16string GetErrorDialogText(const Common::Error& error);

class InstallationMessagesDialogs : public EnterpriseInstaller::Msi::MessagesCallback {
public:
    enum Text : std::uint32_t {
        kErrorTitle = 4561,
        kDiskSpaceTitle = 4589,
        kServicesTitle = 4590,
        kFatalTitle = 4591,
        kLockedTitle = 4592,
        kExplorerText = 4593,
        kExplorerRestartText = 4594,
        kExplorerRetryText = 4595,
        kExplorerCancelText = 4596,
        kFilesInUseTitle = 4597,
        kFilesInUseText = 4598,
    };

    // The wizard's window, which handles 1036 on the user-interface thread.
    explicit InstallationMessagesDialogs(HWND wizard) : wizard_(wizard) {}

    int OutOfDiskspace(const std::u16string& text, Common::Error& reason) override;
    int ShowMessageBox(const std::u16string& text, unsigned style) override;
    int FilesInUse(const std::u16string& text) override;
    int ShowErrorMessage(const std::u16string& text, unsigned flags) override;
    int ShowError(const Common::Error& error) override;
    int RequireServices(const std::u16string& text) override;
    int ShowFatalError(const Common::Error& error) override;
    int NeedInteraction(const std::u16string& title, const std::u16string& text,
                        std::uint32_t kind) override;

    // Command id to dialog result: 12 → 2, 20 → 4, 21 → 11, 178 → 5, else 1.
    static int ToDialogResult(int commandId);
    // The stretch from "explorer.exe" (any case) to just after the next
    // line feed; npos when the text does not name it.
    static std::pair<size_t, size_t> FindExplorerLine(const std::u16string& text);
    static std::u16string TrimBlank(const std::u16string& text);

private:
    using Factory = InteractionDialogPtr (*)(HWND, const std::u16string&, const std::u16string&);
    int Ask(Factory factory, const std::u16string& title, const std::u16string& text);
    // 11 when the text does not name explorer.exe (the stretch is then
    // left in `rest`), else the answer of the explorer dialog.
    int AskExplorerRestart(std::u16string& rest);

    HWND wizard_;
};

// Passes the MSI layer's cancel availability on to the wizard's own
// cancel handler.
class InstallationCancelController : public EnterpriseInstaller::Msi::CancelHandler {
public:
    explicit InstallationCancelController(EnterpriseInstaller::Msi::CancelHandler& wizard)
        : wizard_(wizard) {}
    void EnableCancel(bool show) override { wizard_.EnableCancel(show); }

private:
    EnterpriseInstaller::Msi::CancelHandler& wizard_;
};

}  // namespace TolvInstaller
