// The core locks and events, their assertions, and a stress run of many
// threads and many waits.
#include "core/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/thread.h"
#include "support/core/core_assert_capture.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

using coretest::AssertionCapture;

// Runs `body` on another thread and tells whether it finished within `ms`.
class Background {
public:
    template <class F>
    explicit Background(F body)
        : Thread_([this, body] {
              body();
              Done_.store(true);
          }) {}
    ~Background() { Thread_.join(); }
    bool FinishedWithin(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!Done_.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return Done_.load();
    }

private:
    std::atomic<bool> Done_{false};
    std::thread Thread_;
};

TEST(Mutex, DestroyingItLockedAsserts) {
    AssertionCapture capture;
    Common::Mutex mutex;
    mutex.Lock();
    mutex.Lock();  // the owner may lock again
    mutex.Unlock();
    mutex.Unlock();
    EXPECT_TRUE(AssertionCapture::Expressions().empty());

    alignas(Common::Mutex) unsigned char storage[sizeof(Common::Mutex)];
    auto* held = new (storage) Common::Mutex;
    held->Lock();
    held->~Mutex();
    auto texts = AssertionCapture::Expressions();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "MUTEX_DATA.OwningThread == 0 || (GetVersion() & 0x80000000)");
}

TEST(Mutex, UnlockWithoutOwningItAsserts) {
    AssertionCapture capture;
    Common::Mutex mutex;
    mutex.Unlock();
    auto texts = AssertionCapture::Expressions();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0],
              "*reinterpret_cast<DWORD*>(&MUTEX_DATA.OwningThread) == GetCurrentThreadId() || "
              "(GetVersion() & 0x80000000)");
}

TEST(Event, TimedWaitAndWaitForAny) {
    Common::Event manual(true, false);
    Common::Event automatic(false, false);
    EXPECT_FALSE(manual.TimedWait(0));
    manual.Set();
    EXPECT_TRUE(manual.TimedWait(0));
    EXPECT_TRUE(manual.TimedWait(0));  // stays set
    manual.Reset();
    EXPECT_FALSE(manual.TimedWait(10));

    automatic.Set();
    EXPECT_TRUE(automatic.TimedWait(0));
    EXPECT_FALSE(automatic.TimedWait(0));  // taken by the first wait

    HANDLE handles[] = {manual.GetHandle(), automatic.GetHandle()};
    Background setter([&] {
        Common::Sleep(20);
        automatic.Set();
    });
    EXPECT_EQ(Common::WaitForAnyEvent(handles, 2), 1);
    EXPECT_TRUE(setter.FinishedWithin(2000));
    HANDLE bad[] = {nullptr};
    EXPECT_EQ(Common::WaitForAnyEvent(bad, 1), -1);
}

TEST(Semaphore, FailuresThrowWithTheWindowsErrorAsCause) {
    {
        Semaphore semaphore(0);
        semaphore.Signal(2);
        semaphore.Wait();
        semaphore.Wait();
        winsys::testing::FailNextCalls("ReleaseSemaphore", 1, ERROR_ACCESS_DENIED);
        semaphore.Signal(0);  // no system call: the forced failure stays armed
        try {
            semaphore.Signal();
            FAIL() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), 21u);
            EXPECT_EQ(error.Head()->location.function, std::string("Semaphore::Signal"));
            EXPECT_EQ(error.Head()->location.line, 189u);
            EXPECT_TRUE(error.GetCause().IsSet());
        }
        // Signalling past the maximum fails in the system.
        semaphore.Signal(0x7FFFFFFF);
        try {
            semaphore.Signal(1);
            FAIL() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), 21u);
            EXPECT_EQ(error.Head()->location.line, 199u);
        }
    }
    winsys::testing::FailNextCalls("CreateSemaphoreA", 1, ERROR_NOT_ENOUGH_MEMORY);
    try {
        Semaphore semaphore(0);
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 20u);
        EXPECT_EQ(error.Head()->location.line, 175u);
    }
}

TEST(RWMutex, ReadLockUpgradesOnlyWithoutOtherReaders) {
    Common::RWMutex lock;
    lock.LockRead();
    lock.LockWrite();  // only our own read lock: granted
    lock.UnlockWrite();
    lock.UnlockRead();

    std::atomic<bool> reading{false}, release{false};
    std::thread reader([&] {
        lock.LockRead();
        reading.store(true);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.UnlockRead();
    });
    while (!reading.load()) std::this_thread::yield();
    lock.LockRead();
    std::atomic<bool> written{false};
    {
        Background writer([&] {
            lock.LockWrite();
            written.store(true);
            lock.UnlockWrite();
        });
        EXPECT_FALSE(writer.FinishedWithin(50));  // two readers hold it
        lock.UnlockRead();
        EXPECT_FALSE(writer.FinishedWithin(50));  // the other reader still does
        release.store(true);
        EXPECT_TRUE(writer.FinishedWithin(5000));
    }
    reader.join();
    EXPECT_TRUE(written.load());
}

TEST(RWMutex, WriteOwnerReadsAndNestedWritesNeedAsManyUnlocks) {
    AssertionCapture capture;
    Common::RWMutex lock;
    lock.LockWrite();
    lock.LockRead();
    lock.UnlockRead();  // asserts nothing
    lock.LockWrite();
    std::atomic<bool> read{false};
    {
        Background reader([&] {
            lock.LockRead();
            read.store(true);
            lock.UnlockRead();
        });
        lock.UnlockWrite();
        EXPECT_FALSE(reader.FinishedWithin(50));
        lock.UnlockWrite();
        EXPECT_TRUE(reader.FinishedWithin(5000));
    }
    EXPECT_TRUE(read.load());
    EXPECT_TRUE(AssertionCapture::Expressions().empty());
}

// An unlock by a thread that does not hold the write lock is reported and
// leaves the writer's lock alone.
TEST(RWMutex, WriteUnlockByAnotherThreadAssertsAndChangesNothing) {
    AssertionCapture capture;
    Common::RWMutex lock;
    Common::Event locked(true, false), release(true, false);
    std::thread writer([&] {
        lock.LockWrite();
        locked.Set();
        release.Wait();
        lock.UnlockWrite();
    });
    locked.Wait();
    lock.UnlockWrite();
    auto texts = AssertionCapture::Expressions();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "WrOwnerId == 0 || WrOwnerId == Common::GetCurrentThreadId()");
    std::atomic<bool> read{false};
    {
        Background reader([&] {
            lock.LockRead();
            read.store(true);
            lock.UnlockRead();
        });
        EXPECT_FALSE(reader.FinishedWithin(50));  // the writer still holds it
        release.Set();
        EXPECT_TRUE(reader.FinishedWithin(5000));
    }
    writer.join();
    EXPECT_TRUE(read.load());
}

// Readers on many threads at once beside writers that change two fields
// together (reading inside their write, and writing recursively): a reader
// never sees a half-made change, and no change is lost.
TEST(RWMutex, ReadersSeeWholeChangesBesideWriters) {
    Common::RWMutex lock;
    long first = 0, second = 0;
    constexpr int kWriters = 2, kReaders = 6, kRounds = 4000;
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Common::WriteLockGuard write(lock);
                ++first;
                {
                    Common::ReadLockGuard read(lock);
                    Common::WriteLockGuard again(lock);
                    ++second;
                }
            }
        });
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Common::ReadLockGuard read(lock);
                if (first != second) ++torn;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(first, long{kWriters} * kRounds);
    EXPECT_EQ(second, first);
}

TEST(RWMutex, DestroyingItWriteLockedAsserts) {
    AssertionCapture capture;
    {
        Common::RWMutex lock;
        lock.LockWrite();
    }
    auto texts = AssertionCapture::Expressions();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "WrOwnerId == 0 && RecursionCount == 0 && WaitCount == 0");
}

TEST(RecursiveLock, FreeOnlyAfterAsManyUnlocks) {
    static Common::RecursiveLock lock;  // as for a process-wide static
    lock.Lock();
    lock.Lock();
    lock.Lock();
    std::atomic<bool> entered{false};
    {
        Background other([&] {
            lock.Lock();
            entered.store(true);
            lock.Unlock();
        });
        lock.Unlock();
        lock.Unlock();
        EXPECT_FALSE(other.FinishedWithin(50));
        lock.Unlock();
        EXPECT_TRUE(other.FinishedWithin(5000));
    }
    EXPECT_TRUE(entered.load());
}

// Many threads, many waits: counters guarded by each lock must come out
// exact, every produced unit must be consumed (no lost wake-up), and all
// of it must end well within the watchdog's time (no deadlock).
TEST(LocksStress, ManyThreadsManyWaitsNoLostWakeUpNoDeadlock) {
    constexpr int THREADS = 16;
    constexpr int ROUNDS = 2000;
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!finished.load()) {
            if (std::chrono::steady_clock::now() > until) {
                std::fprintf(stderr, "lock stress test deadlocked\n");
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    Common::Mutex mutex;
    Common::RWMutex rw;
    static Common::RecursiveLock recursive;
    Semaphore items(0);
    Common::Event ping(false, false), pong(false, false);
    long mutexCount = 0, rwCount = 0, recursiveCount = 0;
    std::atomic<long> consumed{0};
    std::atomic<long> readerMismatches{0};

    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; ++i) {
                mutex.Lock();
                ++mutexCount;
                mutex.Unlock();

                if ((i + t) % 4 == 0) {
                    rw.LockWrite();
                    rw.LockRead();  // the owner may read
                    ++rwCount;
                    rw.UnlockRead();
                    rw.UnlockWrite();
                } else {
                    rw.LockRead();
                    long seen = rwCount;
                    if (seen != rwCount) readerMismatches.fetch_add(1);
                    rw.UnlockRead();
                }

                recursive.Lock();
                recursive.Lock();
                ++recursiveCount;
                recursive.Unlock();
                recursive.Unlock();

                // Half the threads produce, half consume.
                if (t % 2 == 0) {
                    items.Signal();
                } else {
                    items.Wait();
                    consumed.fetch_add(1);
                }
            }
        });
    }
    // Event ping-pong beside the rest: every Set meets its Wait, also when
    // the waiter polls with short timed waits.
    std::thread ponger([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            if (i % 2)
                ping.Wait();
            else
                while (!ping.TimedWait(1)) {
                }
            pong.Set();
        }
    });
    for (int i = 0; i < ROUNDS; ++i) {
        ping.Set();
        pong.Wait();
    }
    ponger.join();
    for (auto& thread : threads) thread.join();
    finished.store(true);
    watchdog.join();

    EXPECT_EQ(mutexCount, THREADS * ROUNDS);
    EXPECT_EQ(recursiveCount, THREADS * ROUNDS);
    long writes = 0;
    for (int t = 0; t < THREADS; ++t)
        for (int i = 0; i < ROUNDS; ++i) writes += (i + t) % 4 == 0;
    EXPECT_EQ(rwCount, writes);
    EXPECT_EQ(readerMismatches.load(), 0);
    EXPECT_EQ(consumed.load(), THREADS / 2 * ROUNDS);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

}  // namespace
