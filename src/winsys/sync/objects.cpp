// Events, semaphores and mutexes, their names, and the waits on every
// waitable kernel object.
//
// Names are kept in this process only; no other process sees them.
#include <algorithm>
#include <chrono>
#include <climits>
#include <list>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "internal/clock.h"
#include "internal/fault.h"
#include "internal/handles.h"
#include "internal/threads.h"
#include "sync/timed_waits.h"
#include "winsys/sync.h"
#include "winsys/testing.h"

namespace winsys {
namespace {

// --- Objects ----------------------------------------------------------------

class EventObject : public KernelObject {
public:
    EventObject(bool manual, bool initial) : manual(manual), signaled(initial) {}
    HandleKind Kind() const override { return HandleKind::Event; }
    bool IsWaitable() const override { return true; }
    // A pulse counts only for the threads it was recorded for, so the same event can look signaled
    // to one thread and reset to another.
    bool IsSignaled(DWORD tid) const override { return signaled || pulsed.count(tid) != 0; }
    // Runs after IsSignaled returned true for this thread, under the same hold of the dispatcher
    // lock. The result tells whether a mutex was abandoned, so an event returns false on both
    // paths.
    bool Acquire(DWORD tid) override {
        // A pulse is used up before the lasting signal. If SetEvent follows a PulseEvent, the
        // pulsed thread leaves `signaled` set for another waiter.
        if (pulsed.erase(tid)) return false;
        // An auto-reset event lets one wait through per signal; a manual-reset one stays set until
        // ResetEvent or PulseEvent.
        if (!manual) signaled = false;
        return false;
    }

    const bool manual;
    // Guarded by the dispatcher lock once the event is shared, as is `pulsed`.
    bool signaled;
    // Threads released by a PulseEvent that have not yet seen it.
    std::set<DWORD> pulsed;
};

// Keeps 0 <= count <= maximum. CreateSemaphoreW checks the starting values, and both ways of
// adding to the count test the maximum first.
class SemaphoreObject : public KernelObject {
public:
    SemaphoreObject(LONG count, LONG maximum) : count(count), maximum(maximum) {}
    HandleKind Kind() const override { return HandleKind::Semaphore; }
    bool IsWaitable() const override { return true; }
    bool IsSignaled(DWORD) const override { return count > 0; }
    bool Acquire(DWORD) override {
        // No check for zero here: the caller must have seen IsSignaled return true without letting
        // go of the dispatcher lock in between.
        --count;
        return false;
    }

    LONG count;
    const LONG maximum;
};

// `owner` is the id of the owning thread, or 0 when free, and `recursion` is above 0 exactly while
// there is an owner.
class MutexObject : public KernelObject {
public:
    HandleKind Kind() const override { return HandleKind::Mutex; }
    bool IsWaitable() const override { return true; }
    // The owner passes too, so a thread can wait again on a mutex it holds without blocking
    // itself.
    bool IsSignaled(DWORD tid) const override { return owner == 0 || owner == tid; }
    // Returns true when the last owner ended without releasing the mutex. `tid` must be the
    // calling thread, because the mutex is entered in the list of CurrentThreadObject().
    bool Acquire(DWORD tid) override {
        if (owner == tid) {
            ++recursion;
            return false;
        }
        owner = tid;
        recursion = 1;
        // shared_from_this works only once a shared_ptr holds the mutex, so Acquire cannot be
        // called from a constructor.
        auto self = std::static_pointer_cast<KernelObject>(shared_from_this());
        // The list holds weak pointers: it lets AbandonMutexesLocked find the mutex when the
        // thread ends, but does not keep it alive. Only the first acquisition adds an entry; the
        // recursive path above returns earlier.
        CurrentThreadObject()->ownedMutexes.push_back(self);
        // The flag is read and cleared together, so just one acquisition reports the abandonment.
        bool wasAbandoned = abandoned;
        abandoned = false;
        return wasAbandoned;
    }

    DWORD owner = 0;
    DWORD recursion = 0;
    bool abandoned = false;
};

// --- Names ------------------------------------------------------------------

struct Names {
    std::mutex lock;
    // Weak pointers, so a name alone does not keep its object alive. An entry may therefore
    // outlive its object until CreateNamed sweeps the map.
    std::map<std::u16string, std::weak_ptr<KernelObject>> objects;
};

// The table is never freed, so it stays usable for threads and static destructors that still run
// while the process exits.
Names& TheNames() {
    static auto* names = new Names;
    return *names;
}

// The session namespace is the only one, so "Local\x" is "x".
std::u16string NormalName(LPCWSTR name) {
    // `name` must not be null; both callers test that first.
    std::u16string s(name);
    // Matches at position 0 only, with exact case, and strips one prefix: "Local\Local\x" becomes
    // "Local\x". Other prefixes stay part of the name.
    if (s.rfind(u"Local\\", 0) == 0) s.erase(0, 6);
    return s;
}

// Decodes UTF-8 into UTF-16, so that the ANSI and wide forms of a name meet at the same key.
std::u16string Widen(LPCSTR name) {
    std::u16string out;
    // Read as unsigned, or bytes from 0x80 up could turn negative and fail the comparisons below.
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    while (*p) {
        char32_t c = *p++;
        // The lead byte tells how many continuation bytes follow. A byte below 0xC0 stands for
        // itself.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Strips the length bits from the lead byte. For E2 82 AC, extra is 2 and the mask 0x0F
        // leaves 2; the two following bytes then make 0x82 and 0x20AC.
        if (extra) c &= (0x3F >> extra);
        // Stops at the first byte that is not a continuation byte. The closing zero is such a
        // byte, so a sequence cut short does not read past the end.
        for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) c = (c << 6) | (*p++ & 0x3F);
        // Values beyond 16 bits become a surrogate pair. 0x1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// The name an ANSI form passes on to its wide form (null stays null).
class WideName {
public:
    explicit WideName(LPCSTR name) : null_(!name) {
        if (name) text_ = Widen(name);
    }
    // The pointer is good only while this WideName lives. A temporary in a call's argument list
    // lasts until that call has returned.
    LPCWSTR get() const { return null_ ? nullptr : text_.c_str(); }

private:
    // Kept apart from the text because null and empty differ for OpenNamed: null is an invalid
    // parameter, while empty is looked up like any name.
    bool null_;
    std::u16string text_;
};

DWORD InheritFlag(BOOL inherit) {
    return inherit ? HANDLE_FLAG_INHERIT : 0;
}
// Null attributes give a handle that is not inherited.
DWORD InheritFlag(LPSECURITY_ATTRIBUTES sa) {
    return InheritFlag(sa && sa->bInheritHandle);
}

// The prologue every Create and Open form shares, under the names lock:
// the live object of that name, if any. Fails with ERROR_INVALID_HANDLE
// when the name belongs to an object of another kind. No access right is
// checked: every handle has all access to its object.
DWORD FindNamedLocked(Names& n, const std::u16string& key, HandleKind kind,
                      std::shared_ptr<KernelObject>* found) {
    found->reset();
    auto it = n.objects.find(key);
    // lock() yields null for an object that has died, so a stale entry counts as a free name.
    if (it != n.objects.end()) *found = it->second.lock();
    if (*found && (*found)->Kind() != kind) {
        found->reset();
        return ERROR_INVALID_HANDLE;
    }
    return ERROR_SUCCESS;
}

// Makes an object (or opens the existing one of that name). Last error:
// ERROR_ALREADY_EXISTS for an existing object, ERROR_SUCCESS for a new one,
// ERROR_INVALID_HANDLE when the name belongs to an object of another kind.
// `make` runs under the names lock, so a new object is complete (a mutex
// already owned) before any other thread can open it by its name.
template <class Make>
HANDLE CreateNamed(LPCWSTR name, HandleKind kind, DWORD flags, Make make) {
    // An unnamed object skips the table and its lock. Null and empty names are treated alike here.
    if (!name || !*name) {
        HANDLE h = InsertHandle(make(), flags);
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    Names& n = TheNames();
    // Held from the lookup to the insertion, so two threads creating the same name cannot both
    // find it free. `make` may take the dispatcher lock inside this one, so the names lock must
    // not be taken while the dispatcher lock is held.
    std::lock_guard<std::mutex> g(n.lock);
    std::u16string key = NormalName(name);
    std::shared_ptr<KernelObject> object;
    if (DWORD error = FindNamedLocked(n, key, kind, &object); error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    if (object) {
        // `make` is not called on this path: the caller's initial state, counts or ownership are
        // ignored and the object stays as it was.
        HANDLE h = InsertHandle(std::move(object), flags);
        // Set after InsertHandle, so that nothing done there can replace the code the caller looks
        // for.
        SetLastError(ERROR_ALREADY_EXISTS);
        return h;
    }
    object = make();
    // Also replaces a stale entry that a dead object left under the same name.
    n.objects[key] = object;
    // `object` still holds the new object here, so its own entry survives the sweep. Moving it
    // into InsertHandle has to come afterwards.
    for (auto i = n.objects.begin(); i != n.objects.end();)  // drop names of dead objects
        i = i->second.expired() ? n.objects.erase(i) : std::next(i);
    HANDLE h = InsertHandle(std::move(object), flags);
    SetLastError(ERROR_SUCCESS);
    return h;
}

// Opens the existing object of that name; ERROR_FILE_NOT_FOUND when there
// is none, ERROR_INVALID_HANDLE when it is of another kind.
HANDLE OpenNamed(LPCWSTR name, HandleKind kind, BOOL inherit) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Names& n = TheNames();
    std::lock_guard<std::mutex> g(n.lock);
    std::shared_ptr<KernelObject> object;
    DWORD error = FindNamedLocked(n, NormalName(name), kind, &object);
    // A name never used and a name whose object has died give the same error.
    if (error == ERROR_SUCCESS && !object) error = ERROR_FILE_NOT_FOUND;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    return InsertHandle(std::move(object), InheritFlag(inherit));
}

// --- Waiting ----------------------------------------------------------------

struct WaitBlock {
    DWORD tid;
    // Borrowed from the waiting call, which keeps the vector alive and unchanged while the block
    // is listed.
    const std::vector<std::shared_ptr<KernelObject>>* objects;
    bool all;
};

// Threads now waiting (guarded by the dispatcher lock); PulseEvent needs them.
std::list<WaitBlock*>& Waiters() {
    // Waits are appended at the end, so the order is that of arrival, and PulseEvent relies on it
    // to pick the first.
    static auto* list = new std::list<WaitBlock*>;
    return *list;
}

// The signalling half of SignalObjectAndWait, under the dispatcher lock.
// Returns an error code, or ERROR_SUCCESS.
DWORD SignalLocked(KernelObject& object);

using Objects = std::vector<std::shared_ptr<KernelObject>>;

// Waits for `objects` (any or all) under the dispatcher lock; `before`
// runs under the same lock first and may fail the wait with an error.
template <class Before>
DWORD WaitCore(const Objects& objects, bool all, DWORD timeout, Before before) {
    DWORD tid = GetCurrentThreadId();
    // ULLONG_MAX stands for no deadline. With the tick count at 5000, a timeout of 200 gives 5200.
    ULONGLONG deadline = timeout == INFINITE ? ULLONG_MAX : TickCountMs() + timeout;
    std::unique_lock<std::mutex> lock(DispatcherLock());
    // Runs before the block is listed, so a failure returns with nothing to undo.
    DWORD error = before();
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return WAIT_FAILED;
    }
    WaitBlock block{tid, &objects, all};
    // Declared after `lock` and so destroyed before it: the entry is added and removed while the
    // dispatcher lock is held.
    TimedWaitMark mark(deadline);
    Waiters().push_back(&block);
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        // Wait-any takes the signaled object with the lowest index and leaves the others
        // untouched.
        if (!all) {
            bool done = false;
            for (size_t i = 0; i < objects.size() && !done; ++i) {
                if (!objects[i]->IsSignaled(tid)) continue;
                bool abandoned = objects[i]->Acquire(tid);
                // The result carries the index: an abandoned mutex at index 2 returns
                // WAIT_ABANDONED_0 + 2.
                result = static_cast<DWORD>(i) + (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
                done = true;
            }
            if (done) break;
        } else if (std::all_of(objects.begin(), objects.end(),
                               [tid](const auto& o) { return o->IsSignaled(tid); })) {
            // Nothing is acquired until all objects are signaled at the same moment, so a wait-all
            // never holds part of its set while it waits.
            result = WAIT_OBJECT_0;
            // Goes backwards so that the lowest abandoned index is the one that remains. With
            // mutexes 1 and 3 abandoned, 3 is written first and 1 replaces it.
            for (size_t i = objects.size(); i-- > 0;)
                if (objects[i]->Acquire(tid)) result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
            break;
        }
        // Checked after the objects, so a timeout of 0 still tests them once, and a signal seen at
        // the deadline beats the timeout.
        if (timeout == 0 || TickCountMs() >= deadline) break;
        // A wake-up proves nothing by itself: the loop tests everything again, since another
        // thread may have taken the object first.
        WaitDispatcherUntil(lock, deadline);
    }
    // `block` lives on this stack, so it must leave the list before the function returns.
    Waiters().remove(&block);
    // A pulse can be left unused, for instance when a wait-any took an object with a lower index.
    // Without this cleanup it would wrongly satisfy a later wait by the same thread.
    for (const auto& o : objects)
        if (o->Kind() == HandleKind::Event) static_cast<EventObject&>(*o).pulsed.erase(tid);
    return result;
}

DWORD Wait(DWORD count, const HANDLE* handles, bool all, DWORD timeout, HANDLE signal = nullptr) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Objects objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        // The shared_ptr keeps the object alive for the whole wait, even if its handle is closed
        // meanwhile.
        auto object = LookupHandle(handles[i]);
        if (!object || !object->IsWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Compares objects rather than handles, so two handles to one object are caught. A
        // semaphore with count 1 listed twice would pass both tests and then drop to -1. A
        // wait-any takes one object only and allows duplicates.
        if (all && std::find(objects.begin(), objects.end(), object) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);  // the same object twice in a wait-all
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    std::shared_ptr<KernelObject> toSignal;
    // Looked up after the wait handles have been checked, so a bad handle on either side fails the
    // call before anything is signaled.
    if (signal) {
        toSignal = LookupHandle(signal);
        if (!toSignal) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    DWORD result = WaitCore(objects, all, timeout, [&]() -> DWORD {
        if (!toSignal) return ERROR_SUCCESS;
        DWORD error = SignalLocked(*toSignal);
        // WaitCore still holds the lock here, so the condition is notified directly. Woken threads
        // cannot test their objects until this one has begun to wait or finished.
        if (error == ERROR_SUCCESS) DispatcherCondition().notify_all();
        return error;
    });
    return result;
}

// Sets the last error itself, so callers just return FALSE on null.
template <class T>
std::shared_ptr<T> Lookup(HANDLE h, HandleKind kind) {
    auto object = LookupHandleAs<T>(h, kind);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

// Changes the state only; waking the waiters is left to the caller. An error leaves the object as
// it was.
DWORD SignalLocked(KernelObject& object) {
    switch (object.Kind()) {
        case HandleKind::Event:
            static_cast<EventObject&>(object).signaled = true;
            return ERROR_SUCCESS;
        case HandleKind::Semaphore: {
            auto& s = static_cast<SemaphoreObject&>(object);
            if (s.count >= s.maximum) return ERROR_TOO_MANY_POSTS;
            ++s.count;
            return ERROR_SUCCESS;
        }
        case HandleKind::Mutex: {
            auto& m = static_cast<MutexObject&>(object);
            DWORD tid = GetCurrentThreadId();
            // Also refuses a free mutex, since no running thread has the id 0.
            if (m.owner != tid) return ERROR_NOT_OWNER;
            // Only the last release frees the mutex: after three acquisitions it takes three
            // releases.
            if (--m.recursion == 0) {
                m.owner = 0;
                auto& owned = CurrentThreadObject()->ownedMutexes;
                // Drops this mutex from the thread's list, along with entries whose mutex has
                // died.
                owned.erase(std::remove_if(owned.begin(), owned.end(),
                                           [&](const std::weak_ptr<KernelObject>& w) {
                                               auto p = w.lock();
                                               return !p || p.get() == &object;
                                           }),
                            owned.end());
            }
            return ERROR_SUCCESS;
        }
        default:
            return ERROR_INVALID_HANDLE;
    }
}

}  // namespace

// Takes no lock and wakes nobody: the caller must hold the dispatcher lock, and waiters notice the
// freed mutexes when they next test them.
void AbandonMutexesLocked(ThreadObject& thread) {
    for (auto& weak : thread.ownedMutexes) {
        auto object = weak.lock();
        if (!object || object->Kind() != HandleKind::Mutex) continue;
        auto& m = static_cast<MutexObject&>(*object);
        // Leaves alone a mutex that this thread no longer owns.
        if (m.owner != thread.id) continue;
        m.owner = 0;
        m.recursion = 0;
        // Stays set until the next Acquire, which hands it to the new owner as WAIT_ABANDONED_0.
        m.abandoned = true;
    }
    thread.ownedMutexes.clear();
}

// Ends of the timed waits under way (guarded by the dispatcher lock).
std::multiset<ULONGLONG>& TimedWaitEnds() {
    // A multiset, because several waits may end at the same tick.
    static auto* ends = new std::multiset<ULONGLONG>;
    return *ends;
}

TimedWaitMark::TimedWaitMark(ULONGLONG deadline) : deadline_(deadline) {
    // Infinite waits have no end and are not recorded.
    if (deadline_ != ULLONG_MAX) TimedWaitEnds().insert(deadline_);
}

TimedWaitMark::~TimedWaitMark() {
    // Erasing by iterator removes a single entry. Erasing by value would also drop other waits
    // with the same deadline.
    if (deadline_ != ULLONG_MAX) TimedWaitEnds().erase(TimedWaitEnds().find(deadline_));
}

namespace testing {

// Polls until some wait with exactly this deadline is under way. `deadline` is on the TickCountMs
// scale, while `realMs` limits the polling in real time.
bool AwaitTimedWaitUntil(ULONGLONG deadline, DWORD realMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        {
            // Released before the sleep, or the awaited thread could not enter its wait.
            std::lock_guard<std::mutex> g(DispatcherLock());
            if (TimedWaitEnds().count(deadline)) return true;
        }
        // Comes after the look at the set, so a `realMs` of 0 still looks once.
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace testing
}  // namespace winsys

using namespace winsys;

// --- Events -------------------------------------------------------------------

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCWSTR lpName) {
    WINSYS_FAIL_POINT("CreateEventW", nullptr);
    return CreateNamed(lpName, HandleKind::Event, InheritFlag(lpEventAttributes), [&] {
        return std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE);
    });
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCSTR lpName) {
    WINSYS_FAIL_POINT("CreateEventA", nullptr);
    return CreateEventW(lpEventAttributes, bManualReset, bInitialState, WideName(lpName).get());
}

HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES lpEventAttributes, LPCWSTR lpName, DWORD dwFlags,
                             DWORD /*dwDesiredAccess*/) {
    WINSYS_FAIL_POINT("CreateEventExW", nullptr);
    // Unknown flag bits are refused before the name is looked at.
    if (dwFlags & ~(CREATE_EVENT_MANUAL_RESET | CREATE_EVENT_INITIAL_SET)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateEventW(lpEventAttributes, (dwFlags & CREATE_EVENT_MANUAL_RESET) != 0,
                        (dwFlags & CREATE_EVENT_INITIAL_SET) != 0, lpName);
}

HANDLE WINAPI OpenEventW(DWORD /*dwDesiredAccess*/, BOOL bInheritHandle, LPCWSTR lpName) {
    WINSYS_FAIL_POINT("OpenEventW", nullptr);
    return OpenNamed(lpName, HandleKind::Event, bInheritHandle);
}

HANDLE WINAPI OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    // A null name stays null and ends as ERROR_INVALID_PARAMETER in OpenNamed.
    return OpenEventW(dwDesiredAccess, bInheritHandle, WideName(lpName).get());
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    WINSYS_FAIL_POINT("SetEvent", FALSE);
    auto event = Lookup<EventObject>(hEvent, HandleKind::Event);
    if (!event) return FALSE;
    {
        std::lock_guard<std::mutex> g(DispatcherLock());
        // Signals do not add up: setting an auto-reset event twice before anyone waits lets one
        // wait through.
        event->signaled = true;
    }
    NotifyDispatcher();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    WINSYS_FAIL_POINT("ResetEvent", FALSE);
    auto event = Lookup<EventObject>(hEvent, HandleKind::Event);
    if (!event) return FALSE;
    std::lock_guard<std::mutex> g(DispatcherLock());
    // Threads already released by a pulse still get out, since `pulsed` is not touched. Nobody is
    // notified, as a reset cannot satisfy a wait.
    event->signaled = false;
    return TRUE;
}

// Releases the threads waiting now (all of them for a manual-reset event,
// the first for an auto-reset one) and leaves the event reset.
BOOL WINAPI PulseEvent(HANDLE hEvent) {
    WINSYS_FAIL_POINT("PulseEvent", FALSE);
    auto event = Lookup<EventObject>(hEvent, HandleKind::Event);
    if (!event) return FALSE;
    {
        std::lock_guard<std::mutex> g(DispatcherLock());
        bool released = false;
        for (WaitBlock* w : Waiters()) {
            const auto& objs = *w->objects;
            auto it = std::find(objs.begin(), objs.end(), event);
            if (it == objs.end()) continue;
            // A wait-all is released only if its other objects are signaled right now; the pulsed
            // event itself counts as signaled.
            if (w->all && !std::all_of(objs.begin(), objs.end(), [&](const auto& o) {
                    return o == event || o->IsSignaled(w->tid);
                }))
                continue;
            // The waiter tests its objects only after this lock is released, when the event is
            // reset again, so the release is noted under its thread id.
            event->pulsed.insert(w->tid);
            released = true;
            // The first waiter that can be released ends the search; those skipped above do not
            // use up the pulse.
            if (!event->manual) break;
        }
        (void)released;
        // Holds for an event that was set before as well. With nobody waiting, the pulse leaves no
        // trace.
        event->signaled = false;
    }
    NotifyDispatcher();
    return TRUE;
}

// --- Semaphores -----------------------------------------------------------------

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                               LONG lMaximumCount, LPCWSTR lpName) {
    WINSYS_FAIL_POINT("CreateSemaphoreW", nullptr);
    // Checked before the name, so bad counts fail even when a semaphore of that name exists.
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamed(lpName, HandleKind::Semaphore, InheritFlag(lpSemaphoreAttributes), [&] {
        return std::make_shared<SemaphoreObject>(lInitialCount, lMaximumCount);
    });
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                               LONG lMaximumCount, LPCSTR lpName) {
    WINSYS_FAIL_POINT("CreateSemaphoreA", nullptr);
    return CreateSemaphoreW(lpSemaphoreAttributes, lInitialCount, lMaximumCount,
                            WideName(lpName).get());
}

HANDLE WINAPI OpenSemaphoreW(DWORD /*dwDesiredAccess*/, BOOL bInheritHandle, LPCWSTR lpName) {
    WINSYS_FAIL_POINT("OpenSemaphoreW", nullptr);
    return OpenNamed(lpName, HandleKind::Semaphore, bInheritHandle);
}

HANDLE WINAPI OpenSemaphoreA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    return OpenSemaphoreW(dwDesiredAccess, bInheritHandle, WideName(lpName).get());
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    WINSYS_FAIL_POINT("ReleaseSemaphore", FALSE);
    auto semaphore = Lookup<SemaphoreObject>(hSemaphore, HandleKind::Semaphore);
    if (!semaphore) return FALSE;
    if (lReleaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(DispatcherLock());
        // Written as a subtraction because count + lReleaseCount could overflow. With maximum 10
        // and count 8, releasing 2 works, while 3 fails and adds nothing.
        if (lReleaseCount > semaphore->maximum - semaphore->count) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        // Written only on success, with the count before the release.
        if (lpPreviousCount) *lpPreviousCount = semaphore->count;
        semaphore->count += lReleaseCount;
    }
    NotifyDispatcher();
    return TRUE;
}

// --- Mutexes ----------------------------------------------------------------------

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                           LPCWSTR lpName) {
    WINSYS_FAIL_POINT("CreateMutexW", nullptr);
    // A new mutex is owned before its name is published (an existing one
    // is opened as it is).
    return CreateNamed(lpName, HandleKind::Mutex, InheritFlag(lpMutexAttributes), [&] {
        auto made = std::make_shared<MutexObject>();
        if (bInitialOwner) {
            // Nests inside the names lock when the mutex has a name.
            std::lock_guard<std::mutex> g(DispatcherLock());
            made->Acquire(GetCurrentThreadId());
        }
        return made;
    });
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                           LPCSTR lpName) {
    WINSYS_FAIL_POINT("CreateMutexA", nullptr);
    return CreateMutexW(lpMutexAttributes, bInitialOwner, WideName(lpName).get());
}

HANDLE WINAPI CreateMutexExW(LPSECURITY_ATTRIBUTES lpMutexAttributes, LPCWSTR lpName, DWORD dwFlags,
                             DWORD /*dwDesiredAccess*/) {
    if (dwFlags & ~CREATE_MUTEX_INITIAL_OWNER) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateMutexW(lpMutexAttributes, (dwFlags & CREATE_MUTEX_INITIAL_OWNER) != 0, lpName);
}

HANDLE WINAPI OpenMutexW(DWORD /*dwDesiredAccess*/, BOOL bInheritHandle, LPCWSTR lpName) {
    WINSYS_FAIL_POINT("OpenMutexW", nullptr);
    return OpenNamed(lpName, HandleKind::Mutex, bInheritHandle);
}

HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    return OpenMutexW(dwDesiredAccess, bInheritHandle, WideName(lpName).get());
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    WINSYS_FAIL_POINT("ReleaseMutex", FALSE);
    auto mutex = Lookup<MutexObject>(hMutex, HandleKind::Mutex);
    if (!mutex) return FALSE;
    DWORD error;
    {
        std::lock_guard<std::mutex> g(DispatcherLock());
        error = SignalLocked(*mutex);
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    // Sent after an inner release of a recursive mutex too; waiters then find it still owned and
    // go on waiting.
    NotifyDispatcher();
    return TRUE;
}

// --- Waits --------------------------------------------------------------------------

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    WINSYS_FAIL_POINT("WaitForSingleObject", WAIT_FAILED);
    return Wait(1, &hHandle, false, dwMilliseconds);
}

// The alertable flag is ignored, so the wait ends only as a plain one does.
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
    // Wait takes a null signal handle to mean that there is nothing to signal, so null has to be
    // refused here.
    if (!hObjectToSignal) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return Wait(1, &hObjectToWaitOn, false, dwMilliseconds, hObjectToSignal);
}
