// Power management and the console front-end's window: the shutdown block
// as the end of the session sees it, and what is asked of the system.
#include "flow/power.h"

#include "app/logic_base.h"
#include "core/messages.h"
#include "flow/codes.h"
#include "flow/console_launcher.h"
#include "flow/launcher.h"
#include "support/flow/flow_test_util.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"

namespace {

using BlockCall = winsys::testing::ShutdownBlockCall;

class TestConsole : public TolvInstaller::ConsoleWizardBase {
public:
    explicit TestConsole(std::shared_ptr<TolvInstaller::LogicBase> logic)
        : ConsoleWizardBase(logic), logic_(std::move(logic)) {}
    std::shared_ptr<TolvInstaller::LogicBase> GetLogic() override { return logic_; }

private:
    std::shared_ptr<TolvInstaller::LogicBase> logic_;
};

class PowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(log_.Attach());
        TolvInstaller::InstallFlowServices();
        logic_ = std::make_shared<TolvInstaller::LogicBase>();
        console_ = std::make_unique<TestConsole>(logic_);
        power_ = logic_->GetPowerManagement();
        ASSERT_TRUE(power_);
    }
    void TearDown() override {
        power_.reset();
        console_.reset();
        logic_.reset();
        TolvInstaller::SetPowerManagementFactory(nullptr);
        log_.Detach();
    }
    // The console window's answer to the end-of-session query.
    BOOL Answer(LPARAM lParam) {
        auto r = winsys::testing::QueryEndSession(lParam);
        for (const auto& a : r.answers)
            if (a.window == console_->GetWindow()) return a.allowed;
        ADD_FAILURE() << "the console window was not asked";
        return TRUE;
    }

    flowtest::LogProbe log_;
    std::shared_ptr<TolvInstaller::LogicBase> logic_;
    std::unique_ptr<TestConsole> console_;
    std::shared_ptr<TolvInstaller::PowerManagement> power_;
};

TEST_F(PowerTest, QueryIsRefusedOnlyWhileARebootBlockerLives) {
    EXPECT_TRUE(Answer(0));
    EXPECT_TRUE(log_.Has("Allowing shutdown."));
    {
        TolvInstaller::RebootBlocker blocker(power_, u"The installation is in progress.");
        EXPECT_TRUE(power_->IsShutdownBlocked());
        EXPECT_FALSE(Answer(0));
        EXPECT_TRUE(log_.Has("Blocking shutdown - installation in progress."));
        EXPECT_TRUE(Answer(ENDSESSION_CRITICAL));
        EXPECT_TRUE(log_.Has("Critical shutdown detected. Cannot prevent."));
        EXPECT_TRUE(Answer(ENDSESSION_CRITICAL | ENDSESSION_LOGOFF));
    }
    EXPECT_FALSE(power_->IsShutdownBlocked());
    EXPECT_EQ(power_->GetShutdownBlockReason(), u"");
    EXPECT_TRUE(Answer(0));
    EXPECT_TRUE(log_.Has("Prevent system reboot..."));
    EXPECT_TRUE(log_.Has("Allow system reboot..."));
}

TEST_F(PowerTest, BlockersRestoreTheStateWhenTheScopeThrows) {
    try {
        TolvInstaller::RebootBlocker reboot(power_, u"first");
        TolvInstaller::RebootBlocker again(power_, u"second");  // replaces the reason
        EXPECT_EQ(power_->GetShutdownBlockReason(), u"second");
        TolvInstaller::SleepBlocker sleep(power_);
        throw std::runtime_error("out");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(power_->IsShutdownBlocked());
    auto states = winsys::testing::ExecutionStateCalls();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].flags, ES_CONTINUOUS);
}

// An installation operation on the batch worker: the reason is registered
// for the console window on its own thread, and the execution state is
// asked on the operation's thread.
TEST_F(PowerTest, OperationThreadAsksAndTheWindowThreadRegisters) {
    std::atomic<DWORD> worker{0};
    flowtest::RecordingCallback callback;
    auto install = std::make_shared<flowtest::FnOperation>("InstallMsiOperation", [&] {
        worker = GetCurrentThreadId();
        TolvInstaller::RebootBlocker reboot(
            power_, Common::GetMessageText(TolvInstaller::FlowMessages::kInstallationInProgress));
        TolvInstaller::SleepBlocker sleep(power_);
    });
    {
        TolvInstaller::OperationLauncher launcher(&callback);
        launcher.Add(install);
        launcher.Start();
        for (int i = 0; i < 2000 && callback.calls.empty(); ++i) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        }
    }
    ASSERT_EQ(callback.calls, std::vector<std::string>{"succeeded"});

    auto blocks = winsys::testing::ShutdownBlockCalls();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].kind, BlockCall::Kind::Create);
    EXPECT_EQ(blocks[0].reason, "The installation is in progress.");
    EXPECT_EQ(blocks[0].window, console_->GetWindow());
    EXPECT_EQ(blocks[1].kind, BlockCall::Kind::Destroy);
    for (const auto& b : blocks) {
        EXPECT_TRUE(b.result);
        EXPECT_EQ(b.thread, GetCurrentThreadId());
    }
    auto states = winsys::testing::ExecutionStateCalls();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].flags, 0x80000001u);
    EXPECT_EQ(states[1].flags, 0x80000000u);
    for (const auto& s : states) EXPECT_EQ(s.thread, worker.load());
}

// On a system without the user32 functions nothing is registered and
// nothing fails; the query is still refused while blocked.
TEST_F(PowerTest, MissingExportsAreSkipped) {
    winsys::testing::SetExportAbsent("user32.dll", "ShutdownBlockReasonCreate");
    winsys::testing::SetExportAbsent("user32.dll", "ShutdownBlockReasonDestroy");
    {
        TolvInstaller::RebootBlocker blocker(power_, u"The installation is in progress.");
        EXPECT_FALSE(Answer(0));
    }
    EXPECT_TRUE(winsys::testing::ShutdownBlockCalls().empty());
    EXPECT_TRUE(Answer(0));
}

TEST(ConsoleWindow, ItsClassIsRegisteredOnceAndItsWindowGoesWithIt) {
    auto logic = std::make_shared<TolvInstaller::LogicBase>();
    HWND first;
    {
        TestConsole a(logic);
        TestConsole b(logic);  // the class exists already
        first = a.GetWindow();
        ASSERT_TRUE(IsWindow(first));
        ASSERT_TRUE(IsWindow(b.GetWindow()));
        EXPECT_EQ(logic->GetWindow(), b.GetWindow());
        EXPECT_EQ(GetWindowLongPtrW(first, GWL_STYLE), static_cast<LONG_PTR>(WS_POPUP));
    }
    EXPECT_FALSE(IsWindow(first));
}

}  // namespace
