// Which threads a release wakes: a release of one lock wakes one sleeper
// of that lock, and none of another lock's. A thread asleep in the kernel
// makes no voluntary context switch until it is woken, so the counts the
// kernel keeps per thread show every wake.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "winsys/windows.h"

namespace {

std::string TaskFile(long tid, const char* name) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True while the thread sleeps (state S in its stat line).
bool Asleep(long tid) {
    std::string stat = TaskFile(tid, "stat");
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

long VoluntarySwitches(long tid) {
    std::string status = TaskFile(tid, "status");
    std::size_t at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 24));
}

void AwaitAsleep(const std::vector<long>& tids) {
    for (long tid : tids)
        while (!Asleep(tid)) std::this_thread::yield();
}

// A lock as the test uses it.
struct LockKind {
    const char* name;
    std::function<void(void*)> take, release;
};

struct AnyLock {
    CRITICAL_SECTION cs;
    SRWLOCK srw = SRWLOCK_INIT;
    AnyLock() { InitializeCriticalSection(&cs); }
    ~AnyLock() { DeleteCriticalSection(&cs); }
};

std::vector<LockKind> Kinds() {
    auto cs = [](void* l) { return &static_cast<AnyLock*>(l)->cs; };
    auto srw = [](void* l) { return &static_cast<AnyLock*>(l)->srw; };
    return {
        {"critical section", [=](void* l) { EnterCriticalSection(cs(l)); },
         [=](void* l) { LeaveCriticalSection(cs(l)); }},
        {"SRW exclusive", [=](void* l) { AcquireSRWLockExclusive(srw(l)); },
         [=](void* l) { ReleaseSRWLockExclusive(srw(l)); }},
    };
}

TEST(LockWakes, ReleaseWakesOneSleeperOfItsOwnLockOnly) {
    for (const LockKind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        AnyLock a, b;
        constexpr int kSleepers = 3;
        std::atomic<int> entered{0}, started{0};
        std::atomic<bool> go{false};
        std::vector<long> tids(kSleepers);
        std::vector<std::thread> sleepers;
        kind.take(&a);
        for (int i = 0; i < kSleepers; ++i)
            sleepers.emplace_back([&, i] {
                tids[i] = syscall(SYS_gettid);
                GetCurrentThreadId();  // registers the thread before it sleeps
                ++started;
                kind.take(&a);
                ++entered;
                while (!go) std::this_thread::yield();
                kind.release(&a);
            });
        while (started != kSleepers) std::this_thread::yield();
        AwaitAsleep(tids);
        std::vector<long> before;
        for (long tid : tids) before.push_back(VoluntarySwitches(tid));

        // Twenty contended releases of the other lock: each has a sleeper.
        std::atomic<int> turn{0}, done{0};
        std::atomic<long> helperTid{0};
        std::thread helper([&] {
            GetCurrentThreadId();
            helperTid = syscall(SYS_gettid);
            for (int i = 1; i <= 20; ++i) {
                while (turn != i) std::this_thread::yield();
                kind.take(&b);
                kind.release(&b);
                done = i;
            }
        });
        for (int i = 1; i <= 20; ++i) {
            kind.take(&b);
            turn = i;
            while (helperTid == 0) std::this_thread::yield();
            AwaitAsleep({helperTid});
            kind.release(&b);
            while (done != i) std::this_thread::yield();
        }
        helper.join();
        for (int i = 0; i < kSleepers; ++i)
            EXPECT_EQ(VoluntarySwitches(tids[i]), before[i])
                << "a sleeper of one lock woke for another";

        // One release of their own lock: one sleeper gets in, the others
        // sleep on without having woken.
        kind.release(&a);
        while (entered != 1) std::this_thread::yield();
        int woken = 0;
        for (int i = 0; i < kSleepers; ++i)
            if (!Asleep(tids[i]) || VoluntarySwitches(tids[i]) != before[i]) ++woken;
        EXPECT_EQ(woken, 1);
        go = true;
        for (auto& t : sleepers) t.join();
        EXPECT_EQ(entered.load(), kSleepers);
    }
}

TEST(LockWakes, ConditionWakeWakesOneUntimedSleeperAndWakeAllTheRest) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    CONDITION_VARIABLE cv;
    InitializeConditionVariable(&cv);
    constexpr int kSleepers = 3;
    int tickets = 0;
    std::atomic<int> consumed{0}, started{0};
    std::vector<long> tids(kSleepers);
    std::vector<std::thread> sleepers;
    for (int i = 0; i < kSleepers; ++i)
        sleepers.emplace_back([&, i] {
            GetCurrentThreadId();
            tids[i] = syscall(SYS_gettid);
            EnterCriticalSection(&cs);
            ++started;
            while (tickets == 0) SleepConditionVariableCS(&cv, &cs, INFINITE);
            --tickets;
            ++consumed;
            LeaveCriticalSection(&cs);
        });
    while (started != kSleepers) std::this_thread::yield();
    AwaitAsleep(tids);
    std::vector<long> before;
    for (long tid : tids) before.push_back(VoluntarySwitches(tid));

    EnterCriticalSection(&cs);
    tickets = 1;
    LeaveCriticalSection(&cs);
    WakeConditionVariable(&cv);
    while (consumed != 1) std::this_thread::yield();
    int woken = 0;
    for (int i = 0; i < kSleepers; ++i)
        if (!Asleep(tids[i]) || VoluntarySwitches(tids[i]) != before[i]) ++woken;
    EXPECT_EQ(woken, 1);

    EnterCriticalSection(&cs);
    tickets = kSleepers - 1;
    LeaveCriticalSection(&cs);
    WakeAllConditionVariable(&cv);
    for (auto& t : sleepers) t.join();
    EXPECT_EQ(consumed.load(), kSleepers);
    EXPECT_EQ(tickets, 0);
    DeleteCriticalSection(&cs);
}

// Readers and writers on one SRW lock, and a hand-off through a condition
// variable with untimed waits: a lost wake shows as a hang, a reader let in
// beside a writer as a torn pair.
TEST(LockWakes, SrwReadersWritersAndHandOffsLoseNoWake) {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE cv = CONDITION_VARIABLE_INIT;
    long first = 0, second = 0;
    std::atomic<int> torn{0};
    int queue = 0, taken = 0;
    constexpr int kWriters = 3, kReaders = 4, kRounds = 3000;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                AcquireSRWLockExclusive(&lock);
                ++first;
                ++second;
                ++queue;
                ReleaseSRWLockExclusive(&lock);
                WakeConditionVariable(&cv);
            }
        });
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                AcquireSRWLockShared(&lock);
                if (first != second) ++torn;
                ReleaseSRWLockShared(&lock);
            }
        });
    // Two consumers take every item the writers queued.
    for (int c = 0; c < 2; ++c)
        threads.emplace_back([&] {
            AcquireSRWLockExclusive(&lock);
            for (;;) {
                while (queue == 0 && taken < kWriters * kRounds)
                    SleepConditionVariableSRW(&cv, &lock, INFINITE, 0);
                if (taken == kWriters * kRounds) break;
                --queue;
                ++taken;
            }
            ReleaseSRWLockExclusive(&lock);
            WakeAllConditionVariable(&cv);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(first, kWriters * kRounds);
    EXPECT_EQ(taken, kWriters * kRounds);
}

}  // namespace
