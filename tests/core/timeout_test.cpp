// Time-outs on the monitor's pool thread, on their own threads, under the
// real and the virtual clock.
#include "core/timeout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/sync.h"
#include "core/thread.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

using Common::Timeout;
using Common::TimeoutMonitor;

struct Probe {
    std::atomic<int> calls{0};
    std::atomic<DWORD> threadId{0};
    std::atomic<ULONGLONG> firedAt{0};
    DWORD sleepMs = 0;
    // Stopped or destroyed from inside: set before the time-out is made;
    // the callback uses it once `selfSet` says the test has stored the
    // time-out there.
    std::shared_ptr<Timeout>* self = nullptr;
    bool destroySelf = false;
    Common::Event selfSet{true, false};
    std::atomic<bool> returned{false};  // the callback is done with the probe
};

DWORD Count(void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    probe->threadId.store(GetCurrentThreadId());
    probe->firedAt.store(Common::GetTickCount64Bit());
    if (probe->sleepMs) Common::Sleep(probe->sleepMs);
    // Counted first: a time-out stopped from its own callback is finished
    // at once.
    DWORD calls = static_cast<DWORD>(probe->calls.fetch_add(1) + 1);
    if (probe->self) {
        probe->selfSet.Wait();
        if (probe->destroySelf)
            probe->self->reset();
        else
            (*probe->self)->Stop();
    }
    probe->returned.store(true);
    return calls;
}

// Returns once the monitor has fired a time-out made now for `ms`: it fires
// its time-outs in the order of their due times, so by then it has dealt
// with every one due earlier.
::testing::AssertionResult MonitorPassed(DWORD ms) {
    Probe barrier;
    auto timeout = TimeoutMonitor::CreateTimeout(&Count, &barrier, ms, false);
    if (!timeout->WaitFinished(10000))
        return ::testing::AssertionFailure() << "the " << ms << " ms time-out never fired";
    return ::testing::AssertionSuccess();
}

TEST(Timeout, FiresOnceOnTheMonitorThreadAfterItsTime) {
    Probe probe;
    auto monitor = TimeoutMonitor::Instance();
    ULONGLONG created = Common::GetTickCount64Bit();
    auto timeout = TimeoutMonitor::CreateTimeout(&Count, &probe, 100, false);
    ASSERT_TRUE(timeout->WaitFinished(5000));
    EXPECT_EQ(probe.calls.load(), 1);
    EXPECT_EQ(timeout->GetResult(), 1u);
    EXPECT_EQ(probe.threadId.load(), monitor->GetThreadId());
    EXPECT_NE(probe.threadId.load(), GetCurrentThreadId());
    ULONGLONG after = probe.firedAt.load() - created;
    EXPECT_GE(after, 100u);
    EXPECT_LT(after, 2000u);
    // Stopping afterwards returns at once, and nothing fires again.
    timeout->Stop();
    ASSERT_TRUE(MonitorPassed(150));
    EXPECT_EQ(probe.calls.load(), 1);
}

TEST(Timeout, StoppedBeforeItsTimeNeverFires) {
    Probe probe;
    auto timeout = TimeoutMonitor::CreateTimeout(&Count, &probe, 100, false);
    timeout->Stop();
    EXPECT_TRUE(timeout->WaitFinished(0));  // finished is set by the stop too
    // Dropping the last reference of a pending time-out stops it as well.
    Probe dropped;
    TimeoutMonitor::CreateTimeout(&Count, &dropped, 50, false).reset();
    ASSERT_TRUE(MonitorPassed(150));
    EXPECT_EQ(probe.calls.load(), 0);
    EXPECT_EQ(dropped.calls.load(), 0);
}

TEST(Timeout, EqualDueTimesBothFireAndAnEarlierOneWakesTheMonitor) {
    winsys::testing::UseVirtualClock(true);
    Probe a, b, late, early;
    auto monitor = TimeoutMonitor::Instance();
    auto t1 = TimeoutMonitor::CreateTimeout(&Count, &a, 500, false);
    auto t2 = TimeoutMonitor::CreateTimeout(&Count, &b, 500, false);
    auto t3 = TimeoutMonitor::CreateTimeout(&Count, &late, 60000, false);
    auto t4 = TimeoutMonitor::CreateTimeout(&Count, &early, 10, false);
    // The clock moves only once the monitor waits for the earliest.
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(1010, 10000));
    winsys::testing::AdvanceClock(20);
    ASSERT_TRUE(t4->WaitFinished(5000));
    EXPECT_EQ(a.calls.load() + b.calls.load() + late.calls.load(), 0);
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(1500, 10000));
    winsys::testing::AdvanceClock(500);
    ASSERT_TRUE(t1->WaitFinished(5000));
    ASSERT_TRUE(t2->WaitFinished(5000));
    EXPECT_EQ(a.calls.load(), 1);
    EXPECT_EQ(b.calls.load(), 1);
    EXPECT_EQ(late.calls.load(), 0);
    t3->Stop();
    winsys::testing::UseVirtualClock(false);
}

TEST(Timeout, TenMinutesUnderTheVirtualClockFireWithoutWaiting) {
    winsys::testing::UseVirtualClock(true);
    Probe probe;
    auto started = std::chrono::steady_clock::now();
    ULONGLONG created = Common::GetTickCount64Bit();
    constexpr DWORD kTenMinutes = 10 * 60 * 1000;
    auto timeout = TimeoutMonitor::CreateTimeout(&Count, &probe, kTenMinutes, false);
    // One due a tick earlier shows when the monitor has dealt with the
    // clock standing a tick short.
    Probe edge;
    auto before = TimeoutMonitor::CreateTimeout(&Count, &edge, kTenMinutes - 1, false);
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(created + kTenMinutes - 1, 10000));
    winsys::testing::AdvanceClock(kTenMinutes - 1);
    ASSERT_TRUE(before->WaitFinished(5000));
    EXPECT_FALSE(timeout->WaitFinished(0));
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(created + kTenMinutes, 10000));
    winsys::testing::AdvanceClock(1);
    EXPECT_TRUE(timeout->WaitFinished(5000));
    EXPECT_EQ(probe.calls.load(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    winsys::testing::UseVirtualClock(false);
}

TEST(Timeout, CallbackThatStopsOrDestroysItsOwnTimeoutDoesNotDeadlock) {
    Probe stopper;
    std::shared_ptr<Timeout> stopped;
    stopper.self = &stopped;
    stopped = TimeoutMonitor::CreateTimeout(&Count, &stopper, 200, false);
    stopper.selfSet.Set();
    ASSERT_TRUE(stopped->WaitFinished(5000));
    EXPECT_EQ(stopper.calls.load(), 1);

    Probe destroyer;
    destroyer.destroySelf = true;
    auto* holder = new std::shared_ptr<Timeout>();
    destroyer.self = holder;
    *holder = TimeoutMonitor::CreateTimeout(&Count, &destroyer, 20, true);
    destroyer.selfSet.Set();
    for (int i = 0; i < 1000 && !destroyer.returned.load(); ++i) Common::Sleep(5);
    ASSERT_TRUE(destroyer.returned.load());
    EXPECT_EQ(destroyer.calls.load(), 1);
    EXPECT_FALSE(*holder);
    delete holder;
}

TEST(Timeout, OwnThreadKeepsASlowCallbackFromDelayingOthers) {
    Probe slow, quick;
    slow.sleepMs = 600;
    auto monitor = TimeoutMonitor::Instance();
    ULONGLONG start = Common::GetTickCount64Bit();
    auto t1 = TimeoutMonitor::CreateTimeout(&Count, &slow, 20, true);
    auto t2 = TimeoutMonitor::CreateTimeout(&Count, &quick, 120, false);
    ASSERT_TRUE(t2->WaitFinished(5000));
    EXPECT_LT(quick.firedAt.load() - start, 500u);
    EXPECT_NE(slow.threadId.load(), monitor->GetThreadId());
    // Stop waits for the running callback.
    t1->Stop();
    EXPECT_EQ(slow.calls.load(), 1);
}

TEST(Timeout, MonitorEndsWithTheLastTimeoutAndANewOneStartsAgain) {
    DWORD firstThread = 0;
    std::weak_ptr<TimeoutMonitor> weak;
    {
        Probe probe;
        auto timeout = TimeoutMonitor::CreateTimeout(&Count, &probe, 10, false);
        auto monitor = TimeoutMonitor::Instance();
        weak = monitor;
        firstThread = monitor->GetThreadId();
        ASSERT_TRUE(timeout->WaitFinished(5000));
    }
    // The monitor goes with the last time-out (on whichever thread drops it).
    for (int i = 0; i < 500 && !weak.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(weak.expired());
    Probe probe;
    auto timeout = TimeoutMonitor::CreateTimeout(&Count, &probe, 10, false);
    auto monitor = TimeoutMonitor::Instance();
    EXPECT_NE(monitor.get(), nullptr);
    ASSERT_TRUE(timeout->WaitFinished(5000));
    (void)firstThread;  // the pool may hand the same worker out again
}

TEST(Timeout, TickCountExtendsPastTheWrapOfGetTickCount) {
    winsys::testing::UseVirtualClock(true, 0xFFFFFF00ull);
    ULONGLONG before = Common::GetTickCount64Bit();
    winsys::testing::AdvanceClock(0x200);
    ULONGLONG after = Common::GetTickCount64Bit();
    EXPECT_EQ(after - before, 0x200u);
    winsys::testing::UseVirtualClock(false);
}

}  // namespace
