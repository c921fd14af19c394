// The core's locks and events: thin, strict wrappers over Windows objects.
// Threads are identified by their Windows thread id.
#pragma once

#include <atomic>
#include <cstdint>

#include "winsys/base.h"
#include "winsys/sync.h"

// A counting semaphore (maximum count 0x7FFFFFFF) that throws a
// Common::Error when the system fails.
class Semaphore {
public:
    explicit Semaphore(LONG initialCount);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Signal();
    void Signal(LONG count);
    void Wait();

private:
    HANDLE Handle_ = nullptr;
};

namespace Common {

inline DWORD GetCurrentThreadId() {
    return ::GetCurrentThreadId();
}

// A non-recursive-use mutex over a critical section that asserts correct
// use: only the owner unlocks it, and it is free when destroyed. (The
// critical section itself lets its owner lock again; every Lock needs its
// Unlock.)
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock();
    void Unlock();

private:
    CRITICAL_SECTION Data_;
};

// Says that a guard takes over a lock the calling thread already holds.
struct AdoptLockTag {
    explicit AdoptLockTag() = default;
};
inline constexpr AdoptLockTag AdoptLock{};

// Unlocks a mutex that its creator has locked (or nothing, for null) when it
// goes out of scope. The tag makes the call site say that the lock is
// already held.
class MutexLock {
public:
    MutexLock(AdoptLockTag, Mutex* locked) : Mutex_(locked) {}
    ~MutexLock() {
        if (Mutex_) Mutex_->Unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* Mutex_;
};

// Locks a mutex for its own lifetime.
class MutexGuard {
public:
    explicit MutexGuard(Mutex& mutex) : Mutex_(mutex) { Mutex_.Lock(); }
    ~MutexGuard() { Mutex_.Unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& Mutex_;
};

class Event {
public:
    Event(bool manualReset, bool initiallySignalled);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    void Wait();
    // True when the event was signalled within `milliseconds`.
    bool TimedWait(DWORD milliseconds);
    HANDLE GetHandle() const { return Handle_; }

private:
    HANDLE Handle_ = nullptr;
};

// Waits without time-out for any one of `handles`; the index of the
// signalled one, or -1 for any other result.
int WaitForAnyEvent(const HANDLE* handles, DWORD count);

// A reader-writer lock. A thread may hold read and write locks at once,
// write-lock recursively, and take the write lock while holding only read
// locks of its own. Readers are not held back by waiting writers, and take
// no exclusive section: a read lock is one atomic step on the lock's word,
// so readers on many threads do not queue behind each other.
class RWMutex {
public:
    RWMutex();
    ~RWMutex();
    RWMutex(const RWMutex&) = delete;
    RWMutex& operator=(const RWMutex&) = delete;

    void LockRead();
    void UnlockRead();
    void LockWrite();
    void UnlockWrite();

private:
    // The read locks the calling thread holds of this lock (0 when none);
    // Change adds to them.
    LONG OwnReads() const;
    void ChangeOwnReads(LONG by);
    // Sleeps until `ready` (given the word) holds; one call may also return
    // on a wake meant for a change that did not make it hold.
    template <class Ready>
    void WaitFor(Ready ready);
    void WakeWaiters();

    // The read locks held (in the low bits) and kWriter while the write
    // lock is held. Changed with sequentially consistent steps only: a
    // waiter counts itself and then reads the word; a change of the word
    // is followed by a read of that count, so either the waiter sees the
    // change or the change's maker wakes it.
    static constexpr std::int64_t kWriter = std::int64_t{1} << 40;
    std::atomic<std::int64_t> State_{0};
    // The writer: stored by itself only, so a relaxed read answers "is it
    // the calling thread?" exactly.
    std::atomic<DWORD> WrOwnerId_{0};
    LONG RecursionCount = 0;  // the writer's own
    std::atomic<LONG> WaitCount_{0};
    ::Semaphore Wake_{0};
    Mutex Guard_;  // a waiter's count and sleep against a waker's count and wake
};

// Holds a read lock of an RWMutex for its own lifetime.
class ReadLockGuard {
public:
    explicit ReadLockGuard(RWMutex& mutex) : Mutex_(mutex) { Mutex_.LockRead(); }
    ~ReadLockGuard() { Mutex_.UnlockRead(); }
    ReadLockGuard(const ReadLockGuard&) = delete;
    ReadLockGuard& operator=(const ReadLockGuard&) = delete;

private:
    RWMutex& Mutex_;
};

// Holds the write lock of an RWMutex for its own lifetime.
class WriteLockGuard {
public:
    explicit WriteLockGuard(RWMutex& mutex) : Mutex_(mutex) { Mutex_.LockWrite(); }
    ~WriteLockGuard() { Mutex_.UnlockWrite(); }
    WriteLockGuard(const WriteLockGuard&) = delete;
    WriteLockGuard& operator=(const WriteLockGuard&) = delete;

private:
    RWMutex& Mutex_;
};

// A light recursive lock for process-wide statics: it needs no kernel
// object while uncontended and can be constant-initialised.
class RecursiveLock {
public:
    constexpr RecursiveLock() = default;
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void Lock();
    void Unlock();

private:
    HANDLE AcquireEvent();
    void ReleaseEventIfUncontended();

    std::atomic<LONG> LockCount_{0};
    LONG Recursion_ = 0;
    std::atomic<DWORD> Owner_{0};
    std::atomic<HANDLE> Event_{nullptr};
    std::atomic<bool> Closing_{false};
};

// Scoped holder of a RecursiveLock.
class RecursiveLockGuard {
public:
    explicit RecursiveLockGuard(RecursiveLock& lock) : Lock_(lock) { Lock_.Lock(); }
    ~RecursiveLockGuard() { Lock_.Unlock(); }
    RecursiveLockGuard(const RecursiveLockGuard&) = delete;
    RecursiveLockGuard& operator=(const RecursiveLockGuard&) = delete;

private:
    RecursiveLock& Lock_;
};

}  // namespace Common
