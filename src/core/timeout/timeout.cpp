// The timeout monitor and its time-outs.
#include "core/timeout.h"

#include <atomic>

#include "core/assert.h"
#include "core/thread_pool.h"
#include "winsys/windows.h"

namespace Common {

// Runs callbacks after a delay, using one shared monitor thread that sleeps until the earliest due
// time in an ordered set. A time-out registers itself on Start; when due it is removed from the
// set and fired, on the monitor thread or on a pool thread of its own. Stopping it, or dropping
// its last handle, unregisters it and waits for a callback in progress. Locks are taken in one
// order, the time-out's before the monitor data's, so the monitor releases its own before firing.
ULONGLONG GetTickCount64Bit() {
    // Incremented whenever the top bit of the tick count differs from the
    // counter's lowest bit: twice per wrap of the 32-bit count.
    static std::atomic<DWORD> counter{0};
    DWORD ticks = GetTickCount();
    DWORD seen = counter.load();
    // A failed exchange reloads seen and tests again, so one crossing is counted once even when
    // several threads notice it.
    while (((ticks >> 31) & 1u) != (seen & 1u)) {
        if (counter.compare_exchange_weak(seen, seen + 1)) {
            ++seen;
            break;
        }
    }
    // Half the counter is the number of full wraps: ticks 0x80000001 moves it from 0 to 1 (high
    // part 0), then ticks 5 moves it to 2, giving 0x100000005. This relies on a call in each half
    // of the range, about 24.8 days.
    return (static_cast<ULONGLONG>(seen >> 1) << 32) | ticks;
}

// --- TimeoutImpl ---------------------------------------------------------

TimeoutImpl::TimeoutImpl(TimeoutCallback callback, void* argument,
                         std::shared_ptr<TimeoutMonitor> monitor, bool ownThread)
    : Callback(callback), Argument(argument), Monitor(std::move(monitor)), OwnThread(ownThread) {}

TimeoutImpl::~TimeoutImpl() {
    COMMON_ASSERT(!Started);
}

void TimeoutImpl::Start(DWORD milliseconds) {
    MutexGuard guard(Lock);
    COMMON_ASSERT(!Started);
    Started = true;
    // Must be set before Register, which uses it as the sort key; Unregister needs the same value
    // to find the entry again.
    DueTime = GetTickCount64Bit() + milliseconds;
    Monitor->Register(shared_from_this());
}

void TimeoutImpl::StopImpl() {
    MutexGuard guard(Lock);
    if (!Started) return;
    Started = false;
    // (Also called by the deleter, when no shared reference is left.)
    Monitor->Unregister(this);
    Finished.Set();
}

DWORD TimeoutImpl::FireOnOwnThread(void* argument) {
    std::unique_ptr<std::shared_ptr<TimeoutImpl>> self(
        static_cast<std::shared_ptr<TimeoutImpl>*>(argument));
    (*self)->Fire(true);
    return 0;
}

void TimeoutImpl::Fire(bool fromOwnThread) {
    MutexGuard guard(Lock);
    // A stop may have come between handing the callback to a pool thread and that thread getting
    // here; the callback is then skipped.
    if (!Started) return;
    if (!fromOwnThread && OwnThread) {
        // The heap copy keeps the time-out alive until the pool thread has run; FireOnOwnThread
        // takes it over and frees it.
        auto* self = new std::shared_ptr<TimeoutImpl>(shared_from_this());
        try {
            // Lock is held here, so the new thread blocks at the top of its own Fire until
            // PoolThread has been stored.
            PoolThread =
                GetDefaultThreadPool().CreateThread(&FireOnOwnThread, self, PRIORITY_NORMAL);
            return;
        } catch (...) {
            // No thread to be had: the callback runs here rather than never.
            delete self;
        }
    }
    RunningThreadId = GetCurrentThreadId();
    // Runs with Lock held, so a Stop from another thread blocks until the callback returns. A
    // callback that stops its own time-out depends on the mutex letting its owner lock it again.
    Result = Callback(Argument);
    RunningThreadId = 0;
    Started = false;
    Finished.Set();
}

void TimeoutImpl::WaitForCompletion() {
    DWORD self = GetCurrentThreadId();
    {
        MutexGuard guard(Lock);
        // A callback that stops its own time-out.
        if (RunningThreadId == self) return;
    }
    Finished.Wait();
    ThreadAccessor* poolThread = nullptr;
    {
        MutexGuard guard(Lock);
        poolThread = PoolThread.get();
    }
    // Finished is set before the pool thread has left Fire, hence this second wait. It is skipped
    // on the pool thread itself, which gets here when it drops the last reference, as it would
    // wait for itself.
    if (poolThread && poolThread->GetId() != self) poolThread->Wait();
}

void TimeoutImpl::Stop() {
    StopImpl();
    WaitForCompletion();
}

bool TimeoutImpl::WaitFinished(DWORD milliseconds) {
    return Finished.TimedWait(milliseconds);
}

DWORD TimeoutImpl::GetResult() const {
    MutexGuard guard(Lock);
    return Result;
}

// --- TimeoutMonitor --------------------------------------------------------

namespace {

Mutex& InstanceLock() {
    static Mutex lock;
    return lock;
}
std::weak_ptr<TimeoutMonitor>& CurrentMonitor() {
    static std::weak_ptr<TimeoutMonitor> monitor;
    return monitor;
}

}  // namespace

TimeoutMonitor::TimeoutMonitor() : Data_(std::make_shared<Data>()) {
    // The loop shares Data, not the monitor, so the thread does not keep the monitor alive and can
    // still read Stop after it is gone.
    auto* loopData = new std::shared_ptr<Data>(Data_);
    try {
        Data_->MonitorThread =
            GetDefaultThreadPool().CreateThread(&MonitorLoop, loopData, PRIORITY_NORMAL);
    } catch (...) {
        delete loopData;
        throw;
    }
}

TimeoutMonitor::~TimeoutMonitor() {
    DWORD monitorThread = 0;
    {
        MutexGuard guard(Data_->Lock);
        Data_->Stop = true;
        monitorThread = Data_->MonitorThread ? Data_->MonitorThread->GetId() : 0;
    }
    Data_->Wake.Set();
    // The last time-out may be released on the monitor thread, which then runs this destructor;
    // waiting there would never end.
    if (Data_->MonitorThread && monitorThread != GetCurrentThreadId()) Data_->MonitorThread->Wait();
}

std::shared_ptr<TimeoutMonitor> TimeoutMonitor::Instance() {
    Mutex& lock = InstanceLock();
    MutexGuard guard(lock);
    std::shared_ptr<TimeoutMonitor> monitor = CurrentMonitor().lock();
    if (!monitor) {
        monitor = std::make_shared<TimeoutMonitor>();
        // Held weakly: the time-outs own the monitor, so it goes with the last of them and a later
        // call makes a new one.
        CurrentMonitor() = monitor;
    }
    return monitor;
}

std::shared_ptr<Timeout> TimeoutMonitor::CreateTimeout(TimeoutCallback callback, void* argument,
                                                       DWORD milliseconds, bool ownThread) {
    auto* raw = new TimeoutImpl(callback, argument, Instance(), ownThread);
    // The deleter stops the time-out and waits before freeing it, so dropping the last handle can
    // block while a callback runs.
    std::shared_ptr<TimeoutImpl> timeout(raw, [](TimeoutImpl* impl) {
        impl->StopImpl();
        impl->WaitForCompletion();
        delete impl;
    });
    timeout->Start(milliseconds);
    return timeout;
}

void TimeoutMonitor::Register(const std::shared_ptr<TimeoutImpl>& timeout) {
    bool earliest = false;
    {
        MutexGuard guard(Data_->Lock);
        auto it =
            Data_->Pending.insert(PendingEntry{timeout->GetDueTime(), timeout.get(), timeout});
        // A later entry needs no wake-up, since the monitor already sleeps no longer than the
        // earliest one requires.
        earliest = it == Data_->Pending.begin();
    }
    if (earliest) Data_->Wake.Set();
}

void TimeoutMonitor::Unregister(const TimeoutImpl* timeout) {
    MutexGuard guard(Data_->Lock);
    // The key has an empty Ref, so the ordering must rest on due time and address. Nothing is
    // found if the monitor has already removed the entry to fire it.
    auto it = Data_->Pending.find(PendingEntry{timeout->GetDueTime(), timeout, {}});
    if (it != Data_->Pending.end()) Data_->Pending.erase(it);
}

DWORD TimeoutMonitor::GetThreadId() const {
    return Data_->MonitorThread ? Data_->MonitorThread->GetId() : 0;
}

DWORD TimeoutMonitor::MonitorLoop(void* argument) {
    std::shared_ptr<Data> data = std::move(*static_cast<std::shared_ptr<Data>*>(argument));
    delete static_cast<std::shared_ptr<Data>*>(argument);
    // Sleep until the first registration (or the end).
    data->Wake.Wait();
    for (;;) {
        DWORD waitMs = INFINITE;
        // Fires every time-out that is due, the lock released meanwhile.
        for (;;) {
            std::weak_ptr<TimeoutImpl> ref;
            {
                MutexGuard guard(data->Lock);
                // On return the guard goes before data, which may be the last owner of the mutex
                // being released.
                if (data->Stop) return 0;
                if (data->Pending.empty()) break;
                ULONGLONG now = GetTickCount64Bit();
                const PendingEntry& earliest = *data->Pending.begin();
                if (earliest.Due > now) {
                    ULONGLONG left = earliest.Due - now;
                    // INFINITE would mean sleeping without limit, so a longer delay is cut to
                    // 0xFFFFFFFE and the remainder is worked out again after waking.
                    waitMs = left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
                    break;
                }
                ref = earliest.Ref;
                // Erased before firing, so the next pass does not find the same entry again.
                data->Pending.erase(data->Pending.begin());
            }
            // A time-out whose last handle is just going is being stopped.
            // Dropping the reference may destroy the time-out (and with it
            // the monitor), which takes the lock: so it goes before the
            // lock is taken again.
            if (std::shared_ptr<TimeoutImpl> first = ref.lock()) first->Fire(false);
        }
        if (waitMs == INFINITE) {
            data->Wake.Wait();
        } else {
            data->Wake.TimedWait(waitMs);
        }
    }
    return 0;
}

}  // namespace Common
