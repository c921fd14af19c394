#include "internal/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

using winsys::testing::AdvanceClock;
using winsys::testing::UseVirtualClock;

TEST(Clock, RealClockMovesAndCountersAgree) {
    EXPECT_FALSE(winsys::testing::VirtualClockActive());
    ULONGLONG t0 = GetTickCount64();
    LARGE_INTEGER f, c0, c1;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_GT(f.QuadPart, 0);
    ASSERT_TRUE(QueryPerformanceCounter(&c0));
    Sleep(20);
    ASSERT_TRUE(QueryPerformanceCounter(&c1));
    EXPECT_GE(GetTickCount64() - t0, 15u);
    EXPECT_GE((c1.QuadPart - c0.QuadPart) * 1000 / f.QuadPart, 15);
    EXPECT_EQ(static_cast<DWORD>(GetTickCount64()) - GetTickCount(), 0u);
    EXPECT_EQ(winsys::VirtualOffsetMs(), 0);
}

TEST(Clock, VirtualClockOnlyMovesWhenTold) {
    UseVirtualClock(true, 5000);
    EXPECT_TRUE(winsys::testing::VirtualClockActive());
    EXPECT_EQ(GetTickCount64(), 5000u);
    Sleep(0);  // a yield, not a tick
    EXPECT_EQ(GetTickCount64(), 5000u);
    Sleep(250);  // advances at once
    EXPECT_EQ(GetTickCount64(), 5250u);
    AdvanceClock(750);
    EXPECT_EQ(GetTickCount(), 6000u);
    EXPECT_EQ(winsys::VirtualOffsetMs(), 1000);
    LARGE_INTEGER c;
    ASSERT_TRUE(QueryPerformanceCounter(&c));
    EXPECT_EQ(c.QuadPart, 6000LL * 10000);
    ULONGLONG unbiased = 0;
    ASSERT_TRUE(QueryUnbiasedInterruptTime(&unbiased));
    EXPECT_EQ(unbiased, 6000ull * 10000);

    winsys::testing::ResetHooks();  // back to the real clock
    EXPECT_FALSE(winsys::testing::VirtualClockActive());
    EXPECT_EQ(winsys::VirtualOffsetMs(), 0);
}

TEST(Clock, TickCountWrapsAt32Bits) {
    UseVirtualClock(true, 0xFFFFFFFFull - 100);
    DWORD before = GetTickCount();
    EXPECT_EQ(before, 0xFFFFFF9Bu);
    AdvanceClock(300);
    DWORD after = GetTickCount();
    EXPECT_EQ(after, 199u);           // wrapped
    EXPECT_EQ(after - before, 300u);  // an unsigned difference still measures it
    EXPECT_EQ(GetTickCount64(), 0x100000000ull + 199);
}

TEST(Clock, TenMinuteTimeoutFiresAtOnceAfterAdvance) {
    UseVirtualClock(true);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    std::atomic<DWORD> result{0xDEAD};
    ULONGLONG start = GetTickCount64();
    std::thread waiter([&] { result = WaitForSingleObject(event, 600000); });
    // A second waiter, due a tick earlier, returns once its own time-out
    // has passed: by then the clock stands a tick short of the first one's.
    std::atomic<DWORD> earlier{0xDEAD};
    std::thread edge([&] { earlier = WaitForSingleObject(event, 599999); });
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(start + 600000, 10000));
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(start + 599999, 10000));
    // The waiters cannot time out while the clock stands still.
    EXPECT_EQ(result.load(), 0xDEADu);
    EXPECT_EQ(earlier.load(), 0xDEADu);
    AdvanceClock(599999);
    edge.join();
    EXPECT_EQ(earlier.load(), WAIT_TIMEOUT);
    EXPECT_EQ(result.load(), 0xDEADu);
    EXPECT_TRUE(winsys::testing::AwaitTimedWaitUntil(start + 600000, 10000));
    AdvanceClock(1);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Clock, SleepInAnotherThreadWakesTimedWaiter) {
    UseVirtualClock(true);
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    std::atomic<DWORD> result{0xDEAD};
    ULONGLONG start = GetTickCount64();
    std::thread waiter([&] { result = WaitForSingleObject(sem, 30000); });
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(start + 30000, 10000));
    Sleep(30000);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
    CloseHandle(sem);
}

TEST(Clock, ConditionVariableTimeoutFollowsVirtualClock) {
    UseVirtualClock(true);
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    CONDITION_VARIABLE cv = CONDITION_VARIABLE_INIT;
    std::atomic<int> state{0};
    std::thread sleeper([&] {
        EnterCriticalSection(&cs);
        BOOL ok = SleepConditionVariableCS(&cv, &cs, 3000);
        DWORD error = GetLastError();
        LeaveCriticalSection(&cs);
        state = (!ok && error == ERROR_TIMEOUT) ? 1 : 2;
    });
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(GetTickCount64() + 3000, 10000));
    EXPECT_EQ(state.load(), 0);
    AdvanceClock(3000);
    sleeper.join();
    EXPECT_EQ(state.load(), 1);
    DeleteCriticalSection(&cs);
}

}  // namespace
