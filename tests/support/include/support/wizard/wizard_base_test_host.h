// A small edition wizard over the installation flow for the tests: the
// common pages of the program, stand-in start and settings pages, and
// batches that run scripted operations on the launcher's worker (issues to
// report, a failure, a hold until the test lets go). Modal dialogs are
// answered by a script of command ids; each shown page is reported to the
// test from a message posted after it is on screen.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/sync.h"
#include "domain/experts.h"
#include "operations/install_phase.h"
#include "support/app/app_test_util.h"
#include "support/operations/apply_test_util.h"
#include "support/wizard/image_bounds.h"
#include "support/wizard/window_test_wizard.h"
#include "wizard/framework/user_interaction_retry.h"
#include "wizard/framework/wmi_dialog.h"
#include "wizard/installation/wizard_base.h"
#include "wizard/settings/installation_settings_page.h"
#include "wizard/window/common_pages.h"

namespace wizard_base_test {

using namespace TolvInstaller;
using window_test::Journal;
using window_test::TestPage;

// What one batch's operation does on the worker, in this order.
struct BatchScript {
    std::vector<EnterpriseInstaller::Issue> issues;
    // Set by the test: the operation waits for it (and for a cancel).
    Common::Event* hold = nullptr;
    Common::Error failure;
};

class ScriptedOperation : public EnterpriseInstaller::Operation {
public:
    ScriptedOperation(std::string name, BatchScript script, std::shared_ptr<IssueConsumer> consumer)
        : name_(std::move(name)), script_(std::move(script)), consumer_(std::move(consumer)) {}
    std::string GetName() const override { return name_; }
    void Execute(EnterpriseInstaller::OperationHandler&) override {
        if (consumer_)
            for (const EnterpriseInstaller::Issue& issue : script_.issues)
                consumer_->Consume(issue);
        if (script_.hold) {
            const HANDLE events[] = {script_.hold->GetHandle(), cancel_.GetHandle()};
            if (Common::WaitForAnyEvent(events, 2) != 0) throw window_test::CancelledError();
        }
        if (script_.failure) throw script_.failure;
    }
    void Cancel() override { cancel_.Set(); }

private:
    std::string name_;
    BatchScript script_;
    std::shared_ptr<IssueConsumer> consumer_;
    Common::Event cancel_{true, false};
};

// Each batch: its name in the journal, then a launcher over one scripted
// operation (or, for the restart, the real operation when a logic is set).
class ScriptedBatches : public InstallationBatches {
public:
    explicit ScriptedBatches(Journal& journal) : journal_(journal) {}
    ~ScriptedBatches() override { launcher_.reset(); }

    void Suspend() override {
        if (launcher_) launcher_->Suspend();
    }
    void Resume() override {
        if (launcher_) launcher_->Resume();
    }
    void Cancel() override {
        if (launcher_) launcher_->Cancel();
    }
    void Stop() override {
        if (launcher_) launcher_->Stop();
    }

    void InitializeOpenssl(OperationCallback* callback) override {
        Start("InitializeOpenssl", callback);
    }
    void InitializeBranding(OperationCallback* callback) override {
        Start("InitializeBranding", callback);
    }
    void CheckLaunchConditions(OperationCallback* callback,
                               EnterpriseInstaller::ProgressCallback* progress,
                               std::shared_ptr<IssueConsumer> consumer) override {
        EXPECT_NE(progress, nullptr);
        Start("CheckLaunchConditions", callback, std::move(consumer));
    }
    void Initialize(OperationCallback* callback,
                    std::shared_ptr<EnterpriseInstaller::QueryRetry> retry,
                    std::shared_ptr<IssueConsumer> consumer) override {
        initializeRetry = retry;
        Start("Initialize", callback, std::move(consumer));
    }
    void CheckWmiService(OperationCallback* callback,
                         std::shared_ptr<EnterpriseInstaller::QueryRetry> retry) override {
        wmiRetry = retry;
        Start("CheckWmiService", callback);
    }
    void Tune(OperationCallback* callback, std::shared_ptr<IssueConsumer> consumer) override {
        Start("Tune", callback, std::move(consumer));
    }
    void CheckInstallationOptionsAgain(OperationCallback* callback,
                                       std::shared_ptr<IssueConsumer> consumer) override {
        Start("CheckInstallationOptionsAgain", callback, std::move(consumer));
    }
    void RollbackSuspendedInstallation(
        OperationCallback* callback, EnterpriseInstaller::ProgressCallback*,
        std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
        std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler) override {
        EXPECT_TRUE(messages && cancelHandler);
        Start("RollbackSuspendedInstallation", callback);
    }
    void PrepareInstallationFiles(OperationCallback* callback,
                                  EnterpriseInstaller::ProgressCallback*) override {
        Start("PrepareInstallationFiles", callback);
    }
    void InstallPrerequisites(OperationCallback* callback,
                              EnterpriseInstaller::ProgressCallback*) override {
        Start("InstallPrerequisites", callback);
    }
    void Install(OperationCallback* callback, EnterpriseInstaller::ProgressCallback*,
                 std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
                 std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler) override {
        EXPECT_TRUE(messages && cancelHandler);
        Start("Install", callback);
    }
    void SetUpMst(OperationCallback* callback) override { Start("SetUpMst", callback); }
    void GenerateMst(OperationCallback* callback, EnterpriseInstaller::ProgressCallback*) override {
        Start("GenerateMst", callback);
    }
    void RebootToContinue(OperationCallback* callback) override {
        if (!rebootLogic) {
            Start("RebootToContinue", callback);
            return;
        }
        journal_.Add("RebootToContinue");
        Launch(callback, std::make_shared<RebootToContinueOperation>(rebootLogic));
    }

    // Read when a batch starts; set before the run.
    std::map<std::string, BatchScript> scripts;
    std::shared_ptr<InstallerLogicBase> rebootLogic;
    std::shared_ptr<EnterpriseInstaller::QueryRetry> initializeRetry;
    std::shared_ptr<EnterpriseInstaller::QueryRetry> wmiRetry;

private:
    void Start(const std::string& name, OperationCallback* callback,
               std::shared_ptr<IssueConsumer> consumer = nullptr) {
        journal_.Add(name);
        const auto script = scripts.find(name);
        Launch(callback, std::make_shared<ScriptedOperation>(
                             name, script == scripts.end() ? BatchScript() : script->second,
                             std::move(consumer)));
    }
    void Launch(OperationCallback* callback,
                std::shared_ptr<EnterpriseInstaller::Operation> operation) {
        auto next = std::make_unique<OperationLauncher>(callback);
        launcher_.reset();
        launcher_ = std::move(next);
        launcher_->Add(std::move(operation));
        launcher_->Start();
    }

    Journal& journal_;
    std::unique_ptr<OperationLauncher> launcher_;
};

// What the product expert answers.
class StubExpert : public EnterpriseInstaller::ProductExpert {
public:
    EnterpriseInstaller::System::ProductPtr GetProduct() override { return nullptr; }
    bool IsNothingInstalled() override { return state == 0; }
    bool IsInstalled() override { return state == 1; }
    bool IsUpgrade() override { return state == 2; }
    // 0 nothing installed, 1 installed, 2 upgrade, 3 another product.
    int state = 0;
};

class FlowLogic : public applytest::TestLogic {
public:
    std::shared_ptr<EnterpriseInstaller::ProductExpert> GetProductExpert() const override {
        return expert;
    }
    std::shared_ptr<StubExpert> expert = std::make_shared<StubExpert>();
};

// A settings group whose row and page the test switches.
class TestTraits : public SettingsPanelTraits {
public:
    explicit TestTraits(WizardPage* page) : page_(page) {}
    std::u16string GetTitle() override { return u"Group"; }
    std::u16string GetValue() override { return u"value"; }
    std::u16string GetWarning() override { return u"warning"; }
    bool IsHighlighted() override { return highlighted; }
    bool IsApplicable() override { return applicable; }
    bool IsChangeable() override { return true; }
    WizardPage* GetPage() override { return page_; }
    bool highlighted = false;
    bool applicable = false;

private:
    WizardPage* page_;
};

constexpr UINT kPageShownMessage = WM_APP + 20;
constexpr UINT kPressMessage = WM_APP + 21;
constexpr UINT kSplashUpMessage = WM_APP + 22;

class TestFlowWizard : public InstallationWizardBase {
public:
    // Takes the batches.
    TestFlowWizard(std::shared_ptr<FlowLogic> logic, ScriptedBatches* batches, Journal& journal)
        : InstallationWizardBase(logic, MakeCommonPages(),
                                 std::unique_ptr<InstallationBatches>(batches)),
          flowLogic(std::move(logic)),
          journal_(journal) {}

    std::u16string GetCancelledText() override { return u"The installation was cancelled."; }

    void CreatePages() override {
        InstallationWizardBase::CreatePages();
        if (newStart) return;
        WTLWidgets::Object* host = GetPageHost();
        auto make = [this, host](const std::u16string& title) {
            auto* page = new TestPage(host, title, true);
            page->Hide();
            names_[page] = Core::ConvertToUtf8(title);
            return page;
        };
        newStart = make(u"Install");
        InstallationWizardPages pages;
        pages.upgradeStart = make(u"Update");
        pages.installedStart = make(u"Repair");
        pages.selectComponents = make(u"Components");
        pages.checkDiskSpace = make(u"Disk space");
        pages.generateMstPath = make(u"Transform folder");
        settings = new PageInstallationSettings(host, flowLogic, this);
        settings->Hide();
        pages.installationSettings = settings;
        for (int i = 0; i < 2; ++i) {
            groupPages[i] = make(i == 0 ? u"Proxy" : u"Account");
            traits[i] = std::make_shared<TestTraits>(groupPages[i]);
            traits[i]->applicable = groupApplicable[i] || groupHighlighted[i];
            traits[i]->highlighted = groupHighlighted[i];
            settings->AddSettingsPanel(traits[i]);
        }
        SetInstallationPages(pages);
    }
    void ShowNewInstallationStartPage() override { ShowPage(newStart); }

    // The page's name ("" for none), as the test reads it.
    std::string NameOf(WizardPage* page) const {
        if (!page) return "";
        if (page == GetInfiniteProgressPage()) return "preparing";
        if (page == GetPreparingIssuesPage()) return "preparing-issues";
        if (page == GetHelpPage()) return "help";
        if (page == GetErrorPage()) return "error";
        if (page == GetProgressPage()) return "progress";
        if (page == GetCompletedPage()) return "completed";
        if (page == settings) return "settings";
        const auto name = names_.find(page);
        return name == names_.end() ? "other" : name->second;
    }

    void ShowPage(WizardPage* page) override {
        InstallationWizardBase::ShowPage(page);
        if (!page) return;
        shown.push_back(NameOf(page));
        PostMessageW(Window(), kPageShownMessage, 0, reinterpret_cast<LPARAM>(page));
    }

    void InitializeBranding() override {
        InstallationWizardBase::InitializeBranding();
        if (brandingStarted) brandingStarted->Set();
    }
    void OnTimer(UINT_PTR id) override {
        if (id == kSplashTimer) {
            journal_.Add("splash");
            // Dispatched by the splash screen's own modal loop.
            PostMessageW(Window(), kSplashUpMessage, 0, 0);
        }
        InstallationWizardBase::OnTimer(id);
    }
    void InitializeUi() override {
        HWND splash = GetSplashScreen().Window();
        splashShownAtUi = splash && IsWindowVisible(splash);
        InstallationWizardBase::InitializeUi();
    }

    void OnModalDialog(BaseDialogBase& dialog) override {
        if (auto* interaction = dynamic_cast<InteractionDialog*>(&dialog)) {
            asked.push_back({interaction->GetTitle(), interaction->GetBodyText()});
            PostMessageW(Window(), kPressMessage, 0, reinterpret_cast<LPARAM>(interaction));
        }
    }

    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override {
        switch (message) {
            case kPageShownMessage: {
                auto* page = reinterpret_cast<WizardPage*>(lParam);
                // Only the page still on screen counts.
                if (onPage && page == GetCurrentPage()) onPage(NameOf(page));
                return TRUE;
            }
            case kPressMessage:
                Press(*reinterpret_cast<InteractionDialog*>(lParam));
                return TRUE;
            case kSplashUpMessage: {
                HWND splash = GetSplashScreen().Window();
                splashShown = splash && IsWindowVisible(splash);
                if (onSplash) onSplash();
                return TRUE;
            }
            default:
                return InstallationWizardBase::ProcessWindowMessage(window, message, wParam, lParam,
                                                                    result);
        }
    }

    struct Asked {
        std::u16string title;
        std::u16string text;
    };
    std::shared_ptr<FlowLogic> flowLogic;
    // Called for each page on screen, from the message loop.
    std::function<void(const std::string& page)> onPage;
    std::function<void()> onSplash;
    // Called with each dialog once it is up, before it is answered.
    std::function<void(InteractionDialog&)> onDialog;
    // The settings groups' states when the pages are made.
    bool groupApplicable[2] = {};
    bool groupHighlighted[2] = {};
    Common::Event* brandingStarted = nullptr;
    std::vector<std::string> shown;
    std::deque<int> answers;
    std::vector<Asked> asked;
    bool splashShownAtUi = false;
    bool splashShown = false;
    TestPage* newStart = nullptr;
    TestPage* groupPages[2] = {};
    std::shared_ptr<TestTraits> traits[2];
    PageInstallationSettings* settings = nullptr;

private:
    void Press(InteractionDialog& dialog) {
        if (onDialog) onDialog(dialog);
        const int id = answers.empty() ? 0 : answers.front();
        if (!answers.empty()) answers.pop_front();
        for (WTLWidgets::ColorButton* button : dialog.GetButtons()) {
            if (id == 0 || button->GetCommandId() != id) continue;
            interaction_test::ClickWidget(dialog, button);
            return;
        }
        SendMessageW(dialog.Window(), WM_CLOSE, 0, 0);
    }

    Journal& journal_;
    std::map<WizardPage*, std::string> names_;
};

// Writes the window, painted, to snapshots/wizard-base/<dpi>/<name>.png in
// the build folder.
inline void SnapshotWindow(HWND window, const std::string& name) {
    window_test::SnapshotWindowIn(window, "wizard-base", name);
}

inline void Snapshot(WizardWindow& wizard, const std::string& name) {
    SnapshotWindow(wizard.Window(), name);
    image_bounds::ExpectImagesInBounds(wizard, name);
}

}  // namespace wizard_base_test
