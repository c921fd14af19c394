// The one handle table of the stand-in, and the dispatcher that every
// wait uses.
#pragma once

#include <atomic>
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

private:
    friend class HandleUse;
    friend bool RemoveHandle(HANDLE, std::shared_ptr<KernelObject>*);
    // Set (under the table lock) once a HandleUse has reached the object,
    // so that only such objects cost a check of the users when removed.
    bool usedWithoutReference_ = false;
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

// A use of the object behind a handle by the calling thread, for the calls
// that run most often (ReadFile, WriteFile ...). On the common path it takes
// no lock and no reference count: each thread remembers the last handle it
// used, checked against a table generation that every removal changes, and
// marks the object it is using in a per-thread slot. A removal by another
// thread meanwhile keeps the object alive until the use ends, and a handle
// value reused after CloseHandle always reaches the new object. A use
// nested in another on the same thread, and uses after the thread's own
// clean-up began, take a counted reference instead. Lives on one thread.
class HandleUse {
public:
    HandleUse(HANDLE h, HandleKind kind) { Begin(h, kind); }
    ~HandleUse() {
        if (slot_) End();
    }
    HandleUse(const HandleUse&) = delete;
    HandleUse& operator=(const HandleUse&) = delete;

    // The object, or null when `h` is not an open handle of `kind`.
    KernelObject* get() const { return object_; }

private:
    void Begin(HANDLE h, HandleKind kind);
    [[gnu::noinline]] void BeginSlow(HANDLE h, HandleKind kind);
    void End();

    KernelObject* object_ = nullptr;
    std::atomic<KernelObject*>* slot_ = nullptr;  // the thread's in-use mark, when this use set it
    std::shared_ptr<KernelObject> keep_;          // the counted reference, off the common path
};

// For tests: the value the next InsertHandle tries first (Windows reuses
// the values of closed handles; the table itself moves on).
void SetNextHandleValue(HANDLE h);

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
