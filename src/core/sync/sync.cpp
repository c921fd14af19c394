// Mutex, events, the semaphore, the reader-writer lock and the recursive
// lock of the core library.
#include "core/sync.h"

#include <atomic>
#include <type_traits>
#include <vector>

#include "core/assert.h"
#include "core/error.h"
#include "core/location.h"
#include "winsys/windows.h"

WI_SOURCE_FILE("core/common/thread/sync");

namespace {

// The owning thread of a critical section as a thread id (the field is
// declared as a handle on Windows). The system changes the field atomically
// while other threads enter and leave, so it is read atomically too. A
// relaxed read answers "does the calling thread own it?" exactly: only a
// thread itself stores its own id there, and while it owns the section no
// other thread stores anything.
template <class T>
DWORD OwnerId(T& field) {
    T owner = std::atomic_ref<T>(field).load(std::memory_order_relaxed);
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(owner));
    } else {
        return static_cast<DWORD>(owner);
    }
}

bool IsWindows9x() {
    return (GetVersion() & 0x80000000u) != 0;
}

[[noreturn]] void ThrowWindowsError(const Common::ErrorLocation& location, std::uint32_t code,
                                    DWORD lastError) {
    Common::Error error(location, code);
    error.AddWindowsError(static_cast<std::int32_t>(lastError));
    throw error;
}

const HANDLE RELEASING = INVALID_HANDLE_VALUE;  // all bits set

}  // namespace

// --- Semaphore -----------------------------------------------------------

Semaphore::Semaphore(LONG initialCount) {
    Handle_ = CreateSemaphoreA(nullptr, initialCount, 0x7FFFFFFF, nullptr);
    if (!Handle_) {
        DWORD lastError = GetLastError();
        ThrowWindowsError(WI_LOCATION_AT("Semaphore::Semaphore", 175), 20, lastError);
    }
}

Semaphore::~Semaphore() {
    if (Handle_) CloseHandle(Handle_);
}

void Semaphore::Signal() {
    if (!ReleaseSemaphore(Handle_, 1, nullptr)) {
        DWORD lastError = GetLastError();
        ThrowWindowsError(WI_LOCATION_AT("Semaphore::Signal", 189), 21, lastError);
    }
}

void Semaphore::Signal(LONG count) {
    if (count == 0) return;
    if (!ReleaseSemaphore(Handle_, count, nullptr)) {
        DWORD lastError = GetLastError();
        ThrowWindowsError(WI_LOCATION_AT("Semaphore::Signal", 199), 21, lastError);
    }
}

void Semaphore::Wait() {
    if (WaitForSingleObject(Handle_, INFINITE) != WAIT_OBJECT_0) {
        DWORD lastError = GetLastError();
        ThrowWindowsError(WI_LOCATION_AT("Semaphore::Wait", 209), 22, lastError);
    }
}

namespace Common {

// --- Mutex ---------------------------------------------------------------

Mutex::Mutex() {
    InitializeCriticalSection(&Data_);
}

Mutex::~Mutex() {
    COMMON_ASSERT_TEXT(OwnerId(Data_.OwningThread) == 0 || IsWindows9x(),
                       "MUTEX_DATA.OwningThread == 0 || (GetVersion() & 0x80000000)");
    DeleteCriticalSection(&Data_);
}

void Mutex::Lock() {
    EnterCriticalSection(&Data_);
}

void Mutex::Unlock() {
    COMMON_ASSERT_TEXT(OwnerId(Data_.OwningThread) == ::GetCurrentThreadId() || IsWindows9x(),
                       "*reinterpret_cast<DWORD*>(&MUTEX_DATA.OwningThread) == "
                       "GetCurrentThreadId() || (GetVersion() & 0x80000000)");
    LeaveCriticalSection(&Data_);
}

// --- Event ---------------------------------------------------------------

Event::Event(bool manualReset, bool initiallySignalled) {
    Handle_ = CreateEventA(nullptr, manualReset ? TRUE : FALSE, initiallySignalled ? TRUE : FALSE,
                           nullptr);
    COMMON_ASSERT_TEXT(Handle_ != nullptr, "EVENT_DATA != 0");
}

Event::~Event() {
    if (Handle_) CloseHandle(Handle_);
}

void Event::Set() {
    SetEvent(Handle_);
}

void Event::Reset() {
    ResetEvent(Handle_);
}

void Event::Wait() {
    WaitForSingleObject(Handle_, INFINITE);
}

bool Event::TimedWait(DWORD milliseconds) {
    return WaitForSingleObject(Handle_, milliseconds) == WAIT_OBJECT_0;
}

int WaitForAnyEvent(const HANDLE* handles, DWORD count) {
    DWORD result = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    DWORD index = result - WAIT_OBJECT_0;
    if (index < count) return static_cast<int>(index);
    return -1;
}

// --- RWMutex -------------------------------------------------------------

namespace {

// The read locks a thread holds, by lock (a thread holds few at once).
struct OwnRead {
    const RWMutex* lock;
    LONG count;
};
thread_local std::vector<OwnRead> t_ownReads;

}  // namespace

RWMutex::RWMutex() = default;

RWMutex::~RWMutex() {
    COMMON_ASSERT_TEXT(WrOwnerId_.load() == 0 && RecursionCount == 0 && WaitCount_.load() == 0,
                       "WrOwnerId == 0 && RecursionCount == 0 && WaitCount == 0");
}

LONG RWMutex::OwnReads() const {
    for (const OwnRead& r : t_ownReads)
        if (r.lock == this) return r.count;
    return 0;
}

void RWMutex::ChangeOwnReads(LONG by) {
    for (auto it = t_ownReads.begin(); it != t_ownReads.end(); ++it) {
        if (it->lock != this) continue;
        it->count += by;
        if (it->count <= 0) t_ownReads.erase(it);
        return;
    }
    if (by > 0) t_ownReads.push_back({this, by});
}

template <class Ready>
void RWMutex::WaitFor(Ready ready) {
    {
        MutexGuard guard(Guard_);
        WaitCount_.fetch_add(1);
        // Wakers take the count under the guard: while it is held, this
        // count is still there to be taken back.
        if (ready(State_.load())) {
            WaitCount_.fetch_sub(1);
            return;
        }
    }
    Wake_.Wait();
}

void RWMutex::WakeWaiters() {
    if (WaitCount_.load() == 0) return;
    LONG waiting = 0;
    {
        MutexGuard guard(Guard_);
        waiting = WaitCount_.exchange(0);
    }
    Wake_.Signal(waiting);
}

// The assertions run after every lock of this one is released: a failed
// assertion may log, and logging takes these locks.

void RWMutex::LockRead() {
    DWORD id = GetCurrentThreadId();
    COMMON_ASSERT(id != 0);
    if (WrOwnerId_.load(std::memory_order_relaxed) == id) {
        // The writer reads as well.
        State_.fetch_add(1);
        ChangeOwnReads(1);
        return;
    }
    auto free = [](std::int64_t state) { return (state & kWriter) == 0; };
    std::int64_t state = State_.load();
    for (;;) {
        if (free(state)) {
            if (State_.compare_exchange_weak(state, state + 1)) break;
            continue;
        }
        WaitFor(free);
        state = State_.load();
    }
    ChangeOwnReads(1);
}

void RWMutex::UnlockRead() {
    DWORD id = GetCurrentThreadId();
    COMMON_ASSERT(id != 0);
    ChangeOwnReads(-1);
    std::int64_t state = State_.load();
    while ((state & ~kWriter) > 0 && !State_.compare_exchange_weak(state, state - 1)) {
    }
    const DWORD owner = WrOwnerId_.load(std::memory_order_relaxed);
    WakeWaiters();
    COMMON_ASSERT_TEXT(owner == 0 || owner == id, "WrOwnerId == 0 || WrOwnerId == id");
}

void RWMutex::LockWrite() {
    DWORD id = GetCurrentThreadId();
    COMMON_ASSERT(id != 0);
    if (WrOwnerId_.load(std::memory_order_relaxed) == id) {
        ++RecursionCount;
        return;
    }
    // Free of writers, and of readers other than the calling thread.
    const LONG own = OwnReads();
    auto free = [own](std::int64_t state) { return state == own; };
    std::int64_t state = State_.load();
    for (;;) {
        if (free(state)) {
            if (State_.compare_exchange_weak(state, state | kWriter)) break;
            continue;
        }
        WaitFor(free);
        state = State_.load();
    }
    WrOwnerId_.store(id, std::memory_order_relaxed);
    RecursionCount = 1;
}

// Only the writer changes the lock; an unlock by another thread is
// reported and changes nothing.
void RWMutex::UnlockWrite() {
    DWORD id = GetCurrentThreadId();
    COMMON_ASSERT(id != 0);
    const DWORD owner = WrOwnerId_.load(std::memory_order_relaxed);
    if (owner == id && --RecursionCount == 0) {
        WrOwnerId_.store(0, std::memory_order_relaxed);
        State_.fetch_and(~kWriter);
        WakeWaiters();
    }
    COMMON_ASSERT_TEXT(owner == 0 || owner == id,
                       "WrOwnerId == 0 || WrOwnerId == Common::GetCurrentThreadId()");
}

// --- RecursiveLock ---------------------------------------------------------

HANDLE RecursiveLock::AcquireEvent() {
    for (;;) {
        HANDLE event = Event_.load();
        while (event == RELEASING) {
            Sleep(0);
            event = Event_.load();
        }
        if (event) return event;
        HANDLE created = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!created) {
            Sleep(0);
            continue;
        }
        HANDLE expected = nullptr;
        if (Event_.compare_exchange_strong(expected, created)) return created;
        // Another thread installed one first (or is releasing it).
        CloseHandle(created);
    }
}

void RecursiveLock::ReleaseEventIfUncontended() {
    if (LockCount_.load() > Recursion_) return;
    HANDLE event = Event_.exchange(RELEASING);
    if (event == RELEASING) return;
    if (LockCount_.load() > Recursion_) {
        Event_.store(event);  // someone waits for it
    } else {
        Event_.store(nullptr);
        if (event) CloseHandle(event);
    }
}

void RecursiveLock::Lock() {
    DWORD self = GetCurrentThreadId();
    if (LockCount_.fetch_add(1) == 0) {
        Owner_.store(self);
        Recursion_ = 1;
    } else if (Owner_.load() == self) {
        ++Recursion_;
    } else {
        WaitForSingleObject(AcquireEvent(), INFINITE);
        Owner_.store(self);
        Recursion_ = 1;
    }
    if (Closing_.load()) ReleaseEventIfUncontended();
}

void RecursiveLock::Unlock() {
    if (--Recursion_ > 0) {
        LockCount_.fetch_sub(1);
        return;
    }
    Owner_.store(0);
    if (LockCount_.fetch_sub(1) > 1) SetEvent(AcquireEvent());
}

RecursiveLock::~RecursiveLock() {
    RecursiveLockGuard guard(*this);
    Closing_.store(true);
    ReleaseEventIfUncontended();
}

}  // namespace Common
