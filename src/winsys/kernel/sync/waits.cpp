// The waits on every waitable kernel object: the wait machinery, the
// lock-free acquire of a named mutex, the marks of the timed waits under way
// and the wait functions.
#include <algorithm>
#include <chrono>
#include <climits>
#include <list>
#include <optional>
#include <set>
#include <thread>

#include "internal/clock.h"
#include "internal/fault.h"
#include "internal/handles.h"
#include "internal/machine_store.h"
#include "internal/threads.h"
#include "sync/object_internals.h"
#include "sync/timed_waits.h"
#include "winsys/sync.h"
#include "winsys/testing.h"

namespace winsys {
namespace {

// --- Waiting ----------------------------------------------------------------

// Threads of this process sleeping on the store's wake word in a wait that
// has named objects; a change of local signal state wakes them too.
std::atomic<int> g_storeSleepers{0};

void WakeStoreSleepers() {
    if (g_storeSleepers.load(std::memory_order_seq_cst) > 0) store::Wake();
}

const bool g_notifyRegistered = (SetDispatcherNotifyHook(&WakeStoreSleepers), true);

// The longest a wait with named objects sleeps before it looks again (for
// an owner that died, or a signal whose wake-up died with its process).
constexpr ULONGLONG kStoreSliceMs = 50;

using Objects = std::vector<std::shared_ptr<KernelObject>>;

// Under the objects lock: named mutexes of `objects` owned by a process that
// has ended are given up (abandoned) with everything else it held.
void ReapOwnersLocked(const Objects& objects) {
    for (const auto& o : objects) {
        NamedObject* named = AsNamed(*o);
        if (!named || named->Kind() != HandleKind::Mutex) continue;
        std::uint64_t w = store::MutexWord(named->Slot()).load(std::memory_order_acquire);
        int owner = store::mutex_word::OwnerProcess(w);
        if (store::mutex_word::Owned(w) && owner != named->process &&
            !store::SlotAlive(store::TheStore().processes[owner]))
            store::ReapProcessLocked(owner);
    }
}

// This process's threads waiting for each named mutex (under the objects
// lock); a process is marked in the slot's `waiting` while it has one.
std::vector<std::uint32_t>& LocalMutexWaits() {
    static auto* counts = new std::vector<std::uint32_t>(store::kObjects);
    return *counts;
}

// Under the objects lock: registers (`delta` 1) or unregisters (-1) the
// calling thread as a waiter of the named mutexes of `objects`, keeping
// each word's kWaiters flag in step.
void CountMutexWaitersLocked(const Objects& objects, int delta) {
    for (const auto& object : objects) {
        NamedObject* named = AsNamed(*object);
        if (!named || named->Kind() != HandleKind::Mutex) continue;
        store::ObjectSlot& o = named->Slot();
        std::uint32_t& local = LocalMutexWaits()[named->index];
        local += static_cast<std::uint32_t>(delta);
        const std::uint64_t bit = std::uint64_t{1} << (named->process % 64);
        if (local != 0)
            o.waiting[named->process / 64] |= bit;
        else
            o.waiting[named->process / 64] &= ~bit;
        auto word = store::MutexWord(o);
        if (store::AnyWaiting(o))
            word.fetch_or(store::mutex_word::kWaiters, std::memory_order_acq_rel);
        else
            word.fetch_and(~store::mutex_word::kWaiters, std::memory_order_acq_rel);
    }
}

// Waits for `objects` (any or all) under the dispatcher lock, and the
// objects lock when `shared` (some object is named); `before` runs under the
// same locks first and may fail the wait with an error.
template <class Before>
DWORD WaitCore(const Objects& objects, bool all, bool shared, DWORD timeout, Before before) {
    DWORD tid = GetCurrentThreadId();
    ULONGLONG deadline = timeout == INFINITE ? ULLONG_MAX : TickCountMs() + timeout;
    std::unique_lock<std::mutex> lock(DispatcherLock());
    std::optional<store::ObjectsGuard> storeLock;
    if (shared) storeLock.emplace();
    DWORD error = before();
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return WAIT_FAILED;
    }
    // From here the named mutexes of the wait change only under the
    // objects lock.
    if (shared) CountMutexWaitersLocked(objects, 1);
    // The wait is registered (for PulseEvent and the clock's tests) once
    // it has to sleep.
    WaitBlock block{tid, &objects, all};
    std::optional<TimedWaitMark> mark;
    bool registered = false;
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (shared) ReapOwnersLocked(objects);
        if (!all) {
            bool done = false;
            for (size_t i = 0; i < objects.size() && !done; ++i) {
                if (!objects[i]->IsSignaled(tid)) continue;
                bool abandoned = objects[i]->Acquire(tid);
                result = static_cast<DWORD>(i) + (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
                done = true;
            }
            if (done) break;
        } else if (std::all_of(objects.begin(), objects.end(),
                               [tid](const auto& o) { return o->IsSignaled(tid); })) {
            result = WAIT_OBJECT_0;
            for (size_t i = objects.size(); i-- > 0;)
                if (objects[i]->Acquire(tid)) result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
            break;
        }
        if (timeout == 0) break;
        ULONGLONG now = TickCountMs();
        if (now >= deadline) break;
        if (!registered) {
            registered = true;
            mark.emplace(deadline);
            Waiters().push_back(&block);
        }
        if (!shared) {
            WaitDispatcherUntil(lock, deadline);
            continue;
        }
        // Sleep on the wake word, read under both locks: a named change
        // after the read bumps it, and so does a local one (through the
        // dispatcher's notify hook, as this thread is counted).
        ULONGLONG slice = kStoreSliceMs;
        if (!testing::VirtualClockActive() && deadline - now < slice) slice = deadline - now;
        std::uint32_t seen = store::WakeSerial();
        g_storeSleepers.fetch_add(1, std::memory_order_seq_cst);
        store::SleepWhile(seen, slice, [&] {
            storeLock.reset();
            lock.unlock();
        });
        lock.lock();
        g_storeSleepers.fetch_sub(1, std::memory_order_seq_cst);
        storeLock.emplace();
    }
    if (registered) Waiters().remove(&block);
    mark.reset();
    for (const auto& o : objects) {
        if (o->Kind() != HandleKind::Event) continue;
        if (NamedObject* named = AsNamed(*o))
            named->pulsed.erase(tid);
        else
            static_cast<EventObject&>(*o).pulsed.erase(tid);
    }
    if (shared) CountMutexWaitersLocked(objects, -1);
    storeLock.reset();
    return result;
}

DWORD Wait(DWORD count, const HANDLE* handles, bool all, DWORD timeout, HANDLE signal = nullptr) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Objects objects;
    objects.reserve(count);
    bool shared = false;
    for (DWORD i = 0; i < count; ++i) {
        auto object = LookupHandle(handles[i]);
        if (!object || !object->IsWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (all && std::find(objects.begin(), objects.end(), object) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);  // the same object twice in a wait-all
            return WAIT_FAILED;
        }
        if (AsNamed(*object)) shared = true;
        objects.push_back(std::move(object));
    }
    std::shared_ptr<KernelObject> toSignal;
    if (signal) {
        toSignal = LookupHandle(signal);
        if (!toSignal) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (AsNamed(*toSignal)) shared = true;
    }
    DWORD result = WaitCore(objects, all, shared, timeout, [&]() -> DWORD {
        if (!toSignal) return ERROR_SUCCESS;
        DWORD error = SignalLocked(*toSignal);
        if (error == ERROR_SUCCESS) {
            if (AsNamed(*toSignal)) store::Wake();
            NotifyDispatcher();
        }
        return error;
    });
    return result;
}

// Whether the calling thread's object is marked as a named mutex's owner
// (see NoteNamedOwner): the lock-free acquire then skips the thread state.
// A forked child's thread keeps the same object, so the mark holds there.
__attribute__((tls_model("initial-exec"))) thread_local bool t_notedNamedOwner = false;

// The uncontended acquire of a named mutex, with no lock (see mutex_word
// in internal/machine_store.h): true when the calling thread now owns the
// mutex of `h` (again, for its owner), false when the wait has to be made
// under the locks.
bool FastAcquire(HANDLE h) {
    std::uint64_t packed = 0;
    if (!FastHandleWord(h, &packed)) return false;
    if (!t_notedNamedOwner) {
        ThreadObject* thread = CurrentThreadState().thread.get();
        if (!thread) return false;  // the wait under the locks makes it
        NoteNamedOwner(*thread);
        t_notedNamedOwner = true;
    }
    namespace mw = store::mutex_word;
    const FastMutex m = UnpackFast(packed);
    store::ObjectSlot& o = store::TheStore().objects[m.index];
    auto word = store::MutexWord(o);
    const std::uint64_t me = mw::Owner(m.process, CurrentThreadId());
    std::uint64_t w = mw::Free(m.generation);
    if (word.compare_exchange_strong(w, w | me, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
        store::Recursion(o).store(1, std::memory_order_relaxed);
        return true;
    }
    if ((w & mw::kOwner) != me || mw::Generation(w) != m.generation) return false;
    auto recursion = store::Recursion(o);  // changed by the owner alone
    recursion.store(recursion.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return true;
}

}  // namespace

// Threads now waiting (guarded by the dispatcher lock); PulseEvent needs them.
std::list<WaitBlock*>& Waiters() {
    static auto* list = new std::list<WaitBlock*>;
    return *list;
}

// Ends of the timed waits under way (guarded by the dispatcher lock).
std::multiset<ULONGLONG>& TimedWaitEnds() {
    static auto* ends = new std::multiset<ULONGLONG>;
    return *ends;
}

TimedWaitMark::TimedWaitMark(ULONGLONG deadline) : deadline_(deadline) {
    if (deadline_ != ULLONG_MAX) TimedWaitEnds().insert(deadline_);
}

TimedWaitMark::~TimedWaitMark() {
    if (deadline_ != ULLONG_MAX) TimedWaitEnds().erase(TimedWaitEnds().find(deadline_));
}

namespace testing {

bool AwaitTimedWaitUntil(ULONGLONG deadline, DWORD realMs, unsigned waiters) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(DispatcherLock());
            if (TimedWaitEnds().count(deadline) >= waiters) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace testing
}  // namespace winsys

using namespace winsys;

// --- Waits --------------------------------------------------------------------------

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    WINSYS_FAIL_POINT("WaitForSingleObject", WAIT_FAILED);
    if (FastAcquire(hHandle)) return WAIT_OBJECT_0;
    return Wait(1, &hHandle, false, dwMilliseconds);
}

DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL /*bAlertable*/) {
    return WaitForSingleObject(hHandle, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
    WINSYS_FAIL_POINT("WaitForMultipleObjects", WAIT_FAILED);
    return Wait(nCount, lpHandles, bWaitAll != FALSE, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                      DWORD dwMilliseconds, BOOL /*bAlertable*/) {
    return WaitForMultipleObjects(nCount, lpHandles, bWaitAll, dwMilliseconds);
}

// Signals one object (event, semaphore or mutex) and starts waiting on
// another in one step: no thread can see the signal before this one waits.
DWORD WINAPI SignalObjectAndWait(HANDLE hObjectToSignal, HANDLE hObjectToWaitOn,
                                 DWORD dwMilliseconds, BOOL /*bAlertable*/) {
    WINSYS_FAIL_POINT("SignalObjectAndWait", WAIT_FAILED);
    if (!hObjectToSignal) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return Wait(1, &hObjectToWaitOn, false, dwMilliseconds, hObjectToSignal);
}
