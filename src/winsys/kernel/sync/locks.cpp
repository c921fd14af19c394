// Critical sections, slim reader/writer locks, condition variables and
// one-time initialisation. None allocates: each lives in its own words. A
// thread that must wait for a lock sleeps on a futex over the lock's own
// word, and a release wakes one of that lock's sleepers only. Timed
// condition waits sleep on the dispatcher condition instead, so that they
// follow the virtual clock.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdint>
#include <thread>

#include "internal/clock.h"
#include "internal/handles.h"
#include "sync/timed_waits.h"
#include "winsys/sync.h"

namespace winsys {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the futex word is the low half of a pointer-sized word");
static_assert(sizeof(ULONG_PTR) == 8 && sizeof(PVOID) == 8);

// The low 32 bits of a pointer-sized word, where the futex sleeps.
std::uint32_t* Low(void* word) {
    return static_cast<std::uint32_t*>(word);
}

// Sleeps while the 32-bit word holds `expected`; returns at once when it
// does not, and may return early (a signal, a wake meant for the word).
void FutexWait(std::uint32_t* word, std::uint32_t expected) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(std::uint32_t* word, int count) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Threads sleeping in a timed condition wait; a wake only notifies the
// dispatcher when there are some.
std::atomic<int> g_sleepers{0};

// Wakes timed sleepers after a state change made with sequentially
// consistent atomics: a sleeper counts itself before it re-checks under the
// dispatcher lock, so it either sees the change or is woken here.
void WakeSleepers() {
    if (g_sleepers.load(std::memory_order_seq_cst) == 0) return;
    { std::lock_guard<std::mutex> g(DispatcherLock()); }
    NotifyDispatcher();
}

// The processors of the machine: a spin only helps when the holder of a
// lock runs on another one, as Windows spins only on a multiprocessor.
unsigned Processors() {
    static const unsigned count = std::thread::hardware_concurrency();
    return count;
}

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The longest spin of a contended entry, whatever spin count a section was
// given: a holder that keeps the section longer is waited for asleep.
constexpr DWORD kMaxSpin = 1u << 14;

// Spins on a critical section's word while it is taken, up to `count`
// times; true when the section was taken here (as 1: whoever sleeps on it
// set 2 and is woken by the release after that).
bool SpinForSection(std::uint32_t* word, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        Pause();
        if (__atomic_load_n(word, __ATOMIC_RELAXED) != 0) continue;
        std::uint32_t free = 0;
        if (__atomic_compare_exchange_n(word, &free, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return true;
    }
    return false;
}

// How long a contended entry of the section spins (SetCriticalSectionSpinCount
// may change it while others enter).
DWORD SpinOf(LPCRITICAL_SECTION cs) {
    const auto count = static_cast<DWORD>(__atomic_load_n(&cs->SpinCount, __ATOMIC_RELAXED));
    return Processors() > 1 ? std::min(count, kMaxSpin) : 0;
}

HANDLE Self() {
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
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
// Adds to the word and returns what it held before.
ULONG_PTR AddWord(PVOID* p, ULONG_PTR delta) {
    ULONG_PTR v = Word(p);
    while (!SwapWord(p, v, v + delta)) {
    }
    return v;
}

// SRW lock and condition variable words: the low half is the state the
// futex sleeps on, the high half counts the threads asleep on it.
constexpr ULONG_PTR kState = 0xFFFFFFFFu;
constexpr ULONG_PTR kSleeper = ULONG_PTR(1) << 32;
std::uint32_t StateOf(ULONG_PTR v) {
    return static_cast<std::uint32_t>(v & kState);
}
ULONG_PTR SleepersOf(ULONG_PTR v) {
    return v >> 32;
}

// SRW lock state: bit 0 = held exclusively; the rest counts shared holders
// in steps of 2.
constexpr ULONG_PTR kExclusive = 1;
constexpr ULONG_PTR kReader = 2;

// Takes an SRW lock for a thread that found it taken: the thread counts
// itself a sleeper, and takes the lock and uncounts itself in one step. A
// reader that got in wakes one more sleeper, which may be a reader too.
template <class Free>
void AcquireSRWLockSlow(PSRWLOCK lock, ULONG_PTR take, Free free) {
    AddWord(&lock->Ptr, kSleeper);
    ULONG_PTR v = Word(&lock->Ptr);
    for (;;) {
        if (free(v)) {
            if (SwapWord(&lock->Ptr, v, v + take - kSleeper)) break;
            continue;
        }
        FutexWait(Low(&lock->Ptr), StateOf(v));
        v = Word(&lock->Ptr);
    }
    if (take == kReader && SleepersOf(v) > 1) FutexWake(Low(&lock->Ptr), 1);
}

}  // namespace
}  // namespace winsys

using namespace winsys;

// --- Critical sections ----------------------------------------------------------
// Entry goes through the low half of LockSemaphore, the futex word: 0 free,
// 1 held, 2 held and maybe waited for. A waiter sleeps while it is 2, which
// stays so however often the section changes hands, and a release that
// finds 2 wakes one waiter. OwningThread names the holder once it is in. A
// section with a spin count first spins on a contended entry (at most
// kMaxSpin times, and only with more than one processor), since a section
// is mostly held for less time than a sleep and a wake take.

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
    std::uint32_t* word = Low(&cs->LockSemaphore);
    std::uint32_t free = 0;
    if (!__atomic_compare_exchange_n(word, &free, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) &&
        !SpinForSection(word, SpinOf(cs))) {
        __atomic_add_fetch(&cs->LockCount, 1, __ATOMIC_SEQ_CST);
        while (__atomic_exchange_n(word, 2, __ATOMIC_SEQ_CST) != 0) FutexWait(word, 2);
        __atomic_sub_fetch(&cs->LockCount, 1, __ATOMIC_SEQ_CST);
    }
    __atomic_store_n(&cs->OwningThread, self, __ATOMIC_SEQ_CST);
    cs->RecursionCount = 1;
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    HANDLE self = Self();
    if (__atomic_load_n(&cs->OwningThread, __ATOMIC_SEQ_CST) == self) {
        ++cs->RecursionCount;
        return TRUE;
    }
    std::uint32_t free = 0;
    if (!__atomic_compare_exchange_n(Low(&cs->LockSemaphore), &free, 1, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST))
        return FALSE;
    __atomic_store_n(&cs->OwningThread, self, __ATOMIC_SEQ_CST);
    cs->RecursionCount = 1;
    return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (__atomic_load_n(&cs->OwningThread, __ATOMIC_SEQ_CST) != Self()) return;  // not ours
    if (--cs->RecursionCount > 0) return;
    __atomic_store_n(&cs->OwningThread, nullptr, __ATOMIC_SEQ_CST);
    std::uint32_t* word = Low(&cs->LockSemaphore);
    if (__atomic_exchange_n(word, 0, __ATOMIC_SEQ_CST) == 2) FutexWake(word, 1);
}

DWORD WINAPI SetCriticalSectionSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
    return static_cast<DWORD>(__atomic_exchange_n(
        &lpCriticalSection->SpinCount, ULONG_PTR{dwSpinCount & 0x00FFFFFFu}, __ATOMIC_RELAXED));
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    InitializeCriticalSectionEx(lpCriticalSection, 0, 0);
}

// --- Slim reader/writer locks --------------------------------------------------------

void WINAPI InitializeSRWLock(PSRWLOCK SRWLock) {
    SRWLock->Ptr = nullptr;
}

BOOLEAN WINAPI TryAcquireSRWLockExclusive(PSRWLOCK SRWLock) {
    ULONG_PTR v = Word(&SRWLock->Ptr);
    while (StateOf(v) == 0)
        if (SwapWord(&SRWLock->Ptr, v, v | kExclusive)) return TRUE;
    return FALSE;
}

BOOLEAN WINAPI TryAcquireSRWLockShared(PSRWLOCK SRWLock) {
    ULONG_PTR v = Word(&SRWLock->Ptr);
    while (!(v & kExclusive))
        if (SwapWord(&SRWLock->Ptr, v, v + kReader)) return TRUE;
    return FALSE;
}

void WINAPI AcquireSRWLockExclusive(PSRWLOCK SRWLock) {
    if (TryAcquireSRWLockExclusive(SRWLock)) return;
    AcquireSRWLockSlow(SRWLock, kExclusive, [](ULONG_PTR v) { return StateOf(v) == 0; });
}

void WINAPI AcquireSRWLockShared(PSRWLOCK SRWLock) {
    if (TryAcquireSRWLockShared(SRWLock)) return;
    AcquireSRWLockSlow(SRWLock, kReader, [](ULONG_PTR v) { return !(v & kExclusive); });
}

void WINAPI ReleaseSRWLockExclusive(PSRWLOCK SRWLock) {
    ULONG_PTR was = AddWord(&SRWLock->Ptr, ULONG_PTR(0) - kExclusive);
    if (SleepersOf(was)) FutexWake(Low(&SRWLock->Ptr), 1);
}

void WINAPI ReleaseSRWLockShared(PSRWLOCK SRWLock) {
    ULONG_PTR was = AddWord(&SRWLock->Ptr, ULONG_PTR(0) - kReader);
    if (StateOf(was) == kReader && SleepersOf(was)) FutexWake(Low(&SRWLock->Ptr), 1);
}

// --- Condition variables ----------------------------------------------------------------
// The word's low half counts wakes; a sleeper returns once it has changed.
// Sleepers without a time-out sleep on the word itself (counted in its
// high half), and a wake wakes one of them, or all; sleepers with a
// time-out sleep on the dispatcher, which the virtual clock drives.

namespace {

template <class Release, class Reacquire>
BOOL SleepOn(PCONDITION_VARIABLE cv, DWORD ms, Release release, Reacquire reacquire) {
    if (ms == INFINITE) {
        std::uint32_t generation = StateOf(AddWord(&cv->Ptr, kSleeper));
        release();
        while (StateOf(Word(&cv->Ptr)) == generation) FutexWait(Low(&cv->Ptr), generation);
        AddWord(&cv->Ptr, ULONG_PTR(0) - kSleeper);
        reacquire();
        return TRUE;
    }
    std::uint32_t generation = StateOf(Word(&cv->Ptr));
    release();
    ULONGLONG deadline = TickCountMs() + ms;
    bool timedOut = false;
    g_sleepers.fetch_add(1, std::memory_order_seq_cst);
    {
        std::unique_lock<std::mutex> lock(DispatcherLock());
        TimedWaitMark mark(deadline);
        while (StateOf(Word(&cv->Ptr)) == generation) {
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

// Counts a wake in the low half (wrapping there) and wakes `count` of the
// untimed sleepers and every timed one.
void Wake(PCONDITION_VARIABLE cv, int count) {
    ULONG_PTR v = Word(&cv->Ptr);
    while (!SwapWord(&cv->Ptr, v, (v & ~kState) | StateOf(v + 1))) {
    }
    if (SleepersOf(v)) FutexWake(Low(&cv->Ptr), count);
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

// A timed sleeper wakes on either: it re-checks its condition, as callers
// must anyway.
void WINAPI WakeConditionVariable(PCONDITION_VARIABLE ConditionVariable) {
    Wake(ConditionVariable, 1);
}
void WINAPI WakeAllConditionVariable(PCONDITION_VARIABLE ConditionVariable) {
    Wake(ConditionVariable, INT_MAX);
}

// --- One-time initialisation ------------------------------------------------------------
// The word: 0 not run, 1 running, else the context with bit 1 set. Threads
// that find it running sleep on it until the runner stores its result.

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
            FutexWake(Low(&InitOnce->Ptr), INT_MAX);
            if (!ok) return FALSE;
            if (Context) *Context = reinterpret_cast<LPVOID>(done & ~kBits);
            return TRUE;
        }
        if (v == kRunning) FutexWait(Low(&InitOnce->Ptr), kRunning);
    }
}
