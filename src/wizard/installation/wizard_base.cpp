#include "wizard/installation/wizard_base.h"

#include <utility>

#include "app/issue.h"
#include "app/options_processor.h"
#include "app/preset.h"
#include "core/location.h"
#include "core/messages.h"
#include "logging/logging.h"
#include "logic/installer_logic_base.h"
#include "platform/win_utils.h"
#include "wizard/framework/interaction_dialog.h"
#include "wizard/framework/msi_dialogs.h"
#include "wizard/framework/user_interaction_retry.h"
#include "wizard/framework/wmi_dialog.h"
#include "wizard/pages/completed.h"
#include "wizard/pages/help.h"
#include "wizard/pages/preparing_issues.h"
#include "wizard/settings/installation_settings_page.h"
#include "wizard/settings/trust_failed_page.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/ui/installation_wizard_base");

namespace TolvInstaller {

void ExecutorBatches::InitializeOpenssl(OperationCallback* callback) {
    executor_->InitializeOpenssl(callback);
}

void ExecutorBatches::InitializeBranding(OperationCallback* callback) {
    executor_->InitializeBranding(callback);
}

void ExecutorBatches::CheckLaunchConditions(OperationCallback* callback,
                                            EnterpriseInstaller::ProgressCallback* progress,
                                            std::shared_ptr<IssueConsumer> consumer) {
    executor_->CheckLaunchConditions(callback, progress, std::move(consumer));
}

void ExecutorBatches::Initialize(OperationCallback* callback,
                                 std::shared_ptr<EnterpriseInstaller::QueryRetry> retry,
                                 std::shared_ptr<IssueConsumer> consumer) {
    executor_->Initialize(callback, std::move(retry), std::move(consumer));
}

void ExecutorBatches::CheckWmiService(OperationCallback* callback,
                                      std::shared_ptr<EnterpriseInstaller::QueryRetry> retry) {
    executor_->CheckWmiService(callback, std::move(retry));
}

void ExecutorBatches::Tune(OperationCallback* callback, std::shared_ptr<IssueConsumer> consumer) {
    executor_->Tune(callback, std::move(consumer));
}

void ExecutorBatches::CheckInstallationOptionsAgain(OperationCallback* callback,
                                                    std::shared_ptr<IssueConsumer> consumer) {
    executor_->CheckInstallationOptionsAgain(callback, std::move(consumer));
}

void ExecutorBatches::RollbackSuspendedInstallation(
    OperationCallback* callback, EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler) {
    executor_->RollbackSuspendedInstallation(callback, progress, std::move(messages),
                                             std::move(cancelHandler));
}

void ExecutorBatches::PrepareInstallationFiles(OperationCallback* callback,
                                               EnterpriseInstaller::ProgressCallback* progress) {
    executor_->PrepareInstallationFiles(callback, progress);
}

void ExecutorBatches::InstallPrerequisites(OperationCallback* callback,
                                           EnterpriseInstaller::ProgressCallback* progress) {
    executor_->InstallPrerequisites(callback, progress);
}

void ExecutorBatches::Install(
    OperationCallback* callback, EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler) {
    executor_->Install(callback, progress, std::move(messages), std::move(cancelHandler));
}

void ExecutorBatches::SetUpMst(OperationCallback* callback) {
    executor_->SetUpMst(callback);
}

void ExecutorBatches::GenerateMst(OperationCallback* callback,
                                  EnterpriseInstaller::ProgressCallback* progress) {
    executor_->GenerateMst(callback, progress);
}

void ExecutorBatches::RebootToContinue(OperationCallback* callback) {
    executor_->RebootToContinue(callback);
}

InstallationWizardBase::InstallationWizardBase(std::shared_ptr<InstallerLogicBase> logic,
                                               WizardPageSet pages,
                                               std::unique_ptr<InstallationBatches> batches)
    : WizardWindow(std::move(pages)),
      logic_(std::move(logic)),
      wmiCallback_(*this, kWmiServiceCheckedMessage),
      mstCallback_(*this, kMstSetUpMessage),
      optionsCallback_(*this, kInstallationOptionsCheckedMessage),
      rollbackCallback_(*this),
      prepareFilesCallback_(*this),
      prerequisitesCallback_(*this),
      rebootCallback_(*this),
      launchConditionsIssues_(std::make_shared<OptionsIssuesConsumer>()),
      installationOptionsIssues_(std::make_shared<OptionsIssuesConsumer>()),
      commandLineIssues_(std::make_shared<OptionsIssuesConsumer>()),
      batches_(std::move(batches)) {
    SetExecutor(batches_.get());
}

InstallationWizardBase::~InstallationWizardBase() {
    // A batch still running reports to the callbacks of this wizard: it
    // ends before they go.
    SetExecutor(nullptr);
    batches_.reset();
}

std::u16string InstallationWizardBase::GetCancelQuestion() {
    return Common::GetMessageText(IsMstMode() ? kCancelOperationQuestion
                                              : kCancelInstallationQuestion);
}

std::shared_ptr<LogicBase> InstallationWizardBase::GetLogic() {
    return logic_;
}

bool InstallationWizardBase::IsMstMode() const {
    return logic_ && logic_->IsMstMode();
}

bool InstallationWizardBase::HasSomethingToContinue() const {
    return HasOption("configuration-file") || InstSupp::HasSuspendedInstallation();
}

bool InstallationWizardBase::HasOption(const std::string& name) const {
    const std::shared_ptr<OptionsProcessor> options =
        logic_ ? logic_->GetOptionsProcessor() : nullptr;
    return options && options->HasOption(name);
}

void InstallationWizardBase::SwitchToInstallation() {
    if (logic_) logic_->UseInstallationServices();
}

EnterpriseInstaller::ProgressCallback* InstallationWizardBase::GetProgressCallback() {
    auto* progress = dynamic_cast<EnterpriseInstaller::ProgressCallback*>(GetProgressPage());
    return progress ? progress : &nullProgress_;
}

std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback>
InstallationWizardBase::GetMessagesCallback() {
    if (!messages_) messages_ = std::make_shared<InstallationMessagesDialogs>(Window());
    return messages_;
}

std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler>
InstallationWizardBase::GetCancelHandler() {
    if (!cancelHandler_) cancelHandler_ = std::make_shared<InstallationCancelController>(*this);
    return cancelHandler_;
}

void InstallationWizardBase::SetCompletionOutcome(std::uint32_t outcome) {
    outcome_ = outcome;
    if (auto* page = dynamic_cast<PageCompleted*>(GetCompletedPage())) page->SetResult(outcome);
}

void InstallationWizardBase::InitializeOpenssl() {
    batches_->InitializeOpenssl(&GetPreparingCallback(0));
}

void InstallationWizardBase::InitializeBranding() {
    batches_->InitializeBranding(&GetPreparingCallback(1));
    if (HWND window = Window())
        splashTimer_ = SetTimer(window, kSplashTimer, kSplashDelayMilliseconds, nullptr) != 0;
}

void InstallationWizardBase::KillSplashTimer() {
    if (!splashTimer_) return;
    splashTimer_ = false;
    if (HWND window = Window()) KillTimer(window, kSplashTimer);
}

void InstallationWizardBase::OnTimer(UINT_PTR id) {
    if (id != kSplashTimer) {
        WizardWindow::OnTimer(id);
        return;
    }
    KillSplashTimer();
    // Modal until InitializeUi hides it.
    splash_.Show();
}

void InstallationWizardBase::InitializeUi() {
    KillSplashTimer();
    splash_.Hide();
    WizardWindow::InitializeUi();
    CheckLaunchConditions();
}

void InstallationWizardBase::CheckLaunchConditions() {
    ShowPage(GetInfiniteProgressPage());
    // A second check (after a change of language) replaces the first one's
    // findings.
    launchConditionsIssues_->Clear();
    batches_->CheckLaunchConditions(&GetPreparingCallback(3), GetProgressCallback(),
                                    launchConditionsIssues_);
}

void InstallationWizardBase::OnLaunchConditionsChecked() {
    if (launchConditionsIssues_->HasIssues())
        ResetNavigation();
    else
        Initialize();
}

void InstallationWizardBase::ResetNavigation() {
    if (auto* page = dynamic_cast<PagePreparingIssues*>(GetPreparingIssuesPage()))
        page->ShowIssues(launchConditionsIssues_->GetIssues());
    WizardWindow::ResetNavigation();
}

void InstallationWizardBase::Initialize() {
    commandLineIssues_->Clear();
    auto retry = std::make_shared<UserInteractionRetry>(
        Window(), Common::GetMessageText(UserInteractionRetry::kTitleText));
    batches_->Initialize(&GetPreparingCallback(2), std::move(retry), commandLineIssues_);
}

void InstallationWizardBase::OnInitialized() {
    if (HasOption("help")) {
        ShowHelpPage(logic_->GetOptionsProcessor(), {});
        return;
    }
    SetUpMst();
}

void InstallationWizardBase::SetUpMst() {
    batches_->SetUpMst(&mstCallback_);
}

void InstallationWizardBase::CheckWmiService() {
    batches_->CheckWmiService(&wmiCallback_, std::make_shared<NoWmiServiceDialog>(Window()));
}

void InstallationWizardBase::Tune() {
    batches_->Tune(&GetPreparingCallback(4), installationOptionsIssues_);
}

void InstallationWizardBase::OnTuned() {
    if (commandLineIssues_->HasIssues()) {
        ShowHelpPage(logic_->GetOptionsProcessor(), commandLineIssues_->GetIssues());
        return;
    }
    StartScenario();
}

void InstallationWizardBase::ShowHelpPage(const std::shared_ptr<OptionsProcessor>& options,
                                          const std::vector<EnterpriseInstaller::Issue>& issues) {
    WizardWindow::ShowHelpPage(options);
    if (issues.empty() || !options) return;
    if (auto* page = dynamic_cast<PageHelp*>(GetHelpPage())) page->SetHelp(*options, issues);
}

void InstallationWizardBase::StartScenario() {
    SwitchToInstallation();
    const std::shared_ptr<EnterpriseInstaller::ProductExpert> expert =
        logic_ ? logic_->GetProductExpert() : nullptr;
    const bool resumed = HasOption("continue");
    if (resumed && !HasSomethingToContinue()) {
        // A resumed run takes its choices from the earlier run's settings
        // and undoes what that run left suspended: with neither, every row
        // of the settings would stay unchosen and locked, a page with no
        // way on. The run ends here and says why.
        ShowErrorPage(Common::Error::ErrorWithText(
            WI_LOCATION_AT("TolvInstaller::InstallationWizardBase::StartScenario", __LINE__),
            EnterpriseInstaller::kOptionsIssueCode,
            Common::GetMessageText(kNothingToContinueText)));
        return;
    }
    if (expert && expert->IsUpgrade()) {
        SetCompletionOutcome(kUpgradeOutcome);
        if (!resumed) ShowUpgradeStartPage();
    } else if (expert && expert->IsInstalled()) {
        SetCompletionOutcome(kInstalledProductOutcome);
        if (!resumed) ShowInstalledStartPage();
    } else {
        SetCompletionOutcome(!expert || expert->IsNothingInstalled() ? kNothingInstalledOutcome
                                                                     : kNewInstallationOutcome);
        if (!resumed) ShowNewInstallationStartPage();
    }
    if (resumed) OpenSettingsPages(false, false);
}

void InstallationWizardBase::ShowInstalledStartPage() {
    ShowPage(installationPages_.installedStart);
}

void InstallationWizardBase::ShowUpgradeStartPage() {
    ShowPage(installationPages_.upgradeStart);
}

void InstallationWizardBase::ShowPage(WizardPage* page) {
    // A page on screen ends the splash screen's time, also when the
    // branding failed and InitializeUi never comes: a splash shown later
    // would stay over the error page.
    KillSplashTimer();
    splash_.Hide();
    WizardWindow::ShowPage(page);
}

void InstallationWizardBase::ShowInstallationSettings() {
    overview_ = true;
    ShowPage(installationPages_.installationSettings);
}

void InstallationWizardBase::OpenSettingsPages(bool applicable, bool backEnabled) {
    overview_ = !applicable;
    PageInstallationSettings* settings = installationPages_.installationSettings;
    std::vector<WizardPage*> pages;
    if (settings)
        pages = applicable ? settings->GetApplicablePages() : settings->GetHighlightedPages();
    if (pages.empty()) {
        CheckInstallationOptionsAgain();
        return;
    }
    WizardPage* page = settings;
    if (pages.size() == 1) {
        page = pages.front();
        singlePage_ = true;
    }
    page->EnableBackButton(backEnabled);
    ShowPage(page);
}

void InstallationWizardBase::CheckInstallationOptionsAgain() {
    // A transform is made from the settings alone: no check, no rollback.
    if (IsMstMode()) {
        PrepareInstallationFiles();
        return;
    }
    batches_->CheckInstallationOptionsAgain(&optionsCallback_, installationOptionsIssues_);
}

bool InstallationWizardBase::ShowPreparingIssues(int mode) {
    WizardPage* page = GetPreparingIssuesPage();
    if (!installationOptionsIssues_->HasIssues() || !page || GetCurrentPage() == page) return false;
    const std::vector<EnterpriseInstaller::Issue> issues = installationOptionsIssues_->GetIssues();
    if (auto* notes = dynamic_cast<PagePreparingIssues*>(page)) {
        notes->SetButtonMode(mode);
        const std::shared_ptr<EnterpriseInstaller::ProductExpert> expert =
            logic_ ? logic_->GetProductExpert() : nullptr;
        notes->SetAlternateCaption(expert && expert->IsUpgrade());
        bool blocking = false;
        for (const EnterpriseInstaller::Issue& issue : issues)
            blocking = blocking || issue.severity == EnterpriseInstaller::kSeverityError;
        notes->EnableButtons(!blocking);
        notes->ShowBackButton(GetCurrentPage() != GetInfiniteProgressPage());
        const std::shared_ptr<Preset> preset = logic_ ? logic_->GetPreset() : nullptr;
        notes->ShowExtraButton(preset && preset->GetKind() != 1 && Windows::IsWow64());
        notes->ShowIssues(issues);
    }
    ShowPage(page);
    installationOptionsIssues_->Clear();
    return true;
}

void InstallationWizardBase::OnInstallationOptionsChecked() {
    if (ShowPreparingIssues(1)) return;
    if (InstSupp::HasSuspendedInstallation())
        RollbackSuspendedInstallation();
    else
        PrepareInstallationFiles();
}

void InstallationWizardBase::RollbackSuspendedInstallation() {
    ShowPage(GetProgressPage());
    SetInstalling(true);
    batches_->RollbackSuspendedInstallation(&rollbackCallback_, GetProgressCallback(),
                                            GetMessagesCallback(), GetCancelHandler());
}

void InstallationWizardBase::OnRollbackFinished() {
    SetInstalling(false);
    PrepareInstallationFiles();
}

void InstallationWizardBase::PrepareInstallationFiles() {
    ShowPage(GetProgressPage());
    SetInstalling(true);
    batches_->PrepareInstallationFiles(&prepareFilesCallback_, GetProgressCallback());
}

void InstallationWizardBase::InstallPrerequisites() {
    if (IsMstMode()) {
        SetCompletionOutcome(kGeneratedMstOutcome);
        batches_->GenerateMst(GetMsiCallback().get(), GetProgressCallback());
        return;
    }
    batches_->InstallPrerequisites(&prerequisitesCallback_, GetProgressCallback());
}

void InstallationWizardBase::Install() {
    batches_->Install(GetMsiCallback().get(), GetProgressCallback(), GetMessagesCallback(),
                      GetCancelHandler());
}

void InstallationWizardBase::AskRestartForPrerequisites() {
    InteractionDialogPtr dialog =
        CreateRestartDialog(Window(), Common::GetMessageText(kRestartRequiredTitle),
                            Common::GetMessageText(kRestartForPrerequisitesText));
    if (ShowModalDialog(*dialog) == kRestartCommand) {
        batches_->RebootToContinue(&rebootCallback_);
        return;
    }
    Close();
}

void InstallationWizardBase::ShowTrustVerificationFailedPage(const Common::Error& error) {
    PageTrustVerificationFailed* page = installationPages_.trustVerificationFailed;
    if (!page) return;
    page->SetError(error);
    ShowPage(page);
}

bool InstallationWizardBase::HandleCommand(int id, int code) {
    if (WizardWindow::HandleCommand(id, code)) return true;
    switch (id) {
        case kShowSettingsCommand:
            SwitchToInstallation();
            ShowInstallationSettings();
            return true;
        case kHighlightedSettingsCommand:
            SwitchToInstallation();
            OpenSettingsPages(false, true);
            return true;
        case kSelectComponentsCommand:
            SwitchToInstallation();
            SetCompletionOutcome(kNewInstallationOutcome);
            ShowPage(installationPages_.selectComponents);
            return true;
        case kSettingsDoneCommand:
            if (singlePage_)
                CheckInstallationOptionsAgain();
            else
                WizardWindow::HandleCommand(kBackCommand, code);
            return true;
        case kStartInstallationCommand:
            CheckInstallationOptionsAgain();
            return true;
        case kNotEnoughSpaceCommand:
        case kEnoughSpaceCommand: {
            const std::shared_ptr<EnterpriseInstaller::ProductExpert> expert =
                logic_ ? logic_->GetProductExpert() : nullptr;
            if (IsMstMode() || !expert || expert->IsNothingInstalled())
                WizardWindow::HandleCommand(kBackCommand, code);
            else
                OpenSettingsPages(true, true);
            return true;
        }
        case kCheckDiskSpaceCommand:
            ShowPage(installationPages_.checkDiskSpace);
            return true;
        case kInstallCommand:
            if (IsMstMode())
                ShowPage(installationPages_.generateMstPath);
            else
                CheckInstallationOptionsAgain();
            return true;
        default:
            return false;
    }
}

BOOL InstallationWizardBase::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam,
                                                  LPARAM lParam, LRESULT& result) {
    void (InstallationWizardBase::*step)() = nullptr;
    switch (message) {
        case kWmiServiceCheckedMessage:
            step = &InstallationWizardBase::Tune;
            break;
        case kMstSetUpMessage:
            step = &InstallationWizardBase::CheckWmiService;
            break;
        case kInstallationOptionsCheckedMessage:
            step = &InstallationWizardBase::OnInstallationOptionsChecked;
            break;
        case kRollbackFinishedMessage:
            step = &InstallationWizardBase::OnRollbackFinished;
            break;
        default:
            return WizardWindow::ProcessWindowMessage(window, message, wParam, lParam, result);
    }
    result = 0;
    try {
        (this->*step)();
    } catch (const Common::Error& error) {
        // A step that raises ends on the error page, as a failed batch does.
        const std::string text = error.ToUtf8String();
        Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
        ShowErrorPage(error);
    }
    return TRUE;
}

}  // namespace TolvInstaller
