// The tick clock: the real monotonic clock, or a virtual one for tests that
// only Sleep and AdvanceClock move.
#include "internal/clock.h"

#include <sched.h>

#include <atomic>
#include <climits>
#include <thread>

#include "internal/handles.h"
#include "internal/hooks.h"
#include "winsys/sync.h"
#include "winsys/testing.h"

namespace winsys {
namespace {

std::atomic<bool> g_virtual{false};
std::atomic<ULONGLONG> g_virtualNow{0};
std::atomic<ULONGLONG> g_virtualStart{0};

ULONGLONG RealTickMs() {
    using namespace std::chrono;
    return static_cast<ULONGLONG>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void ResetClock() {
    testing::UseVirtualClock(false);
}

const bool g_registered = (AddResetHook(&ResetClock), true);

}  // namespace

ULONGLONG TickCountMs() {
    if (g_virtual.load(std::memory_order_acquire)) return g_virtualNow.load();
    return RealTickMs();
}

LONGLONG VirtualOffsetMs() {
    if (!g_virtual.load(std::memory_order_acquire)) return 0;
    return static_cast<LONGLONG>(g_virtualNow.load() - g_virtualStart.load());
}

void WaitDispatcherUntil(std::unique_lock<std::mutex>& lock, ULONGLONG deadlineMs) {
    auto& condition = DispatcherCondition();
    if (deadlineMs == ULLONG_MAX) {
        condition.wait(lock);
        return;
    }
    if (g_virtual.load(std::memory_order_acquire)) {
        // Only a signal, AdvanceClock, Sleep or a clock switch wakes us.
        if (g_virtualNow.load() < deadlineMs) condition.wait(lock);
        return;
    }
    using namespace std::chrono;
    condition.wait_until(lock, steady_clock::time_point(milliseconds(deadlineMs)));
}

namespace testing {

void UseVirtualClock(bool on, ULONGLONG startTickMs) {
    (void)g_registered;
    {
        std::lock_guard<std::mutex> g(DispatcherLock());
        g_virtualNow.store(startTickMs);
        g_virtualStart.store(startTickMs);
        g_virtual.store(on, std::memory_order_release);
    }
    NotifyDispatcher();
}

void AdvanceClock(ULONGLONG ms) {
    {
        std::lock_guard<std::mutex> g(DispatcherLock());
        if (!g_virtual.load()) return;
        g_virtualNow.fetch_add(ms);
    }
    NotifyDispatcher();
}

bool VirtualClockActive() {
    return g_virtual.load(std::memory_order_acquire);
}

}  // namespace testing
}  // namespace winsys

using namespace winsys;

DWORD WINAPI GetTickCount() {
    return static_cast<DWORD>(TickCountMs());
}

ULONGLONG WINAPI GetTickCount64() {
    return TickCountMs();
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (!lpFrequency) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    lpFrequency->QuadPart = 10000000;  // 100 ns units, as current Windows reports
    return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (!lpPerformanceCount) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (testing::VirtualClockActive()) {
        lpPerformanceCount->QuadPart = static_cast<LONGLONG>(TickCountMs() * 10000);
    } else {
        using namespace std::chrono;
        lpPerformanceCount->QuadPart =
            duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
    }
    return TRUE;
}

BOOL WINAPI QueryUnbiasedInterruptTime(PULONGLONG UnbiasedTime) {
    if (!UnbiasedTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    *UnbiasedTime = static_cast<ULONGLONG>(counter.QuadPart);
    return TRUE;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    if (testing::VirtualClockActive()) {
        if (dwMilliseconds == INFINITE) {
            std::unique_lock<std::mutex> lock(DispatcherLock());
            for (;;) DispatcherCondition().wait(lock);
        }
        testing::AdvanceClock(dwMilliseconds);
        return;
    }
    if (dwMilliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL /*bAlertable*/) {
    Sleep(dwMilliseconds);
    return 0;
}

BOOL WINAPI SwitchToThread() {
    return sched_yield() == 0 ? TRUE : FALSE;
}
