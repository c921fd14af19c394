// The wizard's top-level window: a modal dialog over the whole widget tree.
// It creates the common pages and switches between them, drives the
// preparation chain of the installer flow through its own window messages,
// confirms closing and cancelling, answers the end of the session while a
// shutdown block is in force, and routes the outcome of every batch to the
// error, completion or trust page. The installer flow's wizards derive from
// it and supply the phases it leaves pure.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/services/installer_services.h"
#include "core/error.h"
#include "flow/launcher.h"
#include "flow/operation.h"
#include "msi/control/installation_control.h"
#include "wizard/base_dialog.h"
#include "wizard/framework/interaction_dialog.h"
#include "wizard/framework/title_area.h"
#include "wizard/framework/title_corner.h"
#include "wizard/framework/wizard_page.h"
#include "wizard/framework/worker_call.h"
#include "wizard/pages/completed.h"
#include "wizard/pages/overlay.h"
#include "wizard/registration/device_flow_page.h"

namespace EnterpriseInstaller {
class TemporaryDirectory;
}

namespace TolvInstaller {

class LogicBase;
class OptionsProcessor;
class WizardWindow;

// Copies the plain files of the source folder into the target folder,
// leaving out the Windows Installer logs ("*.msi.log", "*.msp.log"): only
// what this program's logger wrote, with its secrets masked. Raises
// Common::Error when a folder cannot be opened or a file not copied.
void CopyMaskedLogs(const std::u16string& source, const std::u16string& target);

// The window's messages besides those of the widget dialogs.
constexpr int kWizardTemplate = 221;
constexpr UINT kOpensslDoneMessage = WM_USER + 2;           // 1026
constexpr UINT kBrandingDoneMessage = WM_USER + 3;          // 1027
constexpr UINT kInitializeDoneMessage = WM_USER + 4;        // 1028
constexpr UINT kLaunchConditionsDoneMessage = WM_USER + 5;  // 1029
constexpr UINT kTuneDoneMessage = WM_USER + 6;              // 1030
constexpr UINT kLogicDialogMessage = WM_USER + 13;          // 1037
constexpr UINT kShutdownBlockMessage = WM_USER + 15;        // 1039

// The ids of the program's images ("PNG_IMAGE" resources).
constexpr int kFirstImageId = 1831;
constexpr int kLastImageId = 2029;

// Commands of the window itself.
enum WizardCommand : int {
    kDragCommand = 0,
    kCloseCommand = 1,
    kMinimizeCommand = 2,
    kLogsCommand = 11,
    kOtherCloseCommand = 14,
    kLanguageLinkCommand = 139,
    kHelpLinkCommand = 177,
};

// Texts of the window.
enum WizardText : std::uint32_t {
    kPreparationCancelledText = 4040,
    kConfirmationTitle = 4041,
    kFatalErrorTitle = 4591,
};

// The derived wizard's batch executor as the window's close request needs
// it.
class CancellableOperationHandler {
public:
    CancellableOperationHandler() = default;
    CancellableOperationHandler(const CancellableOperationHandler&) = delete;
    CancellableOperationHandler& operator=(const CancellableOperationHandler&) = delete;
    virtual ~CancellableOperationHandler() = default;
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
    virtual void Cancel() = 0;
    // Cancels the running batch and waits for it; its outcome is dropped.
    virtual void Stop() = 0;
};

// The executor over one operation launcher.
class LauncherOperationHandler : public CancellableOperationHandler {
public:
    explicit LauncherOperationHandler(OperationLauncher& launcher) : launcher_(launcher) {}
    void Suspend() override { launcher_.Suspend(); }
    void Resume() override { launcher_.Resume(); }
    void Cancel() override { launcher_.Cancel(); }
    void Stop() override { launcher_.Stop(); }

private:
    OperationLauncher& launcher_;
};

// The outcome of a preparation batch: success posts the next step's
// message to the window; a cancel (also a failure with a cancel code) shows
// "Preparation has been canceled by user."; any other failure is logged and
// shown on the error page.
class WizardPreparingCallback : public OperationCallback {
public:
    WizardPreparingCallback(WizardWindow& wizard, UINT message)
        : wizard_(wizard), message_(message) {}
    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;
    void OnSucceeded() override;
    UINT GetMessage() const { return message_; }

private:
    WizardWindow& wizard_;
    UINT message_;
};

// The outcome of the MSI installation batch; every outcome clears the
// window's installing flag.
class MsiOperationWizardCallback : public OperationCallback {
public:
    explicit MsiOperationWizardCallback(WizardWindow& wizard) : wizard_(wizard) {}
    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;
    void OnSucceeded() override;

private:
    WizardWindow& wizard_;
};

// The common pages and what the window asks of them. Each factory makes
// its page under the parent it is given (the title area for the language
// page, the page host for the others); a missing factory leaves the page
// out. The setters act on the page the matching factory made.
struct WizardPageSet {
    using Factory = std::function<WizardPage*(WTLWidgets::Object* parent, WizardWindow& wizard)>;
    Factory language;
    Factory infiniteProgress;
    Factory error;
    Factory help;
    Factory preparingIssues;
    Factory progress;
    Factory completed;
    std::function<void(WizardPage& errorPage, const std::u16string& text)> setErrorText;
    std::function<void(WizardPage& progressPage, bool available)> setCancelAvailable;
    std::function<void(WizardPage& helpPage, const std::shared_ptr<OptionsProcessor>& options)>
        setHelp;
    std::function<void(WizardPage& completedPage)> showRegistrationFailed;
    std::function<void(WizardPage& completedPage)> setRestartMode;
    // Ends the progress page's animation; the window calls it before it
    // goes, so the animation thread never reaches a window being destroyed.
    std::function<void(WizardPage& progressPage)> stopProgress;
    // Makes the layered window shown over the wizard while a modal dialog
    // runs (the window destroys it afterwards); when unset the window shows
    // its own OverlayWindow.
    std::function<HWND(HWND wizard)> showOverlay;
};

class WizardWindow : public WizardBase,
                     public BaseDialog<WizardWindow>,
                     public EnterpriseInstaller::Msi::CancelHandler,
                     public CompletionHost,
                     public DeviceFlowHost {
public:
    // The window and its page host at 96 DPI; widths scale with the
    // horizontal DPI, heights with the vertical.
    static constexpr int kWidth = 768;
    static constexpr int kHeight = 512;
    static constexpr int kPageHostWidth = 512;
    static constexpr int kPageHostHeight = 512;

    explicit WizardWindow(WizardPageSet pages);
    ~WizardWindow() override;

    // WizardBase: runs the dialog modally over the active window; the
    // answer is the exit code the derived wizard set (0 unless it did).
    unsigned Run() override;
    unsigned RunWithError(const Common::Error& error) override;
    unsigned RunWithMessage(const std::u16string& text) override;

    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override;
    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void OnActivate(WPARAM wParam, LPARAM lParam) override;
    bool HandleCommand(int id, int code) override;
    void OnLanguageChanged() override;
    // The MSI layer's cancel availability, to the progress page.
    void EnableCancel(bool show) override;

    // The phases of the derived wizard.
    virtual std::u16string GetCancelledText() = 0;
    virtual std::u16string GetCancelConfirmationText() = 0;
    virtual std::shared_ptr<LogicBase> GetLogic() = 0;
    virtual void InitializeOpenssl() = 0;
    virtual void InitializeBranding() = 0;
    virtual void CheckLaunchConditions() = 0;
    virtual void StartScenario() = 0;

    virtual void ResetNavigation();
    virtual void BlockShutdown();
    virtual void OnOpensslDone() { InitializeBranding(); }
    virtual void InitializeUi();
    virtual void OnInitializeDone() {}
    virtual void OnLaunchConditionsDone() {}
    virtual void OnTuneDone() {}
    virtual void CreatePages();
    virtual void ShowCompletedPage() { ShowPage(completedPage_); }
    virtual void ShowCompletedPageAlternate();
    virtual void ShowCompletedPageExtended();
    virtual void ShowTrustVerificationFailedPage(const Common::Error&) {}
    virtual void ShowPage(WizardPage* page);
    virtual void OnTimer(UINT_PTR id);
    // Message 1036: a ready dialog from a worker, run modally here.
    LRESULT OnDialogRequest(WPARAM wParam);
    // Message 1037: a dialog built over the installer logic (the
    // retry-connection question), run modally here.
    virtual LRESULT OnLogicDialogRequest(WPARAM wParam);

    void ShowMessageOnErrorPage(const std::u16string& text);
    // The error page for a failed step; the run then ends with the error's
    // code, as the unattended run does, not with 0.
    void ShowErrorPage(const Common::Error& error);
    // The error page for a cancelled step; the run ends with the cancel code.
    void ShowCancelledPage();
    // The exit code of the run, kept from the first failure shown.
    void RecordFailure(std::uint32_t code);
    // The command-line help of the options on the help page.
    void ShowHelpPage(const std::shared_ptr<OptionsProcessor>& options);
    // The close request of the close button: confirms as the state asks.
    void OnClose();
    // Hides the window and ends the dialog with 0; a running batch (and a
    // call of RunOffWindowThread) is cancelled and joined first.
    void Close();
    // Runs `call` (a call to a service) on a worker, so the window keeps
    // answering; `then` runs on the window's thread once it has ended. With
    // `showBusy` the indeterminate-progress page shows meanwhile (else the
    // page on screen must say that something runs, as the progress page
    // does). A call started while another runs replaces it.
    void RunOffWindowThread(std::string name, std::function<void()> call,
                            std::function<void()> then, bool showBusy);
    bool IsCallRunning() const { return serviceCall_.IsRunning(); }
    // Runs the dialog modally over the overlay (or the wizard), centred on
    // the wizard; its result.
    INT_PTR ShowModalDialog(BaseDialogBase& dialog);
    // CompletionHost: the completion page's dialogs and links.
    HWND GetWizardWindow() override { return Window(); }
    void ShowModalDialog(const InteractionDialogPtr& dialog) override;
    void ExecuteUnelevated(const std::u16string& target) override;
    // DeviceFlowHost: the registration page's dialogs, over the overlay.
    // The retry dialog answers 20 (Retry) or 12 ("Skip registration").
    int ShowRetryDialog(const std::u16string& title, const std::u16string& text) override;
    void ShowMessageDialog(const std::u16string& title, const std::u16string& text) override;
    void ShowRegistrationInfo(RegistrationInfoDialog& dialog) override;
    // The title above the text on the error page.
    void ShowErrorPage(const std::u16string& title, const std::u16string& text) override;
    // Only a plain http(s) address is opened; errors are logged.
    void OpenUnelevated(const std::u16string& url) override;
    // The same sequence for a dialog with a modal entry of its own (the
    // registration information of the device flow): `run` gets the parent
    // (the overlay or the wizard) and the wizard's rectangle to centre on.
    INT_PTR ShowRegistrationInfoDialog(
        const std::function<INT_PTR(HWND parent, const RECT& area)>& run);
    BOOL OnQueryEndSession(LPARAM lParam);
    void ToggleLanguagePage();
    // A copy of the log folder's masked logs, shown to the user unelevated;
    // the "file" channel is closed meanwhile. Errors are logged.
    void OpenLogsFolder();
    // The branding's help article, opened unelevated; only an http or
    // https address is opened, and errors are logged.
    void OpenHelp();

    // For the derived wizard and the callbacks.
    void SetExecutor(CancellableOperationHandler* executor) { executor_ = executor; }
    void SetInstalling(bool installing) { installing_ = installing; }
    void SetOverlayFactory(std::function<HWND(HWND wizard)> factory) {
        pages_.showOverlay = std::move(factory);
    }
    bool IsInstalling() const { return installing_; }
    // The callback of preparation step 0 (1026) to 4 (1030).
    WizardPreparingCallback& GetPreparingCallback(int step) { return *preparing_[step]; }
    const std::shared_ptr<MsiOperationWizardCallback>& GetMsiCallback() const {
        return msiCallback_;
    }

    TitleArea* GetTitleArea() const { return titleArea_; }
    TitleCorner* GetTitleCorner() const { return titleCorner_; }
    WTLWidgets::ObjectVerticalPacker* GetPageHost() const { return pageHost_; }
    WizardPage* GetCurrentPage() const { return walker_.GetCurrentPage(); }
    WizardPage* GetLanguagePage() const { return languagePage_; }
    WizardPage* GetInfiniteProgressPage() const { return infiniteProgressPage_; }
    WizardPage* GetErrorPage() const { return errorPage_; }
    WizardPage* GetHelpPage() const { return helpPage_; }
    WizardPage* GetPreparingIssuesPage() const { return preparingIssuesPage_; }
    WizardPage* GetProgressPage() const { return progressPage_; }
    WizardPage* GetCompletedPage() const { return completedPage_; }
    // The window's title as InitializeUi sets it.
    std::u16string MakeWindowTitle() const;

protected:
    void SetExitCode(unsigned code) { exitCode_ = code; }
    // Every modal dialog of the window, just before it runs.
    virtual void OnModalDialog(BaseDialogBase&) {}

private:
    void Start();
    // The title area, the page host, the title and the pages (steps 1-5
    // of InitializeUi), without showing the window.
    void BuildInterface();
    unsigned RunDialog();
    void StopBatch();
    // What every modal run of the window does before and after the dialog.
    RECT PrepareModalRun();
    void BeforeModalRun(BaseDialogBase& dialog);
    void AfterModalRun();
    // Hides the own overlay or destroys the factory's.
    void HideOverlay();

    bool installing_ = false;
    ShadeWindow shade_;
    bool firstShow_ = true;
    TitleArea* titleArea_ = nullptr;
    TitleCorner* titleCorner_ = nullptr;
    WTLWidgets::ObjectVerticalPacker* pageHost_ = nullptr;
    WizardPage* languagePage_ = nullptr;
    WizardPage* infiniteProgressPage_ = nullptr;
    WizardPage* errorPage_ = nullptr;
    WizardPage* helpPage_ = nullptr;
    WizardPage* preparingIssuesPage_ = nullptr;
    WizardPage* progressPage_ = nullptr;
    WizardPage* completedPage_ = nullptr;
    Common::Version version_;
    Common::Error startError_;
    std::u16string startMessage_;
    std::unique_ptr<WizardPreparingCallback> preparing_[5];
    std::shared_ptr<MsiOperationWizardCallback> msiCallback_;
    PagesWalker walker_;
    CancellableOperationHandler* executor_ = nullptr;
    WorkerCall serviceCall_;
    WizardPageSet pages_;
    HWND overlay_ = nullptr;
    // The overlay of a page set without an overlay factory.
    OverlayWindow ownOverlay_;
    bool ownOverlayShown_ = false;
    // The handle that hears of language changes (the window's, kept past
    // its destruction so that it can be taken out again).
    HWND registeredWindow_ = nullptr;
    // Set by the minimize button, cleared when a modal dialog restores it.
    bool minimized_ = false;
    unsigned exitCode_ = 0;
    // The private folder of the copied logs, made on first use and removed
    // with its content by the window's destruction.
    std::shared_ptr<EnterpriseInstaller::TemporaryDirectory> logsCopy_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace TolvInstaller
