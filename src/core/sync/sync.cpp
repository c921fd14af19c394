// Mutex, events, the semaphore, the reader-writer lock and the recursive
// lock of the core library.
#include "core/sync.h"

#include <atomic>
#include <type_traits>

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

RWMutex::RWMutex() = default;

RWMutex::~RWMutex() {
    COMMON_ASSERT(WrOwnerId == 0 && RecursionCount == 0 && WaitCount == 0);
    for (Node* list : {Readers, FreeNodes}) {
        while (list) {
            Node* next = list->Next;
            delete list;
            list = next;
        }
    }
}

void RWMutex::WakeAll() {
    LONG waiting = WaitCount;
    WaitCount = 0;
    Wake_.Signal(waiting);
}

// Every field is read and written under Guard_ only (the destructor aside,
// which no other thread may overlap). The assertions run after the guard
// is released: a failed assertion may log, and logging takes these locks.

void RWMutex::LockRead() {
    DWORD id = GetCurrentThreadId();
    COMMON_ASSERT(id != 0);
    for (;;) {
        {
            MutexGuard guard(Guard_);
            if (WrOwnerId == 0 || WrOwnerId == id) {
                ++ReaderCount;
                Node* node = FreeNodes;
                if (node) {
                    FreeNodes = node->Next;
                } else {
                    node = new Node;
                }
                node->Id = id;
                node->Next = Readers;
                Readers = node;
                return;
            }
            ++WaitCount;
        }
        Wake_.Wait();
    }
}

void RWMutex::UnlockRead() {
    DWORD id = GetCurrentThreadId();
    COMMON_ASSERT(id != 0);
    DWORD owner;
    {
        MutexGuard guard(Guard_);
        owner = WrOwnerId;
        for (Node** link = &Readers; *link; link = &(*link)->Next) {
            if ((*link)->Id == id) {
                Node* node = *link;
                *link = node->Next;
                node->Next = FreeNodes;
                FreeNodes = node;
                break;
            }
        }
        WakeAll();
        --ReaderCount;
    }
    COMMON_ASSERT_TEXT(owner == 0 || owner == id, "WrOwnerId == 0 || WrOwnerId == id");
}

void RWMutex::LockWrite() {
    DWORD id = GetCurrentThreadId();
    COMMON_ASSERT(id != 0);
    for (;;) {
        {
            MutexGuard guard(Guard_);
            if (WrOwnerId == id) {
                ++RecursionCount;
                return;
            }
            if (WrOwnerId == 0) {
                bool onlyOwn = true;
                for (Node* node = Readers; node; node = node->Next) {
                    if (node->Id != id) {
                        onlyOwn = false;
                        break;
                    }
                }
                if (onlyOwn || ReaderCount == 0) {
                    if (!onlyOwn) {
                        // Nodes left behind by readers that are gone.
                        while (Readers) {
                            Node* node = Readers;
                            Readers = node->Next;
                            node->Next = FreeNodes;
                            FreeNodes = node;
                        }
                    }
                    WrOwnerId = id;
                    RecursionCount = 1;
                    return;
                }
            }
            ++WaitCount;
        }
        Wake_.Wait();
    }
}

// Only the writer changes the lock; an unlock by another thread is
// reported and changes nothing.
void RWMutex::UnlockWrite() {
    DWORD id = GetCurrentThreadId();
    COMMON_ASSERT(id != 0);
    DWORD owner;
    {
        MutexGuard guard(Guard_);
        owner = WrOwnerId;
        if (owner == id && --RecursionCount == 0) {
            WrOwnerId = 0;
            WakeAll();
        }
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
