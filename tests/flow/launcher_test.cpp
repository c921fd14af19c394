// The operation launcher: a batch on its worker thread, its one outcome on
// the thread that made the launcher, and what its destruction does to a
// batch that still runs.
#include "flow/launcher.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "app/logic_base.h"
#include "flow/codes.h"
#include "flow/power.h"
#include "support/flow/flow_test_util.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"

WI_SOURCE_FILE("tests/flow/launcher");

namespace {

using flowtest::FnOperation;

Common::Error MakeError(std::uint32_t code, const char16_t* text) {
    return Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), code, text);
}

// An operation that waits, inside its body, until it is cancelled.
struct BlockingOperation {
    std::shared_ptr<FnOperation> op;
    std::atomic<bool> running{false};
    HANDLE cancelled = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    explicit BlockingOperation(const std::string& name, std::function<void()> inside = nullptr) {
        op = std::make_shared<FnOperation>(
            name,
            [this, inside] {
                running = true;
                if (inside) inside();
                WaitForSingleObject(cancelled, INFINITE);
            },
            [this] { SetEvent(cancelled); });
    }
    ~BlockingOperation() { CloseHandle(cancelled); }
};

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(log_.Attach()); }
    void TearDown() override { log_.Detach(); }

    // Handles this thread's messages until `done` holds (or a long guard
    // time has passed, which fails the test instead of hanging it).
    bool PumpUntil(const std::function<bool()>& done) {
        for (int rounds = 0; rounds < 2000 && !done(); ++rounds) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        }
        return done();
    }
    // Dispatches whatever waits now.
    void Drain() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }

    flowtest::LogProbe log_;
    flowtest::RecordingCallback callback_;
};

TEST_F(LauncherTest, EmptyBatchSucceedsOnTheLauncherThread) {
    TolvInstaller::OperationLauncher launcher(&callback_);
    ASSERT_TRUE(IsWindow(launcher.GetWindow()));
    launcher.Start();
    ASSERT_TRUE(PumpUntil([&] { return !callback_.calls.empty(); }));
    EXPECT_EQ(callback_.calls, std::vector<std::string>{"succeeded"});
    EXPECT_EQ(callback_.threads[0], GetCurrentThreadId());
}

// How the batch runner judges an error: only a cancel code in the top
// record is a cancel.
TEST_F(LauncherTest, FailureEndsTheBatchWithAnEqualError) {
    struct Case {
        const char* name;
        std::function<Common::Error()> make;
        const char* outcome;
    } cases[] = {
        {"plain failure",
         [] {
             Common::Error e = MakeError(0x01234567, u"The disk is full.");
             e.AddWindowsError(112);
             return e;
         },
         "failed"},
        {"cancel", [] { return MakeError(TolvInstaller::Codes::kCancelled, u"Canceled"); },
         "cancelled"},
        {"cancel only in the chain",
         [] {
             Common::Error e = MakeError(0x00627585, u"Out of disk space.");
             e.AddCause(MakeError(TolvInstaller::Codes::kCancelled, u"Canceled"));
             return e;
         },
         "failed"},
        {"file cancel in the chain",
         [] {
             Common::Error e = MakeError(0x00627585, u"Out of disk space.");
             e.AddCause(MakeError(TolvInstaller::Codes::kFileOperationCancelled, u"x"));
             return e;
         },
         "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flowtest::RecordingCallback callback;
        const Common::Error thrown = c.make();
        auto first = std::make_shared<FnOperation>("First", nullptr);
        auto failing = std::make_shared<FnOperation>("Failing", [&] { throw thrown; });
        auto later = std::make_shared<FnOperation>("Later", nullptr);
        {
            TolvInstaller::OperationLauncher launcher(&callback);
            launcher.Add(first);
            launcher.Add(failing);
            launcher.Add(later);
            launcher.Start();
            ASSERT_TRUE(PumpUntil([&] { return !callback.calls.empty(); }));
        }
        Drain();
        ASSERT_EQ(callback.calls, std::vector<std::string>{c.outcome});
        EXPECT_EQ(first->runs, 1);
        EXPECT_EQ(later->runs, 0);
        EXPECT_FALSE(log_.Has("Operation 'Later' has started."));
        EXPECT_TRUE(log_.Has("Operation 'First' has been successfully completed."));
        if (std::string(c.outcome) == "failed") {
            const Common::Error& got = callback.errors[0];
            EXPECT_EQ(got.GetCode(), thrown.GetCode());
            EXPECT_EQ(got.ToUtf8String(), thrown.ToUtf8String());
            EXPECT_TRUE(
                log_.Has("Operation 'Failing' failed with error:\n" + thrown.ToUtf8String() + "."));
        } else {
            EXPECT_TRUE(log_.Has("Operation 'Failing' cancelled."));
        }
    }
}

// A cancel while an operation runs reaches it; when it returns anyway the
// batch stops before the next one, with exactly one OnCancelled.
TEST_F(LauncherTest, CancelMidBatchGivesOneCancelAndRunsNothingMore) {
    BlockingOperation first("First");
    auto second = std::make_shared<FnOperation>("Second", nullptr);
    {
        TolvInstaller::OperationLauncher launcher(&callback_);
        launcher.Add(first.op);
        launcher.Add(second);
        launcher.Start();
        ASSERT_TRUE(PumpUntil([&] { return first.running.load(); }));
        launcher.Cancel();
        ASSERT_TRUE(PumpUntil([&] { return !callback_.calls.empty(); }));
    }
    Drain();
    EXPECT_EQ(callback_.calls, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(callback_.threads[0], GetCurrentThreadId());
    EXPECT_EQ(first.op->cancels, 1);
    EXPECT_EQ(second->runs, 0);
    EXPECT_FALSE(log_.Has("Operation 'Second' has started."));
    EXPECT_TRUE(log_.Has("Operation 'Second' cancelled."));
}

TEST_F(LauncherTest, DestroyingTheLauncherMidBatchJoinsAndCallsNothing) {
    BlockingOperation first("First");
    auto launcher = std::make_unique<TolvInstaller::OperationLauncher>(&callback_);
    launcher->Add(first.op);
    launcher->Start();
    ASSERT_TRUE(PumpUntil([&] { return first.running.load(); }));
    launcher.reset();
    EXPECT_GE(first.op->cancels, 1);
    Drain();
    EXPECT_TRUE(callback_.calls.empty());
}

// The console window of this thread handles the power management's 1039;
// the worker sends it from inside a RebootBlocker. Destroying the launcher
// then must answer those sends while it joins the worker.
class TestConsole : public TolvInstaller::ConsoleWizardBase {
public:
    explicit TestConsole(std::shared_ptr<TolvInstaller::LogicBase> logic)
        : ConsoleWizardBase(logic), logic_(std::move(logic)) {}
    std::shared_ptr<TolvInstaller::LogicBase> GetLogic() override { return logic_; }

private:
    std::shared_ptr<TolvInstaller::LogicBase> logic_;
};

TEST_F(LauncherTest, DestroyingInsideARebootBlockerDoesNotDeadlock) {
    TolvInstaller::InstallFlowServices();
    auto logic = std::make_shared<TolvInstaller::LogicBase>();
    TestConsole console(logic);
    auto power = logic->GetPowerManagement();
    ASSERT_TRUE(power);
    // Holds a RebootBlocker until it is cancelled; leaving it sends 1039.
    std::atomic<bool> inside{false};
    HANDLE cancelled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto holding = std::make_shared<FnOperation>(
        "Install",
        [&] {
            TolvInstaller::RebootBlocker blocker(power, u"The installation is in progress.");
            inside = true;
            WaitForSingleObject(cancelled, INFINITE);
        },
        [&] { SetEvent(cancelled); });
    auto launcher = std::make_unique<TolvInstaller::OperationLauncher>(&callback_);
    launcher->Add(holding);
    launcher->Start();
    ASSERT_TRUE(PumpUntil([&] { return inside.load(); }));
    EXPECT_TRUE(power->IsShutdownBlocked());
    launcher.reset();  // joins a worker that sends 1039 to this thread
    EXPECT_FALSE(power->IsShutdownBlocked());
    Drain();
    EXPECT_TRUE(callback_.calls.empty());
    auto calls = winsys::testing::ShutdownBlockCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].kind, winsys::testing::ShutdownBlockCall::Kind::Destroy);
    EXPECT_EQ(calls[1].thread, GetCurrentThreadId());
    EXPECT_TRUE(calls[1].result);
    CloseHandle(cancelled);
    TolvInstaller::SetPowerManagementFactory(nullptr);
}

// Operations throw only Common::Error; anything else fails the batch as an
// internal error, and the process goes on.
TEST_F(LauncherTest, OtherExceptionsFailTheBatchAsInternalError) {
    auto bad = std::make_shared<FnOperation>("Bad", [] { throw std::runtime_error("boom"); });
    auto later = std::make_shared<FnOperation>("Later", nullptr);
    TolvInstaller::OperationLauncher launcher(&callback_);
    launcher.Add(bad);
    launcher.Add(later);
    launcher.Start();
    ASSERT_TRUE(PumpUntil([&] { return !callback_.calls.empty(); }));
    ASSERT_EQ(callback_.calls, std::vector<std::string>{"failed"});
    EXPECT_EQ(callback_.errors[0].GetCode(), TolvInstaller::Codes::kInternalError);
    EXPECT_EQ(callback_.errors[0].GetText(), u"An internal error.");
    EXPECT_EQ(later->runs, 0);
}

// The window reads only the buffers its launcher posted: a 1027 from
// anyone else is not a failure and its lParam is never touched.
TEST_F(LauncherTest, ForeignFailureMessagesAreIgnored) {
    TolvInstaller::OperationLauncher launcher(&callback_);
    std::size_t size = 0;
    unsigned char* foreign = MakeError(0x01234567, u"forged").Serialize(&size);
    PostMessageW(launcher.GetWindow(), TolvInstaller::OperationLauncher::kFailed, size,
                 reinterpret_cast<LPARAM>(foreign));
    PostMessageW(launcher.GetWindow(), TolvInstaller::OperationLauncher::kFailed, 64,
                 static_cast<LPARAM>(0x1000));
    Drain();
    EXPECT_TRUE(callback_.calls.empty());
    std::free(foreign);
}

// A failure whose message is dropped with the window is freed by the
// launcher (the sanitizer build reports a leak otherwise).
TEST_F(LauncherTest, DroppedFailureBufferIsFreed) {
    auto failing = std::make_shared<FnOperation>(
        "Failing", [] { throw MakeError(0x01234567, u"The disk is full."); });
    auto launcher = std::make_unique<TolvInstaller::OperationLauncher>(&callback_);
    launcher->Add(failing);
    launcher->Start();
    MSG m;
    for (int i = 0;
         i < 2000 &&
         !PeekMessageW(&m, launcher->GetWindow(), TolvInstaller::OperationLauncher::kFailed,
                       TolvInstaller::OperationLauncher::kFailed, PM_NOREMOVE);
         ++i)
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    launcher.reset();
    Drain();
    EXPECT_TRUE(callback_.calls.empty());
}

// A second start while the first batch runs: the new worker begins, then
// the old batch is cancelled and joined; each ends with its own outcome.
TEST_F(LauncherTest, SecondStartCancelsTheFirstBatch) {
    std::atomic<int> entered{0};
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto op = std::make_shared<FnOperation>(
        "Waiting",
        [&] {
            if (++entered == 1) {
                WaitForSingleObject(release, INFINITE);
                throw MakeError(TolvInstaller::Codes::kCancelled, u"Canceled");
            }
        },
        [&] { SetEvent(release); });
    TolvInstaller::OperationLauncher launcher(&callback_);
    launcher.Add(op);
    launcher.Start();
    ASSERT_TRUE(PumpUntil([&] { return entered.load() == 1; }));
    launcher.Start();
    ASSERT_TRUE(PumpUntil([&] { return callback_.calls.size() == 2; }));
    std::vector<std::string> sorted = callback_.calls;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"cancelled", "succeeded"}));
    CloseHandle(release);
}

// A handler that names a notify window gets the count before the first
// operation and the number done after each; the states follow each
// operation.
std::vector<std::pair<WPARAM, LPARAM>>* g_notified = nullptr;
LRESULT CALLBACK NotifyProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if ((message == WM_USER + 1 || message == WM_USER + 2) && g_notified)
        g_notified->push_back({message == WM_USER + 1 ? 1000 + wParam : wParam, lParam});
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class NotifyingLauncher : public TolvInstaller::OperationLauncher {
public:
    NotifyingLauncher(TolvInstaller::OperationCallback* callback, HWND notify)
        : OperationLauncher(callback), notify_(notify) {}
    HWND GetNotifyWindow() override { return notify_; }
    void OnOperationStateChanged(const std::shared_ptr<EnterpriseInstaller::Operation>& operation,
                                 EnterpriseInstaller::OperationState state) override {
        std::lock_guard<std::mutex> guard(lock_);
        states_.push_back(operation->GetName() + " " + std::to_string(state));
    }
    std::vector<std::string> States() {
        std::lock_guard<std::mutex> guard(lock_);
        return states_;
    }

private:
    HWND notify_;
    std::mutex lock_;
    std::vector<std::string> states_;
};

TEST_F(LauncherTest, NotifyWindowAndStatesFollowTheBatch) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = NotifyProc;
    wc.lpszClassName = u"NotifyClass";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND notify = CreateWindowExW(0, u"NotifyClass", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    std::vector<std::pair<WPARAM, LPARAM>> notified;
    g_notified = &notified;
    {
        NotifyingLauncher launcher(&callback_, notify);
        launcher.Add(std::make_shared<FnOperation>("One", nullptr));
        launcher.Add(std::make_shared<FnOperation>(
            "Two", [] { throw MakeError(0x01234567, u"The disk is full."); }));
        launcher.Start();
        ASSERT_TRUE(PumpUntil([&] { return !callback_.calls.empty(); }));
        EXPECT_EQ(launcher.States(),
                  (std::vector<std::string>{"One 3", "One 0", "Two 3", "Two 1"}));
    }
    g_notified = nullptr;
    // 1025 with the count (2) in the high word, 1026 with 0, then 1026
    // with 1 after the first operation; the failure stops the batch.
    EXPECT_EQ(notified, (std::vector<std::pair<WPARAM, LPARAM>>{{1000, 2 << 16}, {0, 0}, {1, 0}}));
    EXPECT_EQ(callback_.calls, std::vector<std::string>{"failed"});
    DestroyWindow(notify);
    UnregisterClassW(u"NotifyClass", nullptr);
}

}  // namespace
