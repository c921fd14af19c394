// The one handle table of the stand-in, and the dispatcher that every
// wait uses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

    // A fixed value of at most 40 bits that the table keeps beside each
    // handle of the object for FastHandleWord (false: none). Asked once
    // per handle, under the table lock.
    virtual bool FastWord(std::uint64_t* /*word*/) const { return false; }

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

// The fast word of the object behind `h` (see KernelObject::FastWord),
// without a lock or a reference: false when `h` is not open, has none, or
// shares its place in the table's small cache with another handle. A call
// that races with the close of `h` may still see the word.
inline bool FastHandleWord(HANDLE h, std::uint64_t* word);

namespace fast_handles {
// The fast words of handles, direct-mapped by handle value: an entry is 0
// (empty) or kUsed | the value's tag | the word. Written under the
// exclusive table lock, read with no lock.
constexpr int kIndexBits = 12;
constexpr std::size_t kEntries = std::size_t{1} << kIndexBits;
constexpr int kTagShift = 40;
constexpr std::uint64_t kUsed = std::uint64_t{1} << 63;
constexpr std::uint64_t kWordMask = (std::uint64_t{1} << kTagShift) - 1;
extern __attribute__((visibility("hidden"))) std::atomic<std::uint64_t> g_entries[kEntries];

inline std::size_t Index(UINT_PTR value) {
    return (value >> 2) % kEntries;
}

// The tag of handle `value` in its entry; false when it does not fit or
// is no table value (not a multiple of four).
inline bool Tag(UINT_PTR value, std::uint64_t* tag) {
    const UINT_PTR high = value >> 2 >> kIndexBits;
    if ((value & 3) != 0 || high >= (std::uint64_t{1} << (63 - kTagShift))) return false;
    *tag = static_cast<std::uint64_t>(high) << kTagShift;
    return true;
}
}  // namespace fast_handles

inline bool FastHandleWord(HANDLE h, std::uint64_t* word) {
    namespace fh = fast_handles;
    const auto value = reinterpret_cast<UINT_PTR>(h);
    std::uint64_t tag = 0;
    if (!fh::Tag(value, &tag)) return false;
    const std::uint64_t e = fh::g_entries[fh::Index(value)].load(std::memory_order_acquire);
    if (e == 0 || (e & ~fh::kUsed & ~fh::kWordMask) != tag) return false;
    *word = e & fh::kWordMask;
    return true;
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
