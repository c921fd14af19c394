// Time-outs: a function called once after a number of milliseconds unless
// stopped first. One monitor thread (from the default pool) watches all
// time-outs of the process; it lives while some time-out refers to it.
#pragma once

#include <memory>
#include <set>

#include "core/sync.h"
#include "core/thread.h"

namespace Common {

typedef DWORD (*TimeoutCallback)(void* argument);

// Milliseconds of a 64-bit tick count built from GetTickCount (correct
// while it is read at least once every 2^31 ms).
ULONGLONG GetTickCount64Bit();

class TimeoutMonitor;

// What the creator of a time-out holds.
class Timeout {
public:
    virtual ~Timeout() = default;
    // Stops a time-out that has not fired and waits until a running
    // callback has finished.
    virtual void Stop() = 0;
    // Waits up to `milliseconds` for the time-out to have fired or been
    // stopped.
    virtual bool WaitFinished(DWORD milliseconds) = 0;
    // The callback's result (0xFFFFFFFF while it has not run).
    virtual DWORD GetResult() const = 0;
};

class TimeoutImpl : public Timeout, public std::enable_shared_from_this<TimeoutImpl> {
public:
    TimeoutImpl(TimeoutCallback callback, void* argument, std::shared_ptr<TimeoutMonitor> monitor,
                bool ownThread);
    ~TimeoutImpl() override;

    void Start(DWORD milliseconds);
    void StopImpl();
    void Fire(bool fromOwnThread);
    void WaitForCompletion();

    void Stop() override;
    bool WaitFinished(DWORD milliseconds) override;
    DWORD GetResult() const override;

    ULONGLONG GetDueTime() const { return DueTime; }

private:
    static DWORD FireOnOwnThread(void* argument);

    TimeoutCallback Callback;
    void* Argument;
    std::shared_ptr<TimeoutMonitor> Monitor;
    std::unique_ptr<ThreadAccessor> PoolThread;
    Event Finished{true, false};
    mutable Mutex Lock;
    DWORD Result = 0xFFFFFFFFu;
    ULONGLONG DueTime = 0;
    DWORD RunningThreadId = 0;
    bool OwnThread;
    bool Started = false;
};

class TimeoutMonitor {
public:
    // A pending time-out: its due time, its identity and a reference that
    // does not keep it alive (dropping the last handle of a pending
    // time-out stops it).
    struct PendingEntry {
        ULONGLONG Due;
        const TimeoutImpl* Identity;
        std::weak_ptr<TimeoutImpl> Ref;
    };
    // Orders pending time-outs by due time, then by identity.
    struct EarlierDue {
        bool operator()(const PendingEntry& a, const PendingEntry& b) const {
            if (a.Due != b.Due) return a.Due < b.Due;
            return a.Identity < b.Identity;
        }
    };

    struct Data {
        Mutex Lock;
        Event Wake{false, false};
        std::multiset<PendingEntry, EarlierDue> Pending;
        bool Stop = false;
        std::unique_ptr<ThreadAccessor> MonitorThread;
    };

    // The current monitor; creates one (and its thread) when none exists.
    static std::shared_ptr<TimeoutMonitor> Instance();
    // A started time-out; dropping the last reference stops it and waits
    // for a running callback. With `ownThread` the callback runs on a pool
    // thread of its own, so a slow callback delays no other time-out.
    static std::shared_ptr<Timeout> CreateTimeout(TimeoutCallback callback, void* argument,
                                                  DWORD milliseconds, bool ownThread);

    TimeoutMonitor();
    ~TimeoutMonitor();
    TimeoutMonitor(const TimeoutMonitor&) = delete;
    TimeoutMonitor& operator=(const TimeoutMonitor&) = delete;

    void Register(const std::shared_ptr<TimeoutImpl>& timeout);
    void Unregister(const TimeoutImpl* timeout);

    // The id of the monitor thread (for tests and diagnostics).
    DWORD GetThreadId() const;

private:
    static DWORD MonitorLoop(void* argument);
    std::shared_ptr<Data> Data_;
};

}  // namespace Common
