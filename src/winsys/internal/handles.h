// The one handle table of the stand-in, and the dispatcher that every
// wait uses.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "winsys/base.h"

namespace winsys {

enum class HandleKind {
    Event,
    Semaphore,
    Mutex,
    Thread,
    Process,
    File,
    Pipe,
    Token,
    Registry,
    Module,
    Service,
    Socket,
    Change,
    Other,
};

// A kernel object behind one or more handles. An object lives while a
// handle (or an internal reference) holds it.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    virtual ~KernelObject() = default;
    virtual HandleKind Kind() const = 0;

    // Waitable objects answer these under the dispatcher lock.
    virtual bool IsWaitable() const { return false; }
    // Whether a wait by thread `tid` would be satisfied now.
    virtual bool IsSignaled(DWORD /*tid*/) const { return false; }
    // Takes what a satisfied wait takes (an auto-reset event's signal, a
    // semaphore's count, a mutex's ownership). Returns true when the
    // wait finds an abandoned mutex.
    virtual bool Acquire(DWORD /*tid*/) { return false; }

    // Runs once the last handle of the object left the table, before the
    // call that removed it (CloseHandle ...) returns, outside the table
    // lock. Calls in flight may still hold references to the object: what
    // the close must undo at once (a file's share locks, delete-on-close)
    // is undone here, the rest when the last reference goes.
    virtual void LastHandleClosed() {}

private:
    friend struct HandleTableAccess;
    std::size_t handles_ = 0;  // table entries naming the object, under the table lock
};

// Adds `object` to the table; returns the new handle (never null, never
// INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object, DWORD flags = 0);

// The object behind `h` as a counted reference, or null (last error
// untouched) when `h` is not an open handle. Pseudo handles of the current
// process and thread resolve to their objects. The reference keeps the
// object alive after a CloseHandle of `h`; a later lookup of the same value
// finds whatever the table holds then (a new object when the value was
// given again), never the old one.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h, HandleKind kind) {
    auto object = LookupHandle(h);
    if (!object || object->Kind() != kind) return nullptr;
    return std::static_pointer_cast<T>(std::move(object));
}

// For tests: the value the next InsertHandle tries first (Windows reuses
// the values of closed handles; the table itself moves on).
void SetNextHandleValue(HANDLE h);

// Removes `h` from the table, handing its object back; runs the object's
// LastHandleClosed when this was its last handle. Fails with
// ERROR_INVALID_HANDLE for an unknown handle, and also for a handle with
// HANDLE_FLAG_PROTECT_FROM_CLOSE when `honourProtect`.
bool RemoveHandle(HANDLE h, std::shared_ptr<KernelObject>* object, bool honourProtect = false);

// A second handle for the object of `h` with `flags`, made under the same
// lock that finds `h`, so that a concurrent close of `h` either comes first
// (null, ERROR_INVALID_HANDLE) or leaves the object open through the copy.
HANDLE DuplicateHandleEntry(HANDLE h, DWORD flags);

// Handle flags (HANDLE_FLAG_INHERIT, HANDLE_FLAG_PROTECT_FROM_CLOSE).
bool GetHandleFlags(HANDLE h, DWORD* flags);
bool SetHandleFlags(HANDLE h, DWORD mask, DWORD flags);

// Every open handle whose flags have HANDLE_FLAG_INHERIT (for child
// processes).
std::vector<std::pair<HANDLE, std::shared_ptr<KernelObject>>> InheritableHandles();

// The dispatcher: one lock and one condition for every waitable state.
// A change of signal state is made under DispatcherLock() and followed by
// NotifyDispatcher().
std::mutex& DispatcherLock();
std::condition_variable& DispatcherCondition();
void NotifyDispatcher();
// A function NotifyDispatcher also calls (the waits on named objects, which
// sleep on the machine's shared store, register it).
void SetDispatcherNotifyHook(void (*fn)());

// The object of the calling thread (set by the thread area); null for
// threads the stand-in did not start and that never asked for one.
using CurrentThreadObjectFn = std::shared_ptr<KernelObject> (*)();
void SetCurrentThreadObjectProvider(CurrentThreadObjectFn fn);
void SetCurrentProcessObjectProvider(CurrentThreadObjectFn fn);

}  // namespace winsys
