#include "wizard/window/wizard_window.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "app/application.h"
#include "app/log_channels.h"
#include "app/logic_base.h"
#include "app/preset.h"
#include "app/system_utilities.h"
#include "core/language.h"
#include "core/location.h"
#include "core/messages.h"
#include "core/text.h"
#include "domain/installation_file_errors.h"
#include "domain/temporary_directory.h"
#include "flow/codes.h"
#include "flow/power.h"
#include "logging/logging.h"
#include "operations/branding.h"
#include "platform/win_utils.h"
#include "winsys/richedit.h"
#include "wizard/framework/control_events.h"
#include "wizard/framework/msi_dialogs.h"
#include "wizard/framework/page_elements.h"
#include "wizard/framework/retry_dialog.h"
#include "wizard/launch/unelevated.h"
#include "wizard/pages/links.h"
#include "wizard/registration/registration_info_dialog.h"
#include "wizard/widgets/images.h"

WI_SOURCE_FILE("wizard/window/wizard_window");

namespace TolvInstaller {
namespace {

// "Skip registration", the second button of the registration's retry dialog.
constexpr std::uint32_t kSkipRegistrationText = 4307;

int ScaleX(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleX(v);
}
int ScaleY(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleY(v);
}

void LogInformation(const std::string& text) {
    Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
}

// The wizard windows that hear of a language change. The language may be
// changed on any thread, so the set is kept under a lock; the observer is
// registered and removed outside it (registering calls it at once).
struct LanguageListeners {
    std::mutex lock;
    std::set<HWND> windows;  // guarded by lock
    bool observed = false;   // guarded by lock
    bool firstCall = true;   // guarded by lock
};

LanguageListeners& Listeners() {
    static LanguageListeners listeners;
    return listeners;
}

void NotifyLanguageChanged() {
    LanguageListeners& listeners = Listeners();
    std::lock_guard<std::mutex> guard(listeners.lock);
    if (listeners.firstCall) {
        listeners.firstCall = false;
        return;
    }
    for (HWND window : listeners.windows) PostMessageW(window, kLanguageChangedMessage, 0, 0);
}

void RegisterLanguageWindow(HWND window) {
    LanguageListeners& listeners = Listeners();
    bool observe = false;
    {
        std::lock_guard<std::mutex> guard(listeners.lock);
        listeners.windows.insert(window);
        observe = !listeners.observed;
        listeners.observed = true;
        // Registering calls the observer at once: that call is no change.
        if (observe) listeners.firstCall = true;
    }
    if (observe) Common::AddLanguageObserver(&NotifyLanguageChanged);
}

void UnregisterLanguageWindow(HWND window) {
    LanguageListeners& listeners = Listeners();
    bool remove = false;
    {
        std::lock_guard<std::mutex> guard(listeners.lock);
        listeners.windows.erase(window);
        remove = listeners.windows.empty() && listeners.observed;
        if (remove) listeners.observed = false;
    }
    if (remove) Common::RemoveLanguageObserver(&NotifyLanguageChanged);
}

HBRUSH WhiteBrush() {
    static HBRUSH brush = CreateSolidBrush(RGB(255, 255, 255));
    return brush;
}

// Replaces a page by a new one from the factory, keeping it on screen when
// the old one was.
void ReplacePage(WizardPage*& page, const WizardPageSet::Factory& factory,
                 WTLWidgets::Object* parent, WizardWindow& wizard, WizardPage* current,
                 WizardPage** shown) {
    const bool visible = page && (page == current || page->IsVisible());
    delete page;
    page = factory ? factory(parent, wizard) : nullptr;
    if (visible && page) *shown = page;
}

}  // namespace

void WizardPreparingCallback::OnSucceeded() {
    if (HWND window = wizard_.Window()) PostMessageW(window, message_, 0, 0);
}

void WizardPreparingCallback::OnCancelled() {
    wizard_.RecordFailure(Codes::kCancelled);
    wizard_.ShowMessageOnErrorPage(Common::GetMessageText(kPreparationCancelledText));
}

void WizardPreparingCallback::OnFailed(const Common::Error& error) {
    if (error.Find(kErrorCanceled) || error.Find(EnterpriseInstaller::kFileOperationCanceled)) {
        OnCancelled();
        return;
    }
    LogInformation(error.ToUtf8String());
    wizard_.ShowErrorPage(error);
}

void MsiOperationWizardCallback::OnSucceeded() {
    wizard_.SetInstalling(false);
    wizard_.ShowCompletedPage();
}

void MsiOperationWizardCallback::OnCancelled() {
    wizard_.SetInstalling(false);
    wizard_.ShowCancelledPage();
}

void MsiOperationWizardCallback::OnFailed(const Common::Error& error) {
    wizard_.SetInstalling(false);
    LogInformation(error.ToUtf8String());
    switch (error.GetCode()) {
        case Codes::kRebootRequired:
            wizard_.ShowCompletedPageExtended();
            break;
        case EnterpriseInstaller::kFileNotTrusted:
            wizard_.ShowTrustVerificationFailedPage(error);
            break;
        default:
            wizard_.ShowErrorPage(error);
            break;
    }
}

WizardWindow::WizardWindow(WizardPageSet pages) : pages_(std::move(pages)) {
    try {
        version_ = Common::Version::FromWString(GetInstallerVersion());
    } catch (const Common::Error& error) {
        LogInformation(error.ToUtf8String());
    }
    SetPreferredWidth(ScaleX(kWidth));
    SetPreferredHeight(ScaleY(kHeight));
    SetUpdatesLocked(true);
    const UINT messages[5] = {kOpensslDoneMessage, kBrandingDoneMessage, kInitializeDoneMessage,
                              kLaunchConditionsDoneMessage, kTuneDoneMessage};
    for (int i = 0; i < 5; ++i)
        preparing_[i] = std::make_unique<WizardPreparingCallback>(*this, messages[i]);
    msiCallback_ = std::make_shared<MsiOperationWizardCallback>(*this);
}

WizardWindow::~WizardWindow() {
    // The executor belongs to the derived wizard, gone by now: its batches
    // were stopped when the dialog ended (Close), or end with it.
    // The window is gone by now: the handle registered at the start is
    // the one removed.
    if (registeredWindow_) UnregisterLanguageWindow(registeredWindow_);
    if (overlay_ && !ownOverlayShown_) ::DestroyWindow(overlay_);
    // The animation thread asks the page's window for repaints: it ends
    // while the widget tree is whole.
    if (progressPage_ && pages_.stopProgress) pages_.stopProgress(*progressPage_);
}

unsigned WizardWindow::RunDialog() {
    // The pages' images are decoded while the first phases run (OpenSSL,
    // branding), not on the window's thread when the pages are built.
    WTLWidgets::ImageCache::Instance().PrefetchPngImages(kFirstImageId, kLastImageId);
    BaseDialogBase::DoModal(GetActiveWindow(), kWizardTemplate);
    return exitCode_;
}

unsigned WizardWindow::Run() {
    return RunDialog();
}

unsigned WizardWindow::RunWithError(const Common::Error& error) {
    startError_ = error;
    return RunDialog();
}

unsigned WizardWindow::RunWithMessage(const std::u16string& text) {
    startMessage_ = text;
    return RunDialog();
}

LRESULT WizardWindow::OnInitDialog(WPARAM wParam, LPARAM lParam) {
    BaseDialogBase::OnInitDialog(wParam, lParam);
    Realize();
    HWND window = Window();
    shade_.SetOwner(window);
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    width_ = ScaleX(kWidth);
    height_ = ScaleY(kHeight);
    const int x = (desktop.left + desktop.right - width_) / 2;
    const int y = (desktop.top + desktop.bottom - height_) / 2;
    SetWindowPos(window, nullptr, x, y, width_, height_, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWidth(width_);
    SetHeight(height_);
    Start();
    if (Window()) {
        SetWindowPos(window, nullptr, x, y, width_, height_, SWP_NOZORDER | SWP_NOACTIVATE);
        shade_.Update(false);
    }
    return 0;
}

void WizardWindow::OnActivate(WPARAM wParam, LPARAM lParam) {
    BaseDialogBase::OnActivate(wParam, lParam);
    shade_.Update(false);
}

void WizardWindow::Start() {
    HWND window = Window();
    if (const std::shared_ptr<LogicBase> logic = GetLogic()) logic->SetWindow(window);
    if (registeredWindow_ != window) {
        if (registeredWindow_) UnregisterLanguageWindow(registeredWindow_);
        registeredWindow_ = window;
        RegisterLanguageWindow(window);
    }
    if (startError_.Head()) {
        InteractionDialogPtr dialog = CreateMessageDialog(
            window, Common::GetMessageText(kFatalErrorTitle), startError_.ToString());
        RECT rect{};
        GetWindowRect(window, &rect);
        dialog->SetOwnerRect(rect);
        OnModalDialog(*dialog);
        dialog->DoModal(window);
        ShowWindow(window, SW_HIDE);
        EndDialog(0);
        return;
    }
    if (!startMessage_.empty()) {
        ShowMessageOnErrorPage(startMessage_);
        return;
    }
    try {
        InitializeOpenssl();
    } catch (const Common::Error& error) {
        preparing_[0]->OnFailed(error);
    }
}

std::u16string WizardWindow::MakeWindowTitle() const {
    const std::shared_ptr<LogicBase> logic = const_cast<WizardWindow*>(this)->GetLogic();
    std::u16string product;
    std::u16string setup;
    if (logic) {
        if (const std::shared_ptr<Branding> branding = logic->GetBranding())
            product = branding->GetProductName();
        if (const std::shared_ptr<Preset> preset = logic->GetPreset()) setup = preset->GetTitle();
    }
    return Common::TrimSpacesW(product + u" " + setup);
}

void WizardWindow::BuildInterface() {
    const std::shared_ptr<LogicBase> logic = GetLogic();
    const std::shared_ptr<Branding> branding = logic ? logic->GetBranding() : nullptr;
    if (branding) SetBrandingColors(branding->GetColors());
    titleArea_ = new TitleArea(this);
    titleArea_->ShowCorner();
    // The corner takes the window's width beside the page host.
    titleArea_->GetCornerHolder()->SetPreferredWidth(ScaleX(kWidth - kPageHostWidth));
    titleArea_->Show();
    pageHost_ = new WTLWidgets::ObjectVerticalPacker(titleArea_);
    pageHost_->SetWidth(ScaleX(kPageHostWidth));
    pageHost_->SetPreferredWidth(ScaleX(kPageHostWidth));
    pageHost_->SetPreferredHeight(ScaleY(kPageHostHeight));
    pageHost_->Show();
    Layout();
    if (HWND window = Window()) {
        const std::u16string title = MakeWindowTitle();
        SetWindowTextW(window, title.c_str());
    }
    CreatePages();
}

void WizardWindow::InitializeUi() {
    BuildInterface();
    if (HWND window = Window()) {
        ShowWindow(window, SW_SHOW);
        SwitchToThisWindow(window, TRUE);
    }
}

void WizardWindow::CreatePages() {
    if (!titleArea_ || !pageHost_) return;
    SetUpdatesLocked(true);
    // The page on screen, before the walker's clearing hides it: its
    // successor is shown again.
    WizardPage* current = walker_.GetCurrentPage();
    walker_.Clear();
    delete titleCorner_;
    titleCorner_ = nullptr;
    {
        const std::shared_ptr<LogicBase> logic = GetLogic();
        const std::shared_ptr<Branding> branding = logic ? logic->GetBranding() : nullptr;
        const std::shared_ptr<Preset> preset = logic ? logic->GetPreset() : nullptr;
        if (branding) {
            TitleCornerOptions options;
            options.setupTitle = preset ? preset->GetTitle() : std::u16string();
            options.localeCount = TitleCorner::CountAvailableLocales();
            titleCorner_ =
                new TitleCorner(titleArea_->GetCornerHolder(), *branding, options, &version_);
            titleCorner_->Show();
        }
    }
    WizardPage* shown = nullptr;
    ReplacePage(languagePage_, pages_.language, titleArea_, *this, current, &shown);
    if (languagePage_ && !shown) languagePage_->Hide();
    ReplacePage(infiniteProgressPage_, pages_.infiniteProgress, pageHost_, *this, current, &shown);
    ReplacePage(errorPage_, pages_.error, pageHost_, *this, current, &shown);
    ReplacePage(helpPage_, pages_.help, pageHost_, *this, current, &shown);
    ReplacePage(preparingIssuesPage_, pages_.preparingIssues, pageHost_, *this, current, &shown);
    ReplacePage(progressPage_, pages_.progress, pageHost_, *this, current, &shown);
    ReplacePage(completedPage_, pages_.completed, pageHost_, *this, current, &shown);
    for (WizardPage* page : {infiniteProgressPage_, errorPage_, helpPage_, preparingIssuesPage_,
                             progressPage_, completedPage_})
        if (page && page != shown) page->Hide();
    if (shown == languagePage_ && shown) {
        shown->Show();
        pageHost_->Hide();
    } else if (shown) {
        ShowPage(shown);
    }
    SetUpdatesLocked(false);
    Layout();
}

void WizardWindow::ShowPage(WizardPage* page) {
    if (!page) return;
    if (languagePage_ && languagePage_->IsVisible()) {
        languagePage_->Hide();
        if (pageHost_) pageHost_->Show();
    }
    // The error title belongs to the error page alone: any other page (a
    // retried step, the completion) brings the corner back.
    if (titleArea_ && page != errorPage_ && titleArea_->GetErrorTitle()->IsVisible())
        titleArea_->ShowCorner();
    if (auto* handler = dynamic_cast<ControlEventsHandler*>(page)) handler->OnControlsReset();
    walker_.Push(page);
    Invalidate();
}

void WizardWindow::ToggleLanguagePage() {
    if (!languagePage_ || !pageHost_) return;
    if (languagePage_->IsVisible()) {
        languagePage_->Hide();
        pageHost_->Show();
        return;
    }
    SetUpdatesLocked(true);
    languagePage_->Show();
    pageHost_->Hide();
    Layout();
    SetUpdatesLocked(false);
}

void WizardWindow::ResetNavigation() {
    auto* page = dynamic_cast<NavigationWizardPage*>(preparingIssuesPage_);
    if (page) {
        page->SetButtonCaption(kStartInstallationCommand, u"START INSTALLATION");
        page->EnableButton(kNextCommand, false);
        page->EnableButton(kStartInstallationCommand, false);
        page->SetButtonVisible(kBackCommand, false);
        const std::shared_ptr<LogicBase> logic = GetLogic();
        const std::shared_ptr<Preset> preset = logic ? logic->GetPreset() : nullptr;
        page->SetButtonVisible(kGenerateMstCommand,
                               preset && preset->GetKind() != 1 && Windows::IsWow64());
    }
    ShowPage(preparingIssuesPage_);
    if (titleCorner_) titleCorner_->ShowOptionalControl();
}

void WizardWindow::ShowCompletedPageAlternate() {
    if (completedPage_ && pages_.showRegistrationFailed)
        pages_.showRegistrationFailed(*completedPage_);
    ShowCompletedPage();
}

void WizardWindow::ShowCompletedPageExtended() {
    if (completedPage_ && pages_.setRestartMode) pages_.setRestartMode(*completedPage_);
    ShowCompletedPage();
}

void WizardWindow::ShowMessageOnErrorPage(const std::u16string& text) {
    // Before the interface exists (a start message, a failed first phase)
    // the text would have no page and the hidden modal window would never
    // end: the interface is built first.
    if (!titleArea_ && Window()) BuildInterface();
    if (!titleArea_) return;
    titleArea_->ShowErrorTitle();
    if (errorPage_ && pages_.setErrorText) pages_.setErrorText(*errorPage_, text);
    ShowPage(errorPage_);
    if (HWND window = Window()) ShowWindow(window, SW_SHOW);
}

void WizardWindow::ShowErrorPage(const Common::Error& error) {
    RecordFailure(error.GetCode());
    ShowMessageOnErrorPage(error.GetText());
}

void WizardWindow::ShowCancelledPage() {
    RecordFailure(Codes::kCancelled);
    ShowMessageOnErrorPage(GetCancelledText());
}

void WizardWindow::RecordFailure(std::uint32_t code) {
    if (exitCode_ == 0) exitCode_ = code;
}

void WizardWindow::ShowHelpPage(const std::shared_ptr<OptionsProcessor>& options) {
    if (!titleArea_ && Window()) BuildInterface();
    if (helpPage_ && pages_.setHelp) pages_.setHelp(*helpPage_, options);
    ShowPage(helpPage_);
    if (titleCorner_) titleCorner_->ShowOptionalControl();
    if (HWND window = Window()) ShowWindow(window, SW_SHOW);
}

void WizardWindow::EnableCancel(bool show) {
    if (progressPage_ && pages_.setCancelAvailable) pages_.setCancelAvailable(*progressPage_, show);
}

void WizardWindow::OnTimer(UINT_PTR) {
    OnAnimationTimer();
}

LRESULT WizardWindow::OnDialogRequest(WPARAM wParam) {
    auto* request = reinterpret_cast<DialogRequest*>(wParam);
    if (!request || !request->factory) return 0;
    // The built dialog runs as every modal dialog of the window does: over
    // the overlay, seen by the derived wizard first.
    auto factory = std::move(request->factory);
    request->factory = [this, &factory](HWND owner) {
        InteractionDialogPtr dialog = factory(owner);
        if (dialog) BeforeModalRun(*dialog);
        return dialog;
    };
    const LRESULT result = RunDialogRequest(Window(), wParam);
    AfterModalRun();
    return result;
}

LRESULT WizardWindow::OnLogicDialogRequest(WPARAM wParam) {
    auto* request = reinterpret_cast<RetryDialogRequest*>(wParam);
    if (!request || !request->factory) return 0;
    auto factory = std::move(request->factory);
    request->factory = [this, &factory](std::shared_ptr<LogicBase> logic) {
        RetryConnectionDialogPtr dialog = factory(std::move(logic));
        if (dialog) BeforeModalRun(*dialog);
        return dialog;
    };
    const LRESULT result = RunRetryDialogRequest(Window(), wParam, GetLogic());
    AfterModalRun();
    return result;
}

void WizardWindow::BlockShutdown() {
    const std::shared_ptr<LogicBase> logic = GetLogic();
    const std::shared_ptr<PowerManagement> power = logic ? logic->GetPowerManagement() : nullptr;
    PublishShutdownBlock(Window(), power.get());
}

BOOL WizardWindow::OnQueryEndSession(LPARAM lParam) {
    const std::shared_ptr<LogicBase> logic = GetLogic();
    const std::shared_ptr<PowerManagement> power = logic ? logic->GetPowerManagement() : nullptr;
    return AnswerQueryEndSession(power.get(),
                                 (static_cast<ULONG_PTR>(lParam) & ENDSESSION_CRITICAL) != 0);
}

void WizardWindow::HideOverlay() {
    if (ownOverlayShown_) {
        ownOverlay_.Show(Window(), this, false);
        ownOverlayShown_ = false;
    } else if (overlay_) {
        ::DestroyWindow(overlay_);
    }
    overlay_ = nullptr;
}

RECT WizardWindow::PrepareModalRun() {
    HWND window = Window();
    HideOverlay();
    if (window && minimized_) {
        ShowWindow(window, SW_RESTORE);
        minimized_ = false;
    }
    if (window && pages_.showOverlay) {
        overlay_ = pages_.showOverlay(window);
    } else if (window) {
        ownOverlay_.Show(window, this, true);
        overlay_ = ownOverlay_.GetWindow();
        ownOverlayShown_ = overlay_ != nullptr;
    }
    RECT rect{};
    if (window) GetWindowRect(window, &rect);
    return rect;
}

void WizardWindow::BeforeModalRun(BaseDialogBase& dialog) {
    dialog.SetOwnerRect(PrepareModalRun());
    OnModalDialog(dialog);
}

INT_PTR WizardWindow::ShowRegistrationInfoDialog(
    const std::function<INT_PTR(HWND parent, const RECT& area)>& run) {
    const RECT area = PrepareModalRun();
    INT_PTR result = 0;
    try {
        result = run(overlay_ ? overlay_ : Window(), area);
    } catch (...) {
        AfterModalRun();
        throw;
    }
    AfterModalRun();
    return result;
}

void WizardWindow::AfterModalRun() {
    HideOverlay();
    RequestRepaint();
}

INT_PTR WizardWindow::ShowModalDialog(BaseDialogBase& dialog) {
    BeforeModalRun(dialog);
    const INT_PTR result = dialog.DoModal(overlay_ ? overlay_ : Window(), kWidgetDialogTemplate);
    AfterModalRun();
    return result;
}

void WizardWindow::ShowModalDialog(const InteractionDialogPtr& dialog) {
    if (dialog) ShowModalDialog(static_cast<BaseDialogBase&>(*dialog));
}

void WizardWindow::ExecuteUnelevated(const std::u16string& target) {
    ::TolvInstaller::ExecuteUnelevated(target);
}

int WizardWindow::ShowRetryDialog(const std::u16string& title, const std::u16string& text) {
    RetryConnectionDialog dialog(nullptr, title, text,
                                 Common::GetMessageText(kSkipRegistrationText), GetLogic());
    return static_cast<int>(ShowModalDialog(dialog));
}

void WizardWindow::ShowMessageDialog(const std::u16string& title, const std::u16string& text) {
    ShowModalDialog(CreateMessageDialog(Window(), title, text));
}

void WizardWindow::ShowRegistrationInfo(RegistrationInfoDialog& dialog) {
    ShowRegistrationInfoDialog([&dialog](HWND parent, const RECT& area) {
        dialog.SetOwnerRect(area);
        return dialog.DoModal(parent);
    });
}

void WizardWindow::ShowErrorPage(const std::u16string& title, const std::u16string& text) {
    ShowMessageOnErrorPage(title.empty() ? text : title + u"\n\n" + text);
}

void WizardWindow::OpenUnelevated(const std::u16string& url) {
    if (!IsPlainWebAddress(url)) {
        LogInformation("The address '" + Core::TryConvertToUtf8(url) +
                       "' is not a plain web address; not opened");
        return;
    }
    try {
        ExecuteUnelevated(url);
    } catch (const Common::Error& error) {
        LogInformation(error.ToUtf8String());
    }
}

void WizardWindow::StopBatch() {
    serviceCall_.Stop();
    if (executor_) executor_->Stop();
}

void WizardWindow::RunOffWindowThread(std::string name, std::function<void()> call,
                                      std::function<void()> then, bool showBusy) {
    if (showBusy && infiniteProgressPage_) ShowPage(infiniteProgressPage_);
    serviceCall_.Start(std::move(name), std::move(call), std::move(then));
}

void WizardWindow::Close() {
    // The batch's callbacks refer to this window: none may run after it.
    StopBatch();
    installing_ = false;
    if (HWND window = Window()) ShowWindow(window, SW_HIDE);
    EndDialog(0);
}

void WizardWindow::OnClose() {
    HWND window = Window();
    const std::u16string title = Common::GetMessageText(kConfirmationTitle);
    if (installing_) {
        InteractionDialogPtr dialog = CreateYesNoDialog(window, title, GetCancelConfirmationText());
        if (executor_) executor_->Suspend();
        const INT_PTR answer = ShowModalDialog(*dialog);
        if (executor_) executor_->Resume();
        if (answer == 13 && executor_) executor_->Cancel();
        return;
    }
    WizardPage* page = walker_.GetCurrentPage();
    if (!page || !page->ConfirmsClose()) {
        Close();
        return;
    }
    InteractionDialogPtr dialog = CreateQuitDialog(window, title, page->GetCloseConfirmationText());
    if (ShowModalDialog(*dialog) == 170) Close();
}

bool WizardWindow::HandleCommand(int id, int) {
    switch (id) {
        case kDragCommand:
            shade_.Update(true);
            if (overlay_ && IsWindowVisible(overlay_)) SetForegroundWindow(overlay_);
            if (HWND window = Window()) PostMessageW(window, WM_SYSCOMMAND, 0xF012, 0);
            return true;
        case kCloseCommand:
        case kOtherCloseCommand:
            OnClose();
            return true;
        case kMinimizeCommand:
            if (HWND window = Window()) {
                ShowWindow(window, SW_MINIMIZE);
                minimized_ = true;
            }
            return true;
        case kBackCommand:
            if (languagePage_ && languagePage_->IsVisible())
                ToggleLanguagePage();
            else
                walker_.GoBack(1);
            Invalidate();
            return true;
        case kLanguageLinkCommand:
        case kDoneCommand:
            ToggleLanguagePage();
            return true;
        case kNextCommand:
            OnTuneDone();
            return true;
        case kLogsCommand:
            OpenLogsFolder();
            return true;
        case kHelpLinkCommand:
            OpenHelp();
            return true;
        default:
            return false;
    }
}

void WizardWindow::OpenHelp() {
    try {
        const std::shared_ptr<LogicBase> logic = GetLogic();
        const std::shared_ptr<Branding> branding = logic ? logic->GetBranding() : nullptr;
        if (!branding) return;
        const std::u16string url = branding->GetHelpUrl(u"33504");
        // Only a web address is opened: the shell would run anything else.
        std::u16string scheme = url.substr(0, url.find(u':'));
        for (char16_t& c : scheme)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (url.find(u':') == std::u16string::npos || (scheme != u"http" && scheme != u"https")) {
            LogInformation("The help address '" + Core::TryConvertToUtf8(url) +
                           "' is not a web address; not opened");
            return;
        }
        ExecuteUnelevated(url);
    } catch (const Common::Error& error) {
        LogInformation(error.ToUtf8String());
    }
}

namespace {

bool EndsWithNoCase(const std::u16string& text, const std::u16string& tail) {
    if (text.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char16_t c = text[text.size() - tail.size() + i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != tail[i]) return false;
    }
    return true;
}

Common::Error CopyError(const char16_t* text, const std::u16string& name) {
    std::u16string message = text;
    if (!name.empty()) message += u": " + name;
    return Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("TolvInstaller::CopyFolderContent", __LINE__), 0x00627579, message);
}

}  // namespace

void CopyMaskedLogs(const std::u16string& source, const std::u16string& target) {
    const std::u16string from = JoinPath(source, u"");
    const std::u16string to = JoinPath(target, u"");
    if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw CopyError(u"sourceDir access failed", {});
    if (GetFileAttributesW(to.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw CopyError(u"targetDir access failed", {});
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((from + u"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::u16string name = entry.cFileName;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        // The Windows Installer logs are written by the installer service,
        // not by this program's logger, and may hold property values in
        // the clear: they are not handed out.
        if (EndsWithNoCase(name, u".msi.log") || EndsWithNoCase(name, u".msp.log")) continue;
        if (!CopyFileW((from + name).c_str(), (to + name).c_str(), FALSE)) {
            FindClose(find);
            throw CopyError(u"file access failed", name);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

void WizardWindow::OpenLogsFolder() {
    FileChannelHolder holder;
    try {
        TakeFileChannelConfig(&holder);
        if (!logsCopy_) logsCopy_ = std::make_shared<EnterpriseInstaller::TemporaryDirectory>(true);
        CopyMaskedLogs(GetLogDirectory(), logsCopy_->GetPath());
        ExecuteUnelevated(logsCopy_->GetPath());
    } catch (const Common::Error& error) {
        RestoreFileChannel(holder);
        LogInformation(error.ToUtf8String());
        return;
    }
    RestoreFileChannel(holder);
}

void WizardWindow::OnLanguageChanged() {
    BaseDialogBase::OnLanguageChanged();
    if (!titleArea_) return;
    CreatePages();
    CheckLaunchConditions();
}

BOOL WizardWindow::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        LRESULT& result) {
    result = 0;
    try {
        switch (message) {
            case WM_INITDIALOG:
                result = OnInitDialog(wParam, lParam);
                return TRUE;
            case WM_ACTIVATE:
                if (LOWORD(wParam) == WA_ACTIVE) {
                    shade_.Update(true);
                    if (overlay_ && IsWindowVisible(overlay_)) SetForegroundWindow(overlay_);
                }
                return TRUE;
            case WM_SETFOCUS:
                return TRUE;
            case WM_QUERYENDSESSION:
                result = OnQueryEndSession(lParam);
                return TRUE;
            case WM_ENDSESSION:
                // The session ends (a log-off, or the display that showed
                // the wizard went away): the wizard closes, and the run ends
                // with the code it has come to.
                if (wParam) {
                    LogInformation("The session ends: the wizard closes.");
                    Close();
                }
                return TRUE;
            case WM_SHOWWINDOW:
                OnActivate(wParam, lParam);
                return TRUE;
            case WM_WINDOWPOSCHANGED:
                if (firstShow_ && IsWindowVisible(window)) {
                    firstShow_ = false;
                    ShowWindow(window, SW_HIDE);
                }
                shade_.Update(false);
                return TRUE;
            case WM_CLOSE:
                Close();
                return TRUE;
            case WM_NCDESTROY:
                // A closed window hears of no more language changes.
                if (registeredWindow_) UnregisterLanguageWindow(registeredWindow_);
                registeredWindow_ = nullptr;
                break;
            case WM_COMMAND: {
                const int code = HIWORD(wParam);
                if (code == EN_CHANGE || code == EN_SETFOCUS || code == EN_KILLFOCUS) {
                    auto* handler = dynamic_cast<ControlEventsHandler*>(GetCurrentPage());
                    if (!handler) return TRUE;
                    const int id = LOWORD(wParam);
                    if (code == EN_CHANGE)
                        handler->OnEditChange(id);
                    else if (code == EN_SETFOCUS)
                        handler->OnEditSetFocus(id);
                    else
                        handler->OnEditKillFocus(id);
                    return TRUE;
                }
                break;
            }
            case WM_NOTIFY:
                // Scrolling (0x114 horizontal, WM_VSCROLL) and resizing of a
                // rich-edit control repaint the tree; the notification still
                // goes on to the control.
                if (lParam) {
                    const auto* notify = reinterpret_cast<const ENLINK*>(lParam);
                    const UINT code = notify->nmhdr.code;
                    if ((code == 0x700 && (notify->msg == 0x0114u || notify->msg == WM_VSCROLL)) ||
                        code == 0x400 || code == 0x601 || code == 0x602)
                        Invalidate();
                }
                break;
            case WM_TIMER:
                OnTimer(wParam);
                return TRUE;
            case WM_CTLCOLOREDIT:
                if (auto* handler = dynamic_cast<ControlEventsHandler*>(GetCurrentPage())) {
                    handler->OnEditCtlColor(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)),
                                            reinterpret_cast<HDC>(wParam));
                    result = reinterpret_cast<LRESULT>(WhiteBrush());
                    return TRUE;
                }
                break;
            case kOpensslDoneMessage:
                OnOpensslDone();
                return TRUE;
            case kBrandingDoneMessage:
                InitializeUi();
                return TRUE;
            case kInitializeDoneMessage:
                OnInitializeDone();
                return TRUE;
            case kLaunchConditionsDoneMessage:
                OnLaunchConditionsDone();
                return TRUE;
            case kTuneDoneMessage:
                OnTuneDone();
                return TRUE;
            case kRunDialogMessage:
                result = OnDialogRequest(wParam);
                return TRUE;
            case kLogicDialogMessage:
                result = OnLogicDialogRequest(wParam);
                return TRUE;
            case kShutdownBlockMessage:
                BlockShutdown();
                return TRUE;
            default:
                break;
        }
    } catch (const Common::Error& error) {
        // A step that raises ends on the error page, as a failed batch does.
        LogInformation(error.ToUtf8String());
        ShowErrorPage(error);
        return TRUE;
    }
    return BaseDialogBase::ProcessWindowMessage(window, message, wParam, lParam, result);
}

}  // namespace TolvInstaller
