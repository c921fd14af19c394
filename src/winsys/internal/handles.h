// The one handle table of the stand-in, and the dispatcher that every
// wait uses.
#pragma once

#include <condition_variable>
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
};

// Adds `object` to the table; returns the new handle (never null, never
// INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object, DWORD flags = 0);

// The object behind `h`, or null (last error untouched) when `h` is not an
// open handle. Pseudo handles of the current process and thread resolve
// to their objects.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h, HandleKind kind) {
    auto object = LookupHandle(h);
    if (!object || object->Kind() != kind) return nullptr;
    return std::static_pointer_cast<T>(std::move(object));
}

// Removes `h` from the table, handing its object back. Fails with
// ERROR_INVALID_HANDLE for an unknown handle.
bool RemoveHandle(HANDLE h, std::shared_ptr<KernelObject>* object);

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

// The object of the calling thread (set by the thread area); null for
// threads the stand-in did not start and that never asked for one.
using CurrentThreadObjectFn = std::shared_ptr<KernelObject> (*)();
void SetCurrentThreadObjectProvider(CurrentThreadObjectFn fn);
void SetCurrentProcessObjectProvider(CurrentThreadObjectFn fn);

}  // namespace winsys
