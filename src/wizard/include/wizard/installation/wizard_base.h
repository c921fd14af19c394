// The installation flow of the interactive front-end: which batch follows
// which, which page shows meanwhile and what the end of each batch leads
// to, from the OpenSSL set-up through the start page and the settings pages
// to the installation. Each step is virtual so that the edition's wizard,
// which supplies the start and settings pages, can replace single steps;
// the steps are chained by the window messages and callbacks that the
// batches report to when they end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/issue.h"
#include "flow/operation.h"
#include "flow/progress.h"
#include "msi/control/installation_control.h"
#include "wizard/framework/splash.h"
#include "wizard/installation/callbacks.h"
#include "wizard/installation/executor.h"
#include "wizard/settings/settings_wizard.h"
#include "wizard/window/wizard_window.h"

namespace EnterpriseInstaller {
class QueryRetry;
}

namespace TolvInstaller {

class InstallerLogicBase;
class PageInstallationSettings;
class PageTrustVerificationFailed;

// The messages of the installation flow besides the window's own.
constexpr UINT kWmiServiceCheckedMessage = WM_USER + 10;           // 1034
constexpr UINT kMstSetUpMessage = WM_USER + 11;                    // 1035
constexpr UINT kInstallationOptionsCheckedMessage = WM_USER + 16;  // 1040
constexpr UINT kRollbackFinishedMessage = WM_USER + 17;            // 1041

// The timer that shows the splash screen when the branding is slow.
constexpr UINT_PTR kSplashTimer = 1005;
constexpr UINT kSplashDelayMilliseconds = 1000;

// Texts of the installation flow.
enum InstallationWizardText : std::uint32_t {
    kCancelOperationQuestion = 5118,
    kCancelInstallationQuestion = 4026,
    kRestartRequiredTitle = 4027,
    kRestartForPrerequisitesText = 4028,
    kNothingToContinueText = 4998,
};

// The commands the installation flow handles after the window.
enum InstallationWizardCommand : int {
    kShowSettingsCommand = 3,
    kHighlightedSettingsCommand = 4,
    kSelectComponentsCommand = 8,
    kSettingsDoneCommand = 9,
    kNotEnoughSpaceCommand = 136,
    kEnoughSpaceCommand = 137,
    kCheckDiskSpaceCommand = 138,
    kInstallCommand = 148,
};

// The outcome kinds the completion page is given.
enum CompletionOutcome : std::uint32_t {
    kGeneratedMstOutcome = 0,
    kNewInstallationOutcome = 1,
    kInstalledProductOutcome = 2,
    kUpgradeOutcome = 3,
    kNothingInstalledOutcome = 5,
};

// The batches the installation flow starts, each over the callback that
// hears its outcome (not owned; it outlives the batch). A new batch
// replaces the one before it. Called on the user-interface thread.
class InstallationBatches : public CancellableOperationHandler {
public:
    virtual void InitializeOpenssl(OperationCallback* callback) = 0;
    virtual void InitializeBranding(OperationCallback* callback) = 0;
    virtual void CheckLaunchConditions(OperationCallback* callback,
                                       EnterpriseInstaller::ProgressCallback* progress,
                                       std::shared_ptr<IssueConsumer> consumer) = 0;
    virtual void Initialize(OperationCallback* callback,
                            std::shared_ptr<EnterpriseInstaller::QueryRetry> retry,
                            std::shared_ptr<IssueConsumer> consumer) = 0;
    virtual void CheckWmiService(OperationCallback* callback,
                                 std::shared_ptr<EnterpriseInstaller::QueryRetry> retry) = 0;
    virtual void Tune(OperationCallback* callback, std::shared_ptr<IssueConsumer> consumer) = 0;
    virtual void CheckInstallationOptionsAgain(OperationCallback* callback,
                                               std::shared_ptr<IssueConsumer> consumer) = 0;
    virtual void RollbackSuspendedInstallation(
        OperationCallback* callback, EnterpriseInstaller::ProgressCallback* progress,
        std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
        std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler) = 0;
    virtual void PrepareInstallationFiles(OperationCallback* callback,
                                          EnterpriseInstaller::ProgressCallback* progress) = 0;
    virtual void InstallPrerequisites(OperationCallback* callback,
                                      EnterpriseInstaller::ProgressCallback* progress) = 0;
    virtual void Install(
        OperationCallback* callback, EnterpriseInstaller::ProgressCallback* progress,
        std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
        std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler) = 0;
    virtual void SetUpMst(OperationCallback* callback) = 0;
    virtual void GenerateMst(OperationCallback* callback,
                             EnterpriseInstaller::ProgressCallback* progress) = 0;
    virtual void RebootToContinue(OperationCallback* callback) = 0;
};

// The batches of the installer logic's executor.
class ExecutorBatches : public InstallationBatches {
public:
    explicit ExecutorBatches(std::unique_ptr<InstallerLogicExecutorBase> executor)
        : executor_(std::move(executor)) {}

    void Suspend() override { executor_->Suspend(); }
    void Resume() override { executor_->Resume(); }
    void Cancel() override { executor_->Cancel(); }
    void Stop() override { executor_->Stop(); }

    void InitializeOpenssl(OperationCallback* callback) override;
    void InitializeBranding(OperationCallback* callback) override;
    void CheckLaunchConditions(OperationCallback* callback,
                               EnterpriseInstaller::ProgressCallback* progress,
                               std::shared_ptr<IssueConsumer> consumer) override;
    void Initialize(OperationCallback* callback,
                    std::shared_ptr<EnterpriseInstaller::QueryRetry> retry,
                    std::shared_ptr<IssueConsumer> consumer) override;
    void CheckWmiService(OperationCallback* callback,
                         std::shared_ptr<EnterpriseInstaller::QueryRetry> retry) override;
    void Tune(OperationCallback* callback, std::shared_ptr<IssueConsumer> consumer) override;
    void CheckInstallationOptionsAgain(OperationCallback* callback,
                                       std::shared_ptr<IssueConsumer> consumer) override;
    void RollbackSuspendedInstallation(
        OperationCallback* callback, EnterpriseInstaller::ProgressCallback* progress,
        std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
        std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler) override;
    void PrepareInstallationFiles(OperationCallback* callback,
                                  EnterpriseInstaller::ProgressCallback* progress) override;
    void InstallPrerequisites(OperationCallback* callback,
                              EnterpriseInstaller::ProgressCallback* progress) override;
    void Install(OperationCallback* callback, EnterpriseInstaller::ProgressCallback* progress,
                 std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
                 std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler) override;
    void SetUpMst(OperationCallback* callback) override;
    void GenerateMst(OperationCallback* callback,
                     EnterpriseInstaller::ProgressCallback* progress) override;
    void RebootToContinue(OperationCallback* callback) override;

    InstallerLogicExecutorBase& GetExecutor() const { return *executor_; }

private:
    std::unique_ptr<InstallerLogicExecutorBase> executor_;
};

// The pages of the edition that the flow shows; any may be missing (the
// step that would show it then shows nothing). The start page of a new
// installation is the edition's own.
struct InstallationWizardPages {
    WizardPage* upgradeStart = nullptr;
    WizardPage* installedStart = nullptr;
    WizardPage* selectComponents = nullptr;
    PageInstallationSettings* installationSettings = nullptr;
    WizardPage* checkDiskSpace = nullptr;
    WizardPage* generateMstPath = nullptr;
    PageTrustVerificationFailed* trustVerificationFailed = nullptr;
};

class InstallationWizardBase : public WizardWindow, public SettingsWizard {
public:
    // `batches` runs over `logic`; both live as long as the wizard.
    InstallationWizardBase(std::shared_ptr<InstallerLogicBase> logic, WizardPageSet pages,
                           std::unique_ptr<InstallationBatches> batches);
    ~InstallationWizardBase() override;

    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override;
    // The window's commands first, then the flow's (the commands above).
    bool HandleCommand(int id, int code) override;

    std::u16string GetCancelConfirmationText() override { return GetCancelQuestion(); }
    virtual std::u16string GetCancelQuestion();
    std::shared_ptr<LogicBase> GetLogic() override;
    const std::shared_ptr<InstallerLogicBase>& GetInstallerLogic() const { return logic_; }

    // The flow's steps.
    void InitializeOpenssl() override;
    void InitializeBranding() override;
    void InitializeUi() override;
    void CheckLaunchConditions() override;
    void OnLaunchConditionsDone() override { OnLaunchConditionsChecked(); }
    void OnInitializeDone() override { OnInitialized(); }
    void OnTuneDone() override { OnTuned(); }
    virtual void OnLaunchConditionsChecked();
    virtual void Initialize();
    virtual void OnInitialized();
    virtual void SetUpMst();
    virtual void CheckWmiService();
    virtual void Tune();
    virtual void OnTuned();
    void StartScenario() override;
    void CheckInstallationOptionsAgain() override;
    virtual void OnInstallationOptionsChecked();
    virtual void RollbackSuspendedInstallation();
    virtual void OnRollbackFinished();
    virtual void PrepareInstallationFiles();
    virtual void InstallPrerequisites();
    virtual void Install();
    virtual void AskRestartForPrerequisites();

    // The launch-condition issues on the preparing-issues page, with its
    // ways on disabled.
    void ResetNavigation() override;
    // The installation-options issues on the preparing-issues page with
    // the buttons of `mode` (see PagePreparingIssues::SetButtonMode); false
    // and nothing changed when there is none or the page is already shown.
    virtual bool ShowPreparingIssues(int mode);
    // The help page with the command-line help and the issues, when any.
    using WizardWindow::ShowHelpPage;
    void ShowHelpPage(const std::shared_ptr<OptionsProcessor>& options,
                      const std::vector<EnterpriseInstaller::Issue>& issues);
    void ShowTrustVerificationFailedPage(const Common::Error& error) override;
    void OnTimer(UINT_PTR id) override;

    // The start pages.
    virtual void ShowNewInstallationStartPage() {}
    virtual void ShowInstalledStartPage();
    virtual void ShowUpgradeStartPage();

    // SettingsWizard. Also ends the splash screen and its timer.
    void ShowPage(WizardPage* page) override;
    bool WasSettingsPageShown() const override { return overview_; }
    void SetSettingsPageFlag(bool single) override { singlePage_ = single; }
    void ShowInstallationSettings() override;
    // The settings pages that apply (`applicable`) or that are highlighted:
    // none checks the installation options at once, one opens alone, more
    // open the installation-settings page. `backEnabled` goes to the page
    // opened.
    virtual void OpenSettingsPages(bool applicable, bool backEnabled);

    // The outcome the completion page was last given.
    std::uint32_t GetCompletionOutcome() const { return outcome_; }
    bool IsSinglePageOpen() const { return singlePage_; }
    const InstallationWizardPages& GetInstallationPages() const { return installationPages_; }
    InstallationBatches& GetBatches() const { return *batches_; }
    SplashScreen& GetSplashScreen() { return splash_; }
    const std::shared_ptr<OptionsIssuesConsumer>& GetLaunchConditionsConsumer() const {
        return launchConditionsIssues_;
    }
    const std::shared_ptr<OptionsIssuesConsumer>& GetInstallationOptionsConsumer() const {
        return installationOptionsIssues_;
    }
    const std::shared_ptr<OptionsIssuesConsumer>& GetCommandLineConsumer() const {
        return commandLineIssues_;
    }

protected:
    // Filled by the edition when it creates its pages.
    void SetInstallationPages(const InstallationWizardPages& pages) { installationPages_ = pages; }
    void SetCompletionOutcome(std::uint32_t outcome);
    // The progress page as the batches' progress callback.
    EnterpriseInstaller::ProgressCallback* GetProgressCallback();
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> GetMessagesCallback();
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> GetCancelHandler();
    bool IsMstMode() const;
    // Whether the option is on the command line.
    bool HasOption(const std::string& name) const;
    // Whether a run with "continue" has an earlier run to go on with: its
    // settings (a configuration file) or an installation it left suspended.
    bool HasSomethingToContinue() const;

private:
    void KillSplashTimer();
    void SwitchToInstallation();

    std::shared_ptr<InstallerLogicBase> logic_;
    SplashScreen splash_;
    InstallationWizardPages installationPages_;
    WizardPreparingCallback wmiCallback_;
    WizardPreparingCallback mstCallback_;
    WizardPreparingCallback optionsCallback_;
    RollbackSuspendedInstallationCallback rollbackCallback_;
    PrepareInstallationFilesOperationWizardCallback prepareFilesCallback_;
    PrerequisitesOperationWizardCallback prerequisitesCallback_;
    RebootToContinueOperationCallback rebootCallback_;
    std::shared_ptr<OptionsIssuesConsumer> launchConditionsIssues_;
    std::shared_ptr<OptionsIssuesConsumer> installationOptionsIssues_;
    std::shared_ptr<OptionsIssuesConsumer> commandLineIssues_;
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages_;
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler_;
    EnterpriseInstaller::NullProgressCallback nullProgress_;
    std::unique_ptr<InstallationBatches> batches_;
    bool splashTimer_ = false;
    bool singlePage_ = false;
    bool overview_ = true;
    std::uint32_t outcome_ = kNothingInstalledOutcome;
};

}  // namespace TolvInstaller
