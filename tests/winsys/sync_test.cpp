#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "internal/threads.h"
#include "winsys/crt.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

struct Closer {
    std::vector<HANDLE> handles;
    HANDLE operator()(HANDLE h) {
        if (h) handles.push_back(h);
        return h;
    }
    ~Closer() {
        for (HANDLE h : handles) CloseHandle(h);
    }
};

// --- Error codes ---------------------------------------------------------------

TEST(SyncErrors, DocumentedCodes) {
    Closer c;
    HANDLE event = c(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(0x7FF0));
    LONG previous = 0;
    SetLastError(0);
    EXPECT_FALSE(SetEvent(bogus));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReleaseSemaphore(event, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReleaseMutex(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    for (auto [initial, maximum] : {std::pair{0, 0}, {3, 2}, {-1, 2}, {0, -5}}) {
        SetLastError(0);
        EXPECT_EQ(CreateSemaphoreW(nullptr, initial, maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"none"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(event, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetThreadPriority(bogus), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // Waits.
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    for (auto& h : many) h = event;
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(0, many, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, many, TRUE, 0), WAIT_FAILED);  // same object twice
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE mixed[2] = {event, bogus};
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(SyncErrors, ForcedFailures) {
    winsys::testing::FailNextCalls("CreateEventW", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    Closer c;
    HANDLE e = c(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    ASSERT_NE(e, nullptr);
    winsys::testing::FailNextCalls("WaitForSingleObject", 1, ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);  // the failure took nothing
    winsys::testing::FailNextCalls("CreateThread", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(CreateThread(
                  nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

// --- Events ----------------------------------------------------------------------

TEST(Events, AutoResetIsConsumedEvenByZeroWait) {
    Closer c;
    HANDLE a = c(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);  // the first wait cleared it
    HANDLE m = c(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // manual stays set
    ASSERT_TRUE(ResetEvent(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    HANDLE ex = c(CreateEventExW(nullptr, nullptr, CREATE_EVENT_INITIAL_SET, EVENT_ALL_ACCESS));
    EXPECT_EQ(WaitForSingleObject(ex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ex, 0), WAIT_TIMEOUT);  // auto-reset by default
}

TEST(Events, PulseReleasesCurrentWaitersAndLeavesReset) {
    Closer c;
    // Under the virtual clock the waits end only when released, or when
    // the test moves the clock past their time-out.
    winsys::testing::UseVirtualClock(true);
    // (Polled in real time: Sleep would move the virtual clock.)
    auto reaches = [](const std::atomic<int>& count, int want) {
        for (int i = 0; i < 5000 && count.load() < want; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return count.load() >= want;
    };
    for (BOOL manual : {TRUE, FALSE}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        HANDLE e = c(CreateEventW(nullptr, manual, FALSE, nullptr));
        const ULONGLONG deadline = GetTickCount64() + 2000;
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                if (WaitForSingleObject(e, 2000) == WAIT_OBJECT_0) ++released;
            });
        EXPECT_TRUE(winsys::testing::AwaitTimedWaitUntil(deadline, 5000, 3));
        ASSERT_TRUE(PulseEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        if (!manual) {
            // An auto-reset pulse releases one waiter, and each set one more:
            // had the pulse released two, the last set would stay.
            EXPECT_TRUE(reaches(released, 1));
            for (int want = 2; want <= 3; ++want) {
                SetEvent(e);
                EXPECT_TRUE(reaches(released, want)) << want;
            }
        }
        // The waiters that nothing released time out.
        winsys::testing::AdvanceClock(2000);
        for (auto& t : waiters) t.join();
        EXPECT_EQ(released.load(), 3);
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    }
}

// --- Names -------------------------------------------------------------------------

TEST(Names, CreateOpenAndKindClash) {
    Closer c;
    HANDLE first = c(CreateEventW(nullptr, TRUE, FALSE, u"SyncTestEvent"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE second = c(CreateEventA(nullptr, FALSE, TRUE, "SyncTestEvent"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);  // the second create changed nothing
    HANDLE opened = c(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Local\\SyncTestEvent"));
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(SetEvent(opened));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);

    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"SyncTestEvent"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"SyncTestEvent"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"synctestevent"), nullptr);  // case matters

    HANDLE sem = c(CreateSemaphoreW(nullptr, 1, 5, u"SyncTestSem"));
    HANDLE sem2 = c(OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"SyncTestSem"));
    EXPECT_EQ(WaitForSingleObject(sem2, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
    HANDLE mtx = c(CreateMutexW(nullptr, TRUE, u"SyncTestMutex"));
    HANDLE mtx2 = c(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"SyncTestMutex"));
    EXPECT_TRUE(ReleaseMutex(mtx2));
    EXPECT_FALSE(ReleaseMutex(mtx));
}

TEST(Names, NameIsFreedWithLastHandle) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"SyncTestGone");
    ASSERT_TRUE(CloseHandle(e));
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"SyncTestGone"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE m = CreateMutexW(nullptr, FALSE, u"SyncTestGone");  // free for any kind now
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(m);
}

// --- Semaphores ----------------------------------------------------------------------

TEST(Semaphores, CountsAndLimits) {
    Closer c;
    HANDLE s = c(CreateSemaphoreA(nullptr, 1, 3, nullptr));
    LONG previous = -1;
    ASSERT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    for (LONG bad : {0, -1}) {
        EXPECT_FALSE(ReleaseSemaphore(s, bad, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseSemaphore(s, 3, &previous));
    EXPECT_EQ(previous, 0);
    HANDLE big = c(CreateSemaphoreW(nullptr, 0x7FFFFFFF, 0x7FFFFFFF, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(big, 0x7FFFFFFF, nullptr));  // no overflow
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
}

// --- Mutexes -------------------------------------------------------------------------

// For a mutex of this process and a named one (whose uncontended waits and
// releases take no lock): recursion through both kinds of wait, ownership,
// and abandonment by a thread that ends holding it.
TEST(Mutexes, RecursionOwnershipAndAbandonment) {
    for (LPCWSTR name : {static_cast<LPCWSTR>(nullptr), u"SyncTestRecursion"}) {
        SCOPED_TRACE(name ? "named" : "unnamed");
        Closer c;
        HANDLE m = c(CreateMutexW(nullptr, TRUE, name));
        HANDLE unset = c(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursion
        HANDLE either[2] = {unset, m};
        EXPECT_EQ(WaitForMultipleObjects(2, either, FALSE, 0), WAIT_OBJECT_0 + 1);
        std::atomic<DWORD> other{0};
        std::atomic<BOOL> otherRelease{TRUE};
        std::atomic<DWORD> otherError{0};
        std::thread([&] {
            other = WaitForSingleObject(m, 0);
            otherRelease = ReleaseMutex(m);
            otherError = GetLastError();
        }).join();
        EXPECT_EQ(other.load(), WAIT_TIMEOUT);
        EXPECT_FALSE(otherRelease.load());
        EXPECT_EQ(otherError.load(), static_cast<DWORD>(ERROR_NOT_OWNER));
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

        // A thread that ends holding it abandons it: the next wait says so, once.
        HANDLE t = c(CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), INFINITE); },
            m, 0, nullptr));
        ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForMultipleObjects(2, either, FALSE, 0), WAIT_ABANDONED_0 + 1);
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(m));

        // Also for a thread the stand-in did not start, taking it twice.
        std::thread([&] {
            EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
            EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        }).join();
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_FALSE(ReleaseMutex(m));
    }
}

// A named mutex made with initial ownership is owned from the moment its
// name can be found: a thread that opens it at once never takes it first.
TEST(Mutexes, InitialOwnerHoldsItBeforeItsNameCanBeOpened) {
    int takenByOther = 0;
    for (int round = 0; round < 300; ++round) {
        std::atomic<DWORD> seen{WAIT_FAILED};
        std::thread other([&] {
            HANDLE h = nullptr;
            while (!(h = OpenMutexW(SYNCHRONIZE, FALSE, u"SyncTestOwnedAtBirth"))) {
            }
            DWORD result = WaitForSingleObject(h, 0);
            if (result == WAIT_OBJECT_0) ReleaseMutex(h);
            CloseHandle(h);
            seen = result;
        });
        HANDLE m = CreateMutexW(nullptr, TRUE, u"SyncTestOwnedAtBirth");
        ASSERT_NE(m, nullptr);
        while (seen.load() == WAIT_FAILED) std::this_thread::yield();
        if (seen.load() != WAIT_TIMEOUT) ++takenByOther;
        EXPECT_TRUE(ReleaseMutex(m));
        other.join();
        CloseHandle(m);
    }
    EXPECT_EQ(takenByOther, 0);
}

// --- Waits ---------------------------------------------------------------------------

TEST(Waits, AnyReturnsLowestSignalledIndex) {
    Closer c;
    HANDLE h[4];
    for (auto& e : h) e = c(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    SetEvent(h[3]);
    SetEvent(h[1]);
    SetEvent(h[2]);
    EXPECT_EQ(WaitForMultipleObjects(4, h, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(4, h, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(4, h, FALSE, 0), WAIT_OBJECT_0 + 3);
    EXPECT_EQ(WaitForMultipleObjects(4, h, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Waits, AllTakesAllOrNothing) {
    Closer c;
    HANDLE sem = c(CreateSemaphoreW(nullptr, 1, 1, nullptr));
    HANDLE ev = c(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE h[2] = {sem, ev};
    EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);  // count was not taken
    ReleaseSemaphore(sem, 1, nullptr);
    // Under the virtual clock the waiter's time-out never passes by itself:
    // once it waits until its deadline, the semaphore alone has not ended
    // its wait.
    winsys::testing::UseVirtualClock(true);
    const ULONGLONG start = GetTickCount64();
    std::atomic<DWORD> result{0xDEAD};
    std::thread waiter([&] { result = WaitForMultipleObjects(2, h, TRUE, 5000); });
    EXPECT_TRUE(winsys::testing::AwaitTimedWaitUntil(start + 5000, 5000));
    EXPECT_EQ(result.load(), 0xDEADu);
    SetEvent(ev);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);  // both taken
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
}

TEST(Waits, RealTimeout) {
    Closer c;
    HANDLE e = c(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ULONGLONG t0 = GetTickCount64();
    EXPECT_EQ(WaitForSingleObject(e, 60), WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount64() - t0, 55u);
}

TEST(Waits, SignalObjectAndWait) {
    Closer c;
    HANDLE ping = c(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE pong = c(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::thread peer([&] {
        EXPECT_EQ(WaitForSingleObject(ping, 5000), WAIT_OBJECT_0);
        SetEvent(pong);
    });
    EXPECT_EQ(SignalObjectAndWait(ping, pong, 5000, FALSE), WAIT_OBJECT_0);
    peer.join();
    HANDLE full = c(CreateSemaphoreW(nullptr, 1, 1, nullptr));
    EXPECT_EQ(SignalObjectAndWait(full, pong, 0, FALSE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    HANDLE m = c(CreateMutexW(nullptr, FALSE, nullptr));
    EXPECT_EQ(SignalObjectAndWait(m, pong, 0, FALSE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

// --- Threads -------------------------------------------------------------------------

DWORD WINAPI ReturnParam(LPVOID p) {
    Sleep(20);
    return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(p));
}

DWORD WINAPI ExitsEarly(LPVOID) {
    ExitThread(77);
}

unsigned WINAPI CrtThread(void* p) {
    *static_cast<DWORD*>(p) = GetCurrentThreadId();
    _endthreadex(5);
}

TEST(Threads, ExitCodesIdsAndPseudoHandle) {
    Closer c;
    DWORD id = 0;
    HANDLE t = c(CreateThread(nullptr, 0, &ReturnParam, reinterpret_cast<LPVOID>(42), 0, &id));
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(t), id);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled

    HANDLE early = c(CreateThread(nullptr, 0, &ExitsEarly, nullptr, 0, nullptr));
    EXPECT_EQ(WaitForSingleObject(early, 5000), WAIT_OBJECT_0);
    GetExitCodeThread(early, &code);
    EXPECT_EQ(code, 77u);

    DWORD seen = 0;
    unsigned crtId = 0;
    auto crt = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CrtThread, &seen, 0, &crtId));
    c(crt);
    ASSERT_NE(crt, nullptr);
    EXPECT_EQ(WaitForSingleObject(crt, 5000), WAIT_OBJECT_0);
    GetExitCodeThread(crt, &code);
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(seen, crtId);
    errno = 0;
    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(errno, EINVAL);

    // The main thread gets an object on demand.
    EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
    ASSERT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);
}

TEST(Threads, PrioritiesAreKeptAsSet) {
    Closer c;
    HANDLE t = c(CreateThread(nullptr, 0, &ReturnParam, nullptr, CREATE_SUSPENDED, nullptr));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
    for (int p : {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                  THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                  THREAD_PRIORITY_TIME_CRITICAL}) {
        EXPECT_TRUE(SetThreadPriority(t, p));
        EXPECT_EQ(GetThreadPriority(t), p);
    }
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ResumeThread(t), 0u);
}

TEST(Threads, TerminateMarksEndedAndSignals) {
    Closer c;
    HANDLE gate = c(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE m = c(CreateMutexW(nullptr, FALSE, nullptr));
    struct Args {
        HANDLE gate, m;
        std::atomic<bool> owned{false};
        std::promise<void> ended;  // set as the host thread ends
    } args{gate, m, {}, {}};
    HANDLE t = c(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* a = static_cast<Args*>(p);
            // Destroyed at the host thread's end, after the stand-in has
            // handled the function's return value.
            thread_local struct EndMark {
                std::promise<void>* ended = nullptr;
                ~EndMark() {
                    if (ended) ended->set_value();
                }
            } mark;
            mark.ended = &a->ended;
            WaitForSingleObject(a->m, INFINITE);
            a->owned = true;
            WaitForSingleObject(a->gate, INFINITE);
            return 1;
        },
        &args, 0, nullptr));
    while (!args.owned) Sleep(1);
    ASSERT_TRUE(TerminateThread(t, 9));
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 9u);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    ReleaseMutex(m);
    // The real thread runs on and ends by itself; its return value does not
    // replace the code it was terminated with.
    auto ended = args.ended.get_future();
    SetEvent(gate);
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 9u);
}

// --- Critical sections, SRW locks, condition variables, init-once ---------------------------

TEST(CriticalSections, OwningThreadAndRecursion) {
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
    EXPECT_EQ(cs.SpinCount, 4000u);
    EXPECT_EQ(cs.OwningThread, nullptr);
    EnterCriticalSection(&cs);
    EXPECT_EQ(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(cs.OwningThread)),
              GetCurrentThreadId());
    EXPECT_EQ(cs.RecursionCount, 1);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    EXPECT_EQ(cs.RecursionCount, 2);
    std::atomic<BOOL> otherTry{TRUE};
    std::thread([&] { otherTry = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherTry.load());
    LeaveCriticalSection(&cs);
    EXPECT_NE(cs.OwningThread, nullptr);
    LeaveCriticalSection(&cs);
    EXPECT_EQ(cs.OwningThread, nullptr);
    EXPECT_EQ(cs.RecursionCount, 0);
    std::thread([&] {
        otherTry = TryEnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(otherTry.load());
    DeleteCriticalSection(&cs);
}

TEST(CriticalSections, SpinCountKeepsItsLow24Bits) {
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 0x12345678));
    EXPECT_EQ(cs.SpinCount, 0x345678u);
    EXPECT_EQ(SetCriticalSectionSpinCount(&cs, 0xFF000064), 0x345678u);
    EXPECT_EQ(cs.SpinCount, 100u);
    DeleteCriticalSection(&cs);
}

// Threads that spin for a held section and threads that sleep at once take
// it in turn, each increment made under it alone.
TEST(CriticalSections, SpinningAndSleepingEntriesExcludeEachOther) {
    CRITICAL_SECTION cs;
    InitializeCriticalSectionAndSpinCount(&cs, 4000);
    constexpr int kThreads = 8, kRounds = 20000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
                // Half of the threads drop the spin count now and then,
                // while the others enter.
                if (t % 2 && i % 1000 == 0) SetCriticalSectionSpinCount(&cs, i % 2000 ? 4000 : 0);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    DeleteCriticalSection(&cs);
}

TEST(Locks, SrwExclusiveExcludesShared) {
    SRWLOCK lock = SRWLOCK_INIT;
    AcquireSRWLockShared(&lock);
    EXPECT_TRUE(TryAcquireSRWLockShared(&lock));
    EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
    ReleaseSRWLockShared(&lock);
    ReleaseSRWLockShared(&lock);
    AcquireSRWLockExclusive(&lock);
    EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
    std::atomic<bool> got{false};
    std::thread reader([&] {
        AcquireSRWLockShared(&lock);
        got = true;
        ReleaseSRWLockShared(&lock);
    });
    Sleep(30);
    EXPECT_FALSE(got.load());
    ReleaseSRWLockExclusive(&lock);
    reader.join();
    EXPECT_TRUE(got.load());
}

TEST(Locks, ConditionVariableHandOff) {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE cv;
    InitializeConditionVariable(&cv);
    int stage = 0;
    std::thread consumer([&] {
        AcquireSRWLockExclusive(&lock);
        while (stage != 1) SleepConditionVariableSRW(&cv, &lock, INFINITE, 0);
        stage = 2;
        ReleaseSRWLockExclusive(&lock);
        WakeAllConditionVariable(&cv);
    });
    AcquireSRWLockExclusive(&lock);
    stage = 1;
    WakeConditionVariable(&cv);
    while (stage != 2) SleepConditionVariableSRW(&cv, &lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock);
    consumer.join();
    AcquireSRWLockShared(&lock);
    EXPECT_FALSE(SleepConditionVariableSRW(&cv, &lock, 10, CONDITION_VARIABLE_LOCKMODE_SHARED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    ReleaseSRWLockShared(&lock);
}

TEST(Locks, InitOnceRunsOnceAndRetriesAfterFailure) {
    INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    static std::atomic<int> calls;
    calls = 0;
    auto fail = [](PINIT_ONCE, PVOID, PVOID*) -> BOOL {
        ++calls;
        return FALSE;
    };
    auto succeed = [](PINIT_ONCE, PVOID p, PVOID* ctx) -> BOOL {
        ++calls;
        *ctx = p;
        return TRUE;
    };
    EXPECT_FALSE(InitOnceExecuteOnce(&once, fail, nullptr, nullptr));
    alignas(8) static int value;
    std::vector<std::thread> threads;
    std::atomic<int> matched{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            LPVOID ctx = nullptr;
            if (InitOnceExecuteOnce(&once, succeed, &value, &ctx) && ctx == &value) ++matched;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(matched.load(), 8);
}

// --- TLS and interlocked -------------------------------------------------------------------

TEST(Tls, SlotsAreThreadLocalAndClearedOnReuse) {
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 1, theirs = 2;
    ASSERT_TRUE(TlsSetValue(slot, &mine));
    SetLastError(123);
    EXPECT_EQ(TlsGetValue(slot), &mine);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    std::thread([&] {
        EXPECT_EQ(TlsGetValue(slot), nullptr);
        TlsSetValue(slot, &theirs);
        EXPECT_EQ(TlsGetValue(slot), &theirs);
    }).join();
    EXPECT_EQ(TlsGetValue(slot), &mine);
    ASSERT_TRUE(TlsFree(slot));
    EXPECT_FALSE(TlsFree(slot));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DWORD again = TlsAlloc();
    EXPECT_EQ(again, slot);                  // lowest free slot is reused ...
    EXPECT_EQ(TlsGetValue(again), nullptr);  // ... and reads as null
    TlsFree(again);
    EXPECT_EQ(TlsGetValue(5000), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(TlsSetValue(5000, &mine));
}

TEST(Tls, RunsOutAt1088Slots) {
    std::vector<DWORD> slots;
    for (;;) {
        DWORD s = TlsAlloc();
        if (s == TLS_OUT_OF_INDEXES) break;
        slots.push_back(s);
        ASSERT_LT(slots.size(), 2000u);
    }
    EXPECT_GE(slots.size(), 1000u);  // other users may hold a few
    EXPECT_LE(slots.size(), 1088u);
    EXPECT_LT(*std::max_element(slots.begin(), slots.end()), 1088u);
    for (DWORD s : slots) TlsFree(s);
    DWORD one = TlsAlloc();
    EXPECT_NE(one, TLS_OUT_OF_INDEXES);
    TlsFree(one);
}

TEST(Interlocked, ReturnValues) {
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 10), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 10);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 99), 13);  // no match: unchanged
    EXPECT_EQ(v, 13);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 13), 13);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(InterlockedOr(&v, 6), 1);
    EXPECT_EQ(InterlockedAnd(&v, 3), 7);
    EXPECT_EQ(v, 3);
    volatile LONG64 w = 0x100000000LL;
    EXPECT_EQ(InterlockedIncrement64(&w), 0x100000001LL);
    EXPECT_EQ(InterlockedCompareExchange64(&w, 7, 0x100000001LL), 0x100000001LL);
    EXPECT_EQ(InterlockedExchangeAdd64(&w, -8), 7);
    EXPECT_EQ(w, -1);
    int a = 0, b = 0;
    PVOID volatile p = &a;
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &a), &a);
    EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &b);
    EXPECT_EQ(p, nullptr);
}

}  // namespace
