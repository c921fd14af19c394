#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "winsys/windows.h"

namespace {

// Producers post a semaphore and an auto-reset event; consumers take them
// with wait-any and wait-all, counting under a mutex, a critical section
// (one that sleeps at once, one that spins first) and an SRW lock. Every post must be consumed
// exactly once; a lost wake-up or a deadlock shows as a time-out.
TEST(SyncStress, NoLostWakeUpsNoDeadlock) {
    constexpr int kProducers = 4, kConsumers = 4, kPosts = 3000;
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CRITICAL_SECTION cs, spinning;
    InitializeCriticalSection(&cs);
    InitializeCriticalSectionAndSpinCount(&spinning, 4000);
    SRWLOCK srw = SRWLOCK_INIT;
    long byMutex = 0, byCs = 0, bySpinning = 0, bySrw = 0;
    std::atomic<int> consumed{0}, timeouts{0}, pings{0};

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i) {
                ReleaseSemaphore(sem, 1, nullptr);
                if (i % 16 == 0) SetEvent(ping);
                if (i % 64 == 0) Sleep(0);
            }
        });
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&] {
            HANDLE any[3] = {done, sem, ping};
            for (;;) {
                DWORD r = WaitForMultipleObjects(3, any, FALSE, 5000);
                if (r == WAIT_OBJECT_0) break;
                if (r == WAIT_TIMEOUT) {
                    ++timeouts;
                    break;
                }
                if (r == WAIT_OBJECT_0 + 2) {
                    ++pings;
                    continue;
                }
                ASSERT_EQ(r, WAIT_OBJECT_0 + 1);
                ASSERT_EQ(WaitForSingleObject(mutex, 5000), WAIT_OBJECT_0);
                ++byMutex;
                ReleaseMutex(mutex);
                EnterCriticalSection(&cs);
                EnterCriticalSection(&cs);
                ++byCs;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
                EnterCriticalSection(&spinning);
                ++bySpinning;
                LeaveCriticalSection(&spinning);
                AcquireSRWLockExclusive(&srw);
                ++bySrw;
                ReleaseSRWLockExclusive(&srw);
                if (++consumed == kProducers * kPosts) SetEvent(done);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(timeouts.load(), 0);
    EXPECT_EQ(consumed.load(), kProducers * kPosts);
    EXPECT_EQ(byMutex, kProducers * kPosts);
    EXPECT_EQ(byCs, kProducers * kPosts);
    EXPECT_EQ(bySpinning, kProducers * kPosts);
    EXPECT_EQ(bySrw, kProducers * kPosts);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
    // The ping event may go unseen: wait-any prefers the lower index, and
    // the semaphore can stay signalled for the whole run on a loaded machine.

    // Wait-all between two semaphores from many threads: pairs are taken
    // atomically, so the counts stay equal.
    HANDLE a = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    HANDLE b = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    constexpr int kPairs = 2000;
    std::atomic<int> taken{0};
    threads.clear();
    for (int c = 0; c < 4; ++c)
        threads.emplace_back([&] {
            HANDLE both[2] = {a, b};
            while (taken.load() < kPairs) {
                DWORD r = WaitForMultipleObjects(2, both, TRUE, 50);
                if (r == WAIT_OBJECT_0) ++taken;
            }
        });
    for (int i = 0; i < kPairs; ++i) {
        ReleaseSemaphore(a, 1, nullptr);
        ReleaseSemaphore(b, 1, nullptr);
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken.load(), kPairs);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);

    DeleteCriticalSection(&cs);
    for (HANDLE h : {sem, mutex, done, ping, a, b}) CloseHandle(h);
}

}  // namespace
