// Critical sections, slim reader/writer locks, condition variables and
// one-time initialisation. None allocates: each lives in its own words, and
// a thread that must wait sleeps on the dispatcher condition (so timed
// condition waits follow the virtual clock too).
#include <atomic>
#include <climits>

#include "internal/clock.h"
#include "internal/handles.h"
#include "sync/timed_waits.h"
#include "winsys/sync.h"

namespace winsys {
namespace {

// Threads sleeping in a lock, condition or init-once wait; a release only
// wakes the dispatcher when there are some.
std::atomic<int> g_sleepers{0};

// Wakes sleepers after a state change made with sequentially consistent
// atomics: a sleeper counts itself before it re-checks under the
// dispatcher lock, so it either sees the change or is woken here.
void WakeSleepers() {
    if (g_sleepers.load(std::memory_order_seq_cst) == 0) return;
    { std::lock_guard<std::mutex> g(DispatcherLock()); }
    NotifyDispatcher();
}

template <class Ready>
void SleepUntil(Ready ready) {
    g_sleepers.fetch_add(1, std::memory_order_seq_cst);
    {
        std::unique_lock<std::mutex> lock(DispatcherLock());
        while (!ready()) DispatcherCondition().wait(lock);
    }
    g_sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

HANDLE Self() {
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
}

bool TryTake(LPCRITICAL_SECTION cs, HANDLE self) {
    HANDLE expected = nullptr;
    return __atomic_compare_exchange_n(&cs->OwningThread, &expected, self, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

ULONG_PTR Word(PVOID* p) {
    return reinterpret_cast<ULONG_PTR>(__atomic_load_n(p, __ATOMIC_SEQ_CST));
}
bool SwapWord(PVOID* p, ULONG_PTR& expected, ULONG_PTR desired) {
    PVOID e = reinterpret_cast<PVOID>(expected);
    bool ok = __atomic_compare_exchange_n(p, &e, reinterpret_cast<PVOID>(desired), false,
                                          __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    expected = reinterpret_cast<ULONG_PTR>(e);
    return ok;
}

// SRW lock word: bit 0 = held exclusively; the rest counts shared holders
// in steps of 2.
constexpr ULONG_PTR kExclusive = 1;
constexpr ULONG_PTR kReader = 2;

}  // namespace
}  // namespace winsys

using namespace winsys;

// --- Critical sections ----------------------------------------------------------

BOOL WINAPI InitializeCriticalSectionEx(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount,
                                        DWORD /*Flags*/) {
    lpCriticalSection->DebugInfo = nullptr;
    lpCriticalSection->LockCount = 0;
    lpCriticalSection->RecursionCount = 0;
    lpCriticalSection->OwningThread = nullptr;
    lpCriticalSection->LockSemaphore = nullptr;
    lpCriticalSection->SpinCount = dwSpinCount & 0x00FFFFFFu;
    return TRUE;
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                                  DWORD dwSpinCount) {
    return InitializeCriticalSectionEx(lpCriticalSection, dwSpinCount, 0);
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    InitializeCriticalSectionEx(lpCriticalSection, 0, 0);
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
    HANDLE self = Self();
    if (__atomic_load_n(&cs->OwningThread, __ATOMIC_SEQ_CST) == self) {
        ++cs->RecursionCount;
        return;
    }
    if (!TryTake(cs, self)) {
        __atomic_add_fetch(&cs->LockCount, 1, __ATOMIC_SEQ_CST);
        SleepUntil([&] { return TryTake(cs, self); });
        __atomic_sub_fetch(&cs->LockCount, 1, __ATOMIC_SEQ_CST);
    }
    cs->RecursionCount = 1;
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    HANDLE self = Self();
    if (__atomic_load_n(&cs->OwningThread, __ATOMIC_SEQ_CST) == self) {
        ++cs->RecursionCount;
        return TRUE;
    }
    if (!TryTake(cs, self)) return FALSE;
    cs->RecursionCount = 1;
    return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (__atomic_load_n(&cs->OwningThread, __ATOMIC_SEQ_CST) != Self()) return;  // not ours
    if (--cs->RecursionCount > 0) return;
    __atomic_store_n(&cs->OwningThread, nullptr, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&cs->LockCount, __ATOMIC_SEQ_CST) > 0) {
        { std::lock_guard<std::mutex> g(DispatcherLock()); }
        NotifyDispatcher();
    }
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    InitializeCriticalSectionEx(lpCriticalSection, 0, 0);
}

// --- Slim reader/writer locks --------------------------------------------------------

void WINAPI InitializeSRWLock(PSRWLOCK SRWLock) {
    SRWLock->Ptr = nullptr;
}

BOOLEAN WINAPI TryAcquireSRWLockExclusive(PSRWLOCK SRWLock) {
    ULONG_PTR expected = 0;
    return SwapWord(&SRWLock->Ptr, expected, kExclusive) ? TRUE : FALSE;
}

BOOLEAN WINAPI TryAcquireSRWLockShared(PSRWLOCK SRWLock) {
    ULONG_PTR v = Word(&SRWLock->Ptr);
    while (!(v & kExclusive))
        if (SwapWord(&SRWLock->Ptr, v, v + kReader)) return TRUE;
    return FALSE;
}

void WINAPI AcquireSRWLockExclusive(PSRWLOCK SRWLock) {
    if (TryAcquireSRWLockExclusive(SRWLock)) return;
    SleepUntil([&] { return TryAcquireSRWLockExclusive(SRWLock) != FALSE; });
}

void WINAPI AcquireSRWLockShared(PSRWLOCK SRWLock) {
    if (TryAcquireSRWLockShared(SRWLock)) return;
    SleepUntil([&] { return TryAcquireSRWLockShared(SRWLock) != FALSE; });
}

void WINAPI ReleaseSRWLockExclusive(PSRWLOCK SRWLock) {
    __atomic_store_n(&SRWLock->Ptr, nullptr, __ATOMIC_SEQ_CST);
    WakeSleepers();
}

void WINAPI ReleaseSRWLockShared(PSRWLOCK SRWLock) {
    ULONG_PTR v = Word(&SRWLock->Ptr);
    while (!SwapWord(&SRWLock->Ptr, v, v - kReader)) {
    }
    WakeSleepers();
}

// --- Condition variables ----------------------------------------------------------------
// The word counts wakes; a sleeper returns once it has changed.

namespace {

template <class Release, class Reacquire>
BOOL SleepOn(PCONDITION_VARIABLE cv, DWORD ms, Release release, Reacquire reacquire) {
    ULONG_PTR generation = Word(&cv->Ptr);
    release();
    ULONGLONG deadline = ms == INFINITE ? ULLONG_MAX : TickCountMs() + ms;
    bool timedOut = false;
    g_sleepers.fetch_add(1, std::memory_order_seq_cst);
    {
        std::unique_lock<std::mutex> lock(DispatcherLock());
        TimedWaitMark mark(deadline);
        while (Word(&cv->Ptr) == generation) {
            if (ms == 0 || TickCountMs() >= deadline) {
                timedOut = true;
                break;
            }
            WaitDispatcherUntil(lock, deadline);
        }
    }
    g_sleepers.fetch_sub(1, std::memory_order_seq_cst);
    reacquire();
    if (timedOut) {
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    return TRUE;
}

void Wake(PCONDITION_VARIABLE cv) {
    ULONG_PTR v = Word(&cv->Ptr);
    while (!SwapWord(&cv->Ptr, v, v + 1)) {
    }
    WakeSleepers();
}

}  // namespace

void WINAPI InitializeConditionVariable(PCONDITION_VARIABLE ConditionVariable) {
    ConditionVariable->Ptr = nullptr;
}

BOOL WINAPI SleepConditionVariableCS(PCONDITION_VARIABLE ConditionVariable,
                                     PCRITICAL_SECTION CriticalSection, DWORD dwMilliseconds) {
    LONG recursion = CriticalSection->RecursionCount;
    return SleepOn(
        ConditionVariable, dwMilliseconds,
        [&] {
            CriticalSection->RecursionCount = 1;
            LeaveCriticalSection(CriticalSection);
        },
        [&] {
            EnterCriticalSection(CriticalSection);
            CriticalSection->RecursionCount = recursion;
        });
}

BOOL WINAPI SleepConditionVariableSRW(PCONDITION_VARIABLE ConditionVariable, PSRWLOCK SRWLock,
                                      DWORD dwMilliseconds, ULONG Flags) {
    bool shared = (Flags & CONDITION_VARIABLE_LOCKMODE_SHARED) != 0;
    return SleepOn(
        ConditionVariable, dwMilliseconds,
        [&] { shared ? ReleaseSRWLockShared(SRWLock) : ReleaseSRWLockExclusive(SRWLock); },
        [&] { shared ? AcquireSRWLockShared(SRWLock) : AcquireSRWLockExclusive(SRWLock); });
}

// Both wake every sleeper: a woken sleeper re-checks its condition, as
// callers must anyway.
void WINAPI WakeConditionVariable(PCONDITION_VARIABLE ConditionVariable) {
    Wake(ConditionVariable);
}
void WINAPI WakeAllConditionVariable(PCONDITION_VARIABLE ConditionVariable) {
    Wake(ConditionVariable);
}

// --- One-time initialisation ------------------------------------------------------------
// The word: 0 not run, 1 running, else the context with bit 1 set.

void WINAPI InitOnceInitialize(PINIT_ONCE InitOnce) {
    InitOnce->Ptr = nullptr;
}

BOOL WINAPI InitOnceExecuteOnce(PINIT_ONCE InitOnce, PINIT_ONCE_FN InitFn, PVOID Parameter,
                                LPVOID* Context) {
    constexpr ULONG_PTR kRunning = 1, kDone = 2, kBits = 3;
    for (;;) {
        ULONG_PTR v = Word(&InitOnce->Ptr);
        if ((v & kBits) == kDone) {
            if (Context) *Context = reinterpret_cast<LPVOID>(v & ~kBits);
            return TRUE;
        }
        if (v == 0 && SwapWord(&InitOnce->Ptr, v, kRunning)) {
            PVOID context = nullptr;
            BOOL ok = InitFn(InitOnce, Parameter, &context);
            ULONG_PTR done = (reinterpret_cast<ULONG_PTR>(context) & ~kBits) | kDone;
            __atomic_store_n(&InitOnce->Ptr, reinterpret_cast<PVOID>(ok ? done : 0),
                             __ATOMIC_SEQ_CST);
            WakeSleepers();
            if (!ok) return FALSE;
            if (Context) *Context = reinterpret_cast<LPVOID>(done & ~kBits);
            return TRUE;
        }
        SleepUntil([&] { return Word(&InitOnce->Ptr) != kRunning; });
    }
}
