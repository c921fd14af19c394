// The wizard's batch executor over a real installer logic: a new batch
// cancels and joins the running one (also while its worker waits for a
// dialog on this thread) and only the new batch's callback comes; the
// batches run their operations in order, the MST set-up through the MST
// wrapper; and the wrapper itself.
#include "wizard/installation/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/options_processor.h"
#include "core/location.h"
#include "support/flow/flow_test_util.h"
#include "support/operations/check_test_util.h"
#include "support/wizard/executor_test_util.h"
#include "support/wizard/interaction_test_host.h"
#include "wizard/framework/msi_dialogs.h"

WI_SOURCE_FILE("tests/wizard/executor_test");

namespace {

using namespace TolvInstaller;
using executortest::AwaitOutcome;
using executortest::PumpUntil;
using flowtest::FnOperation;
using flowtest::RecordingCallback;

Common::Error MakeError(std::uint32_t code) {
    return Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), code, u"inner failed");
}

// The edition's hooks add one marked step each; any batch can be started
// with the test's own operations.
class TestExecutor : public executortest::RunnableExecutor<InstallerLogicExecutorBase> {
public:
    using RunnableExecutor::RunnableExecutor;

protected:
    void AddMstSetUpOperations(OperationLauncher& launcher) override {
        launcher.Add(std::make_shared<FnOperation>("EditionMstStep", nullptr));
    }
    void AddTuneOperations(OperationLauncher& launcher) override {
        launcher.Add(std::make_shared<FnOperation>("EditionTuneStep", nullptr));
    }
};

// An operation that waits inside its body until it is cancelled; `inside`
// runs first.
struct BlockingOperation {
    std::shared_ptr<FnOperation> op;
    std::atomic<bool> running{false};
    std::atomic<bool> finished{false};
    HANDLE cancelled = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    explicit BlockingOperation(std::function<void()> inside = nullptr) {
        op = std::make_shared<FnOperation>(
            "Blocking",
            [this, inside] {
                running = true;
                if (inside) inside();
                WaitForSingleObject(cancelled, INFINITE);
                finished = true;
            },
            [this] { SetEvent(cancelled); });
    }
    ~BlockingOperation() { CloseHandle(cancelled); }
};

// The wizard window's stand-in: it runs the dialog requests of workers
// (1036) as the wizard does, and presses Retry in the dialog.
constexpr UINT kPressMessage = WM_APP + 7;
InteractionDialogPtr g_dialog;
int g_requests = 0;

LRESULT CALLBACK WizardProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRunDialogMessage) {
        ++g_requests;
        PostMessageW(hwnd, kPressMessage, 0, 0);
        const LRESULT answer = RunDialogRequest(hwnd, wp);
        g_dialog.reset();
        return answer;
    }
    if (msg == kPressMessage && g_dialog) {
        for (WTLWidgets::ColorButton* button : g_dialog->GetButtons())
            if (button->GetCommandId() == kRetryCommand)
                interaction_test::ClickWidget(*g_dialog, button);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

class WizardExecutor : public checktest::LogicFixture {
protected:
    void SetUp() override {
        wizard_ = interaction_test::SetUpOwner(u"ExecutorTestWizard", WizardProc, 900, 600);
        ASSERT_NE(wizard_, nullptr);
        g_requests = 0;
        LogicFixture::SetUp();
        ASSERT_TRUE(log_.Attach());
        Unit({{"id", u"installationFiles"}, {"settings.cacheDirectory", u""}});
        Build();
        logic_->SetOptionsProcessor(std::make_shared<OptionsProcessor>(u""));
        executor_ = std::make_unique<TestExecutor>(logic_);
    }
    void TearDown() override {
        executor_.reset();
        g_dialog.reset();
        log_.Detach();
        LogicFixture::TearDown();
        if (wizard_) DestroyWindow(wizard_);
    }

    std::vector<std::string> Started() { return executortest::Started(log_); }

    HWND wizard_ = nullptr;
    flowtest::LogProbe log_;
    std::unique_ptr<TestExecutor> executor_;
};

TEST_F(WizardExecutor, ANewBatchCancelsAndJoinsTheRunningOneWhoseCallbackNeverComes) {
    RecordingCallback first, second;
    BlockingOperation blocking;
    auto after = std::make_shared<FnOperation>("NeverRuns", nullptr);
    executor_->Run(&first, {blocking.op, after});
    ASSERT_TRUE(PumpUntil([&] { return blocking.running.load(); }));

    // An empty package list: the installation batch is the clean-up alone.
    executor_->Install(&second, nullptr, nullptr, nullptr);
    EXPECT_EQ(blocking.op->cancels.load(), 1);
    EXPECT_TRUE(blocking.finished.load()) << "the old worker was not joined";

    ASSERT_TRUE(AwaitOutcome(second));
    EXPECT_EQ(second.calls, std::vector<std::string>{"succeeded"});
    EXPECT_TRUE(first.calls.empty());
    EXPECT_EQ(after->runs.load(), 0);
    EXPECT_EQ(Started(),
              (std::vector<std::string>{"Blocking", "CleanupCacheDirectoriesOperation"}));
}

TEST_F(WizardExecutor, AWorkerWaitingForADialogOnThisThreadIsAnsweredWhileItIsJoined) {
    RecordingCallback first, second;
    std::atomic<bool> asking{false};
    std::atomic<int> answer{-1};
    auto asker = std::make_shared<FnOperation>("Asking", [&] {
        asking = true;
        answer = AskOnUserInterfaceThread(wizard_, [](HWND owner) {
            g_dialog = CreateRetryCancelDialog(owner, u"Disk", u"Insert the disk.");
            return g_dialog;
        });
    });
    auto after = std::make_shared<FnOperation>("NeverRuns", nullptr);
    executor_->Run(&first, {asker, after});
    // The worker goes on into SendMessageW; this thread does not answer
    // until the next batch joins it.
    while (!asking.load()) Sleep(1);

    executor_->Install(&second, nullptr, nullptr, nullptr);
    EXPECT_EQ(g_requests, 1);
    EXPECT_EQ(answer.load(), kRetryCommand);
    ASSERT_TRUE(AwaitOutcome(second));
    EXPECT_EQ(second.calls, std::vector<std::string>{"succeeded"});
    EXPECT_TRUE(first.calls.empty());
    EXPECT_EQ(after->runs.load(), 0);
}

// A page's callback starts the next phase from inside the launcher's
// handling of the outcome; when it then fails, the launcher still hands the
// failure to the same callback.
TEST_F(WizardExecutor, ACallbackMayStartTheNextBatchAndThenFail) {
    struct NextPhase : RecordingCallback {
        void OnSucceeded() override {
            RecordingCallback::OnSucceeded();
            executor->Install(next, nullptr, nullptr, nullptr);
            throw MakeError(0x00627003);
        }
        TestExecutor* executor = nullptr;
        RecordingCallback* next = nullptr;
    };
    NextPhase first;
    RecordingCallback second;
    first.executor = executor_.get();
    first.next = &second;
    executor_->Run(&first, {});
    ASSERT_TRUE(AwaitOutcome(second));
    EXPECT_EQ(first.calls, (std::vector<std::string>{"succeeded", "failed"}));
    EXPECT_EQ(first.errors[0].GetCode(), 0x00627003u);
    EXPECT_EQ(second.calls, std::vector<std::string>{"succeeded"});
}

TEST_F(WizardExecutor, CancelStopAndTheDestructorReachTheRunningBatch) {
    // Without a batch they do nothing.
    executor_->Cancel();
    executor_->Suspend();
    executor_->Resume();
    executor_->Stop();

    {
        RecordingCallback callback;
        BlockingOperation blocking;
        auto after = std::make_shared<FnOperation>("NeverRuns", nullptr);
        executor_->Run(&callback, {blocking.op, after});
        ASSERT_TRUE(PumpUntil([&] { return blocking.running.load(); }));
        executor_->Suspend();  // returns at once, the worker goes on
        executor_->Resume();
        executor_->Cancel();
        ASSERT_TRUE(AwaitOutcome(callback));
        EXPECT_EQ(callback.calls, std::vector<std::string>{"cancelled"});
        EXPECT_EQ(after->runs.load(), 0);
    }
    {
        RecordingCallback callback;
        BlockingOperation blocking;
        executor_->Run(&callback, {blocking.op});
        ASSERT_TRUE(PumpUntil([&] { return blocking.running.load(); }));
        executor_->Stop();
        EXPECT_TRUE(blocking.finished.load());
        PumpUntil([] { return true; });  // whatever is queued
        EXPECT_TRUE(callback.calls.empty());
    }
    {
        RecordingCallback callback;
        BlockingOperation blocking;
        executor_->Run(&callback, {blocking.op});
        ASSERT_TRUE(PumpUntil([&] { return blocking.running.load(); }));
        executor_.reset();
        EXPECT_TRUE(blocking.finished.load());
        PumpUntil([] { return true; });  // whatever is queued
        EXPECT_TRUE(callback.calls.empty());
    }
}

TEST_F(WizardExecutor, TheMstSetUpRunsTheWrappedStepsAgainstTheMstBundle) {
    // A login without the kind "custom": resolving the account makes it
    // custom, in the bundle the step runs against.
    Unit({{"id", u"agent"},
          {"settings.serviceUser.account", u"system"},
          {"settings.serviceUser.login", u"bob"}});
    logic_->SetSpecification(specification_);
    RecordingCallback callback;
    executor_->SetUpMst(&callback);
    ASSERT_TRUE(AwaitOutcome(callback));
    EXPECT_EQ(callback.calls, std::vector<std::string>{"succeeded"});
    EXPECT_EQ(Started(), (std::vector<std::string>{
                             "SetUpMstOperation", "MstApplyCmdOperation",
                             "MstResolveHttpProxyOperation", "MstResolveCacheDirectoryOperation",
                             "MstResolveServiceAccountOperation", "EditionMstStep"}));
    EXPECT_TRUE(
        log_.Has("Operation 'MstResolveServiceAccountOperation' has been successfully "
                 "completed."));
    EXPECT_FALSE(logic_->IsMstMode());
    EXPECT_EQ(specification_->Get(u"agent")->GetProperty("settings.serviceUser.account"),
              u"system");
    logic_->UseMstServices();
    EXPECT_EQ(
        logic_->GetSpecification()->Get(u"agent")->GetProperty("settings.serviceUser.account"),
        u"custom");
    logic_->UseInstallationServices();
}

// What the wrapped operation saw of the logic and its handler.
class Probe : public EnterpriseInstaller::Operation {
public:
    Probe(std::shared_ptr<InstallerLogicBase> logic, std::function<void()> body)
        : logic_(std::move(logic)), body_(std::move(body)) {}
    std::string GetName() const override { return "ProbeOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override {
        sawMst = logic_->IsMstMode();
        handler_ = &handler;
        if (body_) body_();
    }
    void Cancel() override { ++cancels; }
    bool sawMst = false;
    EnterpriseInstaller::OperationHandler* handler_ = nullptr;
    int cancels = 0;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::function<void()> body_;
};

TEST_F(WizardExecutor, TheMstWrapperSwitchesForTheInnerStepAndBackAlsoWhenItFails) {
    logic_->SetUpMstServices();
    struct Case {
        const char* name;
        bool startInMst;
        bool fails;
    };
    const Case cases[] = {
        {"succeeds", false, false},
        {"fails", false, true},
        {"already in MST mode", true, false},
        {"fails in MST mode", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.startInMst) logic_->UseMstServices();
        auto probe = std::make_shared<Probe>(logic_, [&] {
            if (c.fails) throw MakeError(0x00627002);
        });
        MstOperation<InstallerLogicBase> wrapper(logic_, probe);
        EXPECT_EQ(wrapper.GetName(), "MstProbeOperation");
        checktest::NullHandler given;
        std::uint32_t code = 0;
        try {
            wrapper.Execute(given);
        } catch (const Common::Error& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(code, c.fails ? 0x00627002u : 0u);
        EXPECT_TRUE(probe->sawMst);
        EXPECT_NE(probe->handler_, nullptr);
        EXPECT_NE(probe->handler_, &given);
        EXPECT_EQ(logic_->IsMstMode(), c.startInMst);
        wrapper.Cancel();
        EXPECT_EQ(probe->cancels, 1);
        logic_->UseInstallationServices();
    }
}

}  // namespace
