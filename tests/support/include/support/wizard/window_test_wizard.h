// A small wizard over the window for the tests: its phases run operation
// launchers over recording operations, its pages are navigation pages with
// one label, and its modal dialogs are answered by a script of command ids
// (clicked on the running dialog from a message posted just before it runs).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/logic_base.h"
#include "app/preset.h"
#include "core/error.h"
#include "core/location.h"
#include "core/sync.h"
#include "flow/launcher.h"
#include "flow/power.h"
#include "support/wizard/image_bounds.h"
#include "support/wizard/interaction_test_host.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "wizard/branding.h"
#include "wizard/framework/retry_dialog.h"
#include "wizard/widgets/images.h"
#include "wizard/window/wizard_window.h"

namespace window_test {

using namespace TolvInstaller;

// The batch's cancel error (the test file makes it).
Common::Error CancelledError();

// What happened, in order, across threads.
class Journal {
public:
    void Add(const std::string& entry) {
        std::lock_guard<std::mutex> guard(lock_);
        entries_.push_back(entry);
    }
    std::vector<std::string> Entries() const {
        std::lock_guard<std::mutex> guard(lock_);
        return entries_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> entries_;
};

// Records its run; fails with `failure` when set; with `waitForCancel`
// runs until cancelled (then the batch reports a cancel).
class RecordingOperation : public EnterpriseInstaller::Operation {
public:
    RecordingOperation(Journal& journal, std::string name) : journal_(journal), name_(name) {}
    std::string GetName() const override { return name_; }
    void Execute(EnterpriseInstaller::OperationHandler&) override {
        journal_.Add("run " + name_);
        if (waitForCancel) {
            running.store(true);
            cancel_.Wait();
            journal_.Add("cancelled " + name_);
            finished.store(true);
            throw CancelledError();
        }
        if (failure) throw failure;
    }
    void Cancel() override { cancel_.Set(); }

    Common::Error failure;
    bool waitForCancel = false;
    std::atomic<bool> running{false};
    std::atomic<bool> finished{false};

private:
    Journal& journal_;
    std::string name_;
    Common::Event cancel_{true, false};
};

class TestPreset : public ZarurOroZorInstallerPreset {
public:
    std::u16string GetTitle() const override { return title; }
    std::u16string title = u"Setup";
};

class TestBranding : public NeutralBranding {
public:
    std::u16string GetProductName() override { return productName; }
    std::u16string GetHelpUrl(const std::u16string& article) override { return helpUrl + article; }
    std::u16string productName = u"Agent";
    std::u16string helpUrl = u"https://kb.example/";
};

class TestPage : public NavigationWizardPage {
public:
    TestPage(WTLWidgets::Object* parent, const std::u16string& title, bool confirmsClose)
        : NavigationWizardPage(parent), confirmsClose_(confirmsClose) {
        ++made;
        CreateHeader(title);
        text_ = new WTLWidgets::Label(GetContentArea(), title);
        text_->Show();
        AddButton(kBackCommand, u"BACK", kDeclineStyle);
        AddButton(kNextCommand, u"NEXT", kConfirmStyle);
        AddButton(kStartInstallationCommand, u"INSTALL", kConfirmStyle);
        CreateFooter();
    }
    bool ConfirmsClose() const override { return confirmsClose_; }
    void SetPageText(const std::u16string& text) {
        shownText = text;
        text_->SetText(text);
    }
    std::u16string shownText;
    // Pages made so far in the process.
    static inline int made = 0;

private:
    bool confirmsClose_;
    WTLWidgets::Label* text_ = nullptr;
};

inline WizardPageSet::Factory PageNamed(const std::u16string& title, bool confirmsClose) {
    return [title, confirmsClose](WTLWidgets::Object* parent, WizardWindow&) -> WizardPage* {
        auto* page = new TestPage(parent, title, confirmsClose);
        page->Hide();
        return page;
    };
}

inline WizardPageSet TestPages() {
    WizardPageSet pages;
    pages.language = PageNamed(u"Language", true);
    pages.infiniteProgress = PageNamed(u"Preparing", false);
    pages.error = PageNamed(u"Error", false);
    pages.help = PageNamed(u"Help", false);
    pages.preparingIssues = PageNamed(u"Preparing issues", true);
    pages.progress = PageNamed(u"Progress", true);
    pages.completed = PageNamed(u"Completed", false);
    pages.setHelp = [](WizardPage& page, const std::shared_ptr<OptionsProcessor>&) {
        static_cast<TestPage&>(page).SetPageText(u"help");
    };
    pages.setErrorText = [](WizardPage& page, const std::u16string& text) {
        static_cast<TestPage&>(page).SetPageText(text);
    };
    return pages;
}

constexpr UINT kPressMessage = WM_APP + 7;

class TestWizard : public WizardWindow {
public:
    explicit TestWizard(Journal& journal, WizardPageSet pages = TestPages())
        : WizardWindow(std::move(pages)), journal_(journal) {
        logic_ = std::make_shared<LogicBase>();
        preset = std::make_shared<TestPreset>();
        branding = std::make_shared<TestBranding>();
        logic_->SetPreset(preset);
        logic_->SetBranding(branding);
    }
    ~TestWizard() override { SetExecutor(nullptr); }

    std::u16string GetCancelledText() override { return u"The installation was cancelled."; }
    std::u16string GetCancelConfirmationText() override { return u"Cancel the installation?"; }
    std::shared_ptr<LogicBase> GetLogic() override { return logic_; }
    void InitializeOpenssl() override { Launch(0, "openssl"); }
    void InitializeBranding() override { Launch(1, "branding"); }
    void InitializeUi() override {
        journal_.Add("ui");
        WizardWindow::InitializeUi();
        CheckLaunchConditions();
    }
    void CheckLaunchConditions() override { Launch(3, "launch conditions"); }
    void StartScenario() override {}
    void OnLaunchConditionsDone() override {
        journal_.Add("launch conditions done");
        ResetNavigation();
        Step("issues");
    }
    void OnTuneDone() override {
        journal_.Add("tune done");
        // The installation: runs until it is cancelled.
        installation = std::make_shared<RecordingOperation>(journal_, "install");
        installation->waitForCancel = true;
        install_ = std::make_unique<OperationLauncher>(GetMsiCallback().get());
        install_->Add(installation);
        installExecutor_ = std::make_unique<LauncherOperationHandler>(*install_);
        SetExecutor(installExecutor_.get());
        SetInstalling(true);
        ShowPage(GetProgressPage());
        install_->Start();
        Step("installing");
    }
    // The error page's display is seen once the window has done with it.
    void ShowPage(WizardPage* page) override {
        WizardWindow::ShowPage(page);
        if (page && page == GetErrorPage()) {
            scriptPoint = "show Error";
            PostMessageW(Window(), kPressMessage + 1, 0, 0);
        }
    }
    void ShowCompletedPage() override {
        journal_.Add("completed");
        WizardWindow::ShowCompletedPage();
    }

    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override {
        if (message == kPressMessage) {
            Press(reinterpret_cast<InteractionDialog*>(lParam));
            return TRUE;
        }
        if (message == kPressMessage + 2) {
            SendMessageW(reinterpret_cast<BaseDialogBase*>(lParam)->Window(), WM_CLOSE, 0, 0);
            return TRUE;
        }
        if (message == kPressMessage + 3) {
            retryScript(*reinterpret_cast<RetryConnectionDialog*>(lParam));
            return TRUE;
        }
        if (message == kPressMessage + 1) {
            Step(scriptPoint);
            return TRUE;
        }
        return WizardWindow::ProcessWindowMessage(window, message, wParam, lParam, result);
    }

    // The failure of a phase's only operation, by its name.
    void FailPhase(const std::string& name, Common::Error error) { failures_[name] = error; }
    // Called at the named points ("issues", "installing", "error").
    std::function<void(const std::string& point)> onStep;
    // The answers to the next dialogs, by command id (0 closes).
    std::deque<int> answers;
    struct Asked {
        std::u16string title;
        std::u16string text;
    };
    std::vector<Asked> asked;
    std::shared_ptr<RecordingOperation> installation;
    std::shared_ptr<TestPreset> preset;
    std::shared_ptr<TestBranding> branding;
    std::string scriptPoint;
    // Acts on a retry-connection dialog once it is up.
    std::function<void(RetryConnectionDialog&)> retryScript;
    std::unique_ptr<OperationLauncher> phase_;

    // Runs the dialog over the window as the close request does, pressing
    // the next scripted answer once it is up.
    void OnModalDialog(BaseDialogBase& dialog) override {
        if (auto* interaction = dynamic_cast<InteractionDialog*>(&dialog)) {
            Answer(*interaction);
        } else if (auto* retry = dynamic_cast<RetryConnectionDialog*>(&dialog);
                   retry && retryScript) {
            asked.push_back({retry->GetTitle(), retry->GetQuestion()});
            PostMessageW(Window(), kPressMessage + 3, 0, reinterpret_cast<LPARAM>(retry));
        } else {
            // Another kind of dialog: seen, then closed.
            asked.push_back({u"other", u""});
            PostMessageW(Window(), kPressMessage + 2, 0, reinterpret_cast<LPARAM>(&dialog));
        }
    }
    void Answer(InteractionDialog& dialog) {
        asked.push_back({dialog.GetTitle(), dialog.GetBodyText()});
        PostMessageW(Window(), kPressMessage, 0, reinterpret_cast<LPARAM>(&dialog));
    }
    void SetExitCodeForTest(unsigned code) { SetExitCode(code); }

    void Step(const std::string& point) {
        if (onStep) onStep(point);
    }

private:
    void Launch(int step, const std::string& name) {
        journal_.Add("start " + name);
        auto operation = std::make_shared<RecordingOperation>(journal_, name);
        if (failures_.count(name)) operation->failure = failures_[name];
        phase_ = std::make_unique<OperationLauncher>(&GetPreparingCallback(step));
        phase_->Add(operation);
        phaseExecutor_ = std::make_unique<LauncherOperationHandler>(*phase_);
        SetExecutor(phaseExecutor_.get());
        phase_->Start();
    }
    void Press(InteractionDialog* dialog) {
        const int id = answers.empty() ? 0 : answers.front();
        if (!answers.empty()) answers.pop_front();
        if (id == 0) {
            SendMessageW(dialog->Window(), WM_CLOSE, 0, 0);
            return;
        }
        for (WTLWidgets::ColorButton* button : dialog->GetButtons()) {
            if (button->GetCommandId() != id) continue;
            interaction_test::ClickWidget(*dialog, button);
            return;
        }
        ADD_FAILURE() << "no button " << id;
        SendMessageW(dialog->Window(), WM_CLOSE, 0, 0);
    }

    Journal& journal_;
    std::shared_ptr<LogicBase> logic_;
    std::map<std::string, Common::Error> failures_;
    std::unique_ptr<LauncherOperationHandler> phaseExecutor_;
    std::unique_ptr<OperationLauncher> install_;
    std::unique_ptr<LauncherOperationHandler> installExecutor_;
};

// Writes the window, its pending relayouts done and painted, to
// snapshots/<area>/<dpi>/<name>.png in the build folder.
inline void SnapshotWindowIn(HWND window, const std::string& area, const std::string& name) {
    MSG msg;
    while (PeekMessageW(&msg, window, kRelayoutMessage, kRelayoutMessage, PM_REMOVE))
        DispatchMessageW(&msg);
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    const std::string dir =
        "snapshots/" + area + "/" + std::to_string(WTLWidgets::DpiScaler::Instance().GetDpiX());
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(winsys::testing::SaveWindowPng(window, dir + "/" + name + ".png"));
}

// The wizard's window in snapshots/wizard/<dpi>/<page>.png.
inline void Snapshot(WizardWindow& wizard, const std::string& page) {
    SnapshotWindowIn(wizard.Window(), "wizard", page);
    image_bounds::ExpectImagesInBounds(wizard, page);
}

}  // namespace window_test
