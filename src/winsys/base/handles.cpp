// The handle table. Handles are small multiples of four, as on Windows;
// the pseudo handles of the current process (-1) and thread (-2) are not
// in the table.
//
// Hot lookups (HandleUse) read a per-thread cache of the last handle used,
// valid while the table generation is unchanged; every removal advances the
// generation. A thread marks the object it is using in its slot before it
// checks the generation, and a removal looks at every slot only after a
// process-wide memory barrier (membarrier), so either the remover sees the
// mark or the user sees the new generation and takes the locked path. An
// object still marked is kept in a retired list until its users are done.
// Where membarrier is unavailable, users fence after marking instead.
#include "internal/handles.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>

#include "internal/fault.h"

namespace winsys {
namespace {

struct Entry {
    std::shared_ptr<KernelObject> object;
    DWORD flags = 0;
};

struct Table {
    std::mutex lock;
    std::map<UINT_PTR, Entry> entries;
    UINT_PTR next = 0x100;
};

Table& TheTable() {
    static Table* table = new Table;  // outlives every static destructor
    return *table;
}

// Advanced (under the table lock) by every removal.
constinit std::atomic<std::uint64_t> g_generation{1};

// One per thread that made a hot lookup; never freed (a slot of a thread
// that ended is taken again by a new thread), so no teardown order matters.
struct ThreadSlot {
    std::atomic<KernelObject*> inUse{nullptr};  // the object a use holds, or null
    bool taken = true;                          // under SlotLock()
    ThreadSlot* next = nullptr;                 // fixed before the slot is published
    // The cache, touched only by the owning thread.
    UINT_PTR value = 0;
    std::uint64_t generation = 0;
    KernelObject* object = nullptr;
    HandleKind kind = HandleKind::Other;
};

std::mutex& SlotLock() {
    static auto* m = new std::mutex;
    return *m;
}

constinit std::atomic<ThreadSlot*> g_slots{nullptr};
// Whether users must fence after marking (no membarrier); fixed before the
// first slot is published.
bool g_usersFence = false;

constinit thread_local ThreadSlot* t_slot [[gnu::tls_model("initial-exec")]] = nullptr;
constinit thread_local bool t_slotGone [[gnu::tls_model("initial-exec")]] = false;

// Hands the thread's slot back when the thread ends.
struct SlotRelease {
    bool armed = false;
    ~SlotRelease() {
        t_slotGone = true;
        ThreadSlot* s = t_slot;
        if (!s) return;
        t_slot = nullptr;
        s->value = 0;
        s->object = nullptr;
        std::lock_guard<std::mutex> g(SlotLock());
        s->taken = false;
    }
};
thread_local SlotRelease t_release;

bool RegisterBarrier() {
    return ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

ThreadSlot* TakeSlot() {
    std::lock_guard<std::mutex> g(SlotLock());
    ThreadSlot* head = g_slots.load(std::memory_order_relaxed);
    for (ThreadSlot* s = head; s; s = s->next) {
        if (!s->taken) {
            s->taken = true;
            return s;
        }
    }
    if (!head) {
        g_usersFence = !RegisterBarrier();
        // A forked child is a new process for membarrier: register it again
        // (it has one thread then, so switching to fences is safe too).
        ::pthread_atfork(nullptr, nullptr, [] {
            if (!g_usersFence && !RegisterBarrier()) g_usersFence = true;
        });
    }
    auto* s = new ThreadSlot;
    s->next = head;
    g_slots.store(s, std::memory_order_release);
    return s;
}

// After it returns, every mark a user set before its generation check is
// visible here, and every later check sees the generation stored before.
// (Private expedited membarrier, registered with the first slot, does not
// fail once registered.)
void BarrierWithUsers() {
    if (g_usersFence || ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0)
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

bool MarkedByAnyone(const KernelObject* object) {
    for (ThreadSlot* s = g_slots.load(std::memory_order_acquire); s; s = s->next)
        if (s->inUse.load(std::memory_order_acquire) == object) return true;
    return false;
}

// Objects removed from the table while a thread was still using them.
struct Retired {
    std::mutex lock;
    std::vector<std::shared_ptr<KernelObject>> objects;
};
Retired& TheRetired() {
    static auto* r = new Retired;
    return *r;
}
constinit std::atomic<std::size_t> g_retiredCount{0};

// Drops the retired objects nobody uses any more (their clean-up runs
// here, outside the lock).
void Reclaim() {
    std::vector<std::shared_ptr<KernelObject>> done;
    {
        Retired& r = TheRetired();
        std::lock_guard<std::mutex> g(r.lock);
        for (size_t i = 0; i < r.objects.size();) {
            if (MarkedByAnyone(r.objects[i].get())) {
                ++i;
                continue;
            }
            done.push_back(std::move(r.objects[i]));
            if (i + 1 != r.objects.size()) r.objects[i] = std::move(r.objects.back());
            r.objects.pop_back();
        }
        g_retiredCount.store(r.objects.size(), std::memory_order_release);
    }
}

// Called after `object` left the table (and the generation moved on).
void KeepWhileInUse(const std::shared_ptr<KernelObject>& object) {
    if (!g_slots.load(std::memory_order_acquire)) return;
    BarrierWithUsers();
    if (!MarkedByAnyone(object.get())) return;
    {
        Retired& r = TheRetired();
        std::lock_guard<std::mutex> g(r.lock);
        r.objects.push_back(object);
        g_retiredCount.store(r.objects.size(), std::memory_order_release);
    }
    // A user that ended meanwhile may have missed the count: look again
    // once its unmark is sure to be visible.
    BarrierWithUsers();
    Reclaim();
}

CurrentThreadObjectFn g_currentThread = nullptr;
CurrentThreadObjectFn g_currentProcess = nullptr;

constexpr UINT_PTR kCurrentProcess = static_cast<UINT_PTR>(-1);
constexpr UINT_PTR kCurrentThread = static_cast<UINT_PTR>(-2);

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object, DWORD flags) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    UINT_PTR value = t.next;
    while (t.entries.count(value)) value += 4;
    t.next = value + 4;
    t.entries[value] = Entry{std::move(object), flags};
    return reinterpret_cast<HANDLE>(value);
}

void SetNextHandleValue(HANDLE h) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    t.next = reinterpret_cast<UINT_PTR>(h);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
    auto value = reinterpret_cast<UINT_PTR>(h);
    if (value == kCurrentThread) return g_currentThread ? g_currentThread() : nullptr;
    if (value == kCurrentProcess) return g_currentProcess ? g_currentProcess() : nullptr;
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find(value);
    if (it == t.entries.end()) return nullptr;
    return it->second.object;
}

bool RemoveHandle(HANDLE h, std::shared_ptr<KernelObject>* object) {
    Table& t = TheTable();
    std::shared_ptr<KernelObject> removed;
    bool checkUsers = false;
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.entries.find(reinterpret_cast<UINT_PTR>(h));
        if (it == t.entries.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        removed = std::move(it->second.object);
        t.entries.erase(it);
        g_generation.store(g_generation.load(std::memory_order_relaxed) + 1,
                           std::memory_order_release);
        checkUsers = removed && removed->usedWithoutReference_;
    }
    if (checkUsers) KeepWhileInUse(removed);
    if (object) *object = std::move(removed);
    return true;
}

void HandleUse::Begin(HANDLE h, HandleKind kind) {
    const auto value = reinterpret_cast<UINT_PTR>(h);
    ThreadSlot* s = t_slot;
    if (s && s->value == value && s->kind == kind && s->object &&
        !s->inUse.load(std::memory_order_relaxed)) {
        s->inUse.store(s->object, std::memory_order_relaxed);
        if (g_usersFence)
            std::atomic_thread_fence(std::memory_order_seq_cst);
        else
            std::atomic_signal_fence(std::memory_order_seq_cst);
        if (g_generation.load(std::memory_order_acquire) == s->generation) {
            object_ = s->object;
            slot_ = &s->inUse;
            return;
        }
        s->inUse.store(nullptr, std::memory_order_relaxed);
    }
    BeginSlow(h, kind);
}

void HandleUse::BeginSlow(HANDLE h, HandleKind kind) {
    const auto value = reinterpret_cast<UINT_PTR>(h);
    const bool pseudo = value == kCurrentProcess || value == kCurrentThread;
    ThreadSlot* s = t_slot;
    if (!s && !t_slotGone && !pseudo) {
        t_release.armed = true;  // registers the hand-back at thread exit
        s = t_slot = TakeSlot();
    }
    if (s && !pseudo && !s->inUse.load(std::memory_order_relaxed)) {
        Table& t = TheTable();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.entries.find(value);
        if (it == t.entries.end() || !it->second.object || it->second.object->Kind() != kind)
            return;
        KernelObject* found = it->second.object.get();
        found->usedWithoutReference_ = true;
        // Marked under the table lock: a removal takes the lock after this
        // and so sees the mark.
        s->inUse.store(found, std::memory_order_relaxed);
        s->value = value;
        s->generation = g_generation.load(std::memory_order_relaxed);
        s->object = found;
        s->kind = kind;
        object_ = found;
        slot_ = &s->inUse;
        return;
    }
    // Nested in another use on this thread, after the thread's clean-up, or
    // a pseudo handle: a counted reference.
    keep_ = LookupHandle(h);
    if (keep_ && keep_->Kind() == kind)
        object_ = keep_.get();
    else
        keep_.reset();
}

void HandleUse::End() {
    slot_->store(nullptr, std::memory_order_release);
    if (g_retiredCount.load(std::memory_order_relaxed) == 0) return;
    // The clean-up of an object closed meanwhile runs here; the caller's
    // result and last error stay as they were.
    const int savedErrno = errno;
    const DWORD savedError = GetLastError();
    Reclaim();
    SetLastError(savedError);
    errno = savedErrno;
}

bool GetHandleFlags(HANDLE h, DWORD* flags) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find(reinterpret_cast<UINT_PTR>(h));
    if (it == t.entries.end()) return false;
    *flags = it->second.flags;
    return true;
}

bool SetHandleFlags(HANDLE h, DWORD mask, DWORD flags) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find(reinterpret_cast<UINT_PTR>(h));
    if (it == t.entries.end()) return false;
    it->second.flags = (it->second.flags & ~mask) | (flags & mask);
    return true;
}

std::vector<std::pair<HANDLE, std::shared_ptr<KernelObject>>> InheritableHandles() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    std::vector<std::pair<HANDLE, std::shared_ptr<KernelObject>>> out;
    for (auto& [value, entry] : t.entries)
        if (entry.flags & HANDLE_FLAG_INHERIT)
            out.emplace_back(reinterpret_cast<HANDLE>(value), entry.object);
    return out;
}

std::mutex& DispatcherLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::condition_variable& DispatcherCondition() {
    static std::condition_variable* c = new std::condition_variable;
    return *c;
}

void NotifyDispatcher() {
    DispatcherCondition().notify_all();
}

void SetCurrentThreadObjectProvider(CurrentThreadObjectFn fn) {
    g_currentThread = fn;
}
void SetCurrentProcessObjectProvider(CurrentThreadObjectFn fn) {
    g_currentProcess = fn;
}

}  // namespace winsys

using namespace winsys;

BOOL WINAPI CloseHandle(HANDLE hObject) {
    WINSYS_FAIL_POINT("CloseHandle", FALSE);
    DWORD flags = 0;
    if (!GetHandleFlags(hObject, &flags)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (flags & HANDLE_FLAG_PROTECT_FROM_CLOSE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<KernelObject> object;
    if (!RemoveHandle(hObject, &object)) return FALSE;
    object.reset();  // the last reference runs the object's own clean-up
    return TRUE;
}

BOOL WINAPI DuplicateHandle(HANDLE /*hSourceProcessHandle*/, HANDLE hSourceHandle,
                            HANDLE /*hTargetProcessHandle*/, LPHANDLE lpTargetHandle,
                            DWORD /*dwDesiredAccess*/, BOOL bInheritHandle, DWORD dwOptions) {
    WINSYS_FAIL_POINT("DuplicateHandle", FALSE);
    auto object = LookupHandle(hSourceHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    HANDLE copy = InsertHandle(object, bInheritHandle ? HANDLE_FLAG_INHERIT : 0);
    if (lpTargetHandle) {
        *lpTargetHandle = copy;
    } else {
        CloseHandle(copy);
    }
    if (dwOptions & DUPLICATE_CLOSE_SOURCE) {
        auto value = reinterpret_cast<UINT_PTR>(hSourceHandle);
        if (value != static_cast<UINT_PTR>(-1) && value != static_cast<UINT_PTR>(-2))
            RemoveHandle(hSourceHandle, nullptr);
    }
    return TRUE;
}

BOOL WINAPI SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags) {
    WINSYS_FAIL_POINT("SetHandleInformation", FALSE);
    if (!SetHandleFlags(hObject, dwMask, dwFlags)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetHandleInformation(HANDLE hObject, LPDWORD lpdwFlags) {
    DWORD flags = 0;
    if (!lpdwFlags) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!GetHandleFlags(hObject, &flags)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpdwFlags = flags;
    return TRUE;
}

HANDLE WINAPI GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}
HANDLE WINAPI GetCurrentThread() {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}
