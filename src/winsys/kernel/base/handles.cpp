// The handle table. Handles are small multiples of four, as on Windows;
// the pseudo handles of the current process (-1) and thread (-2) are not
// in the table.
//
// One reader-writer lock guards the table: a lookup takes it shared and
// leaves with a counted reference (std::shared_ptr) to the object, so a
// call in flight keeps its object however the table changes meanwhile, and
// a value given again after CloseHandle reaches only the new object.
// Every object counts its table entries (under the exclusive lock); the
// removal of its last entry runs its LastHandleClosed before the removing
// call returns.
#include "internal/handles.h"

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <unordered_map>

#include "internal/fault.h"

namespace winsys {

constinit std::atomic<std::uint64_t> fast_handles::g_entries[fast_handles::kEntries]{};

struct HandleTableAccess {
    static std::size_t& Handles(KernelObject& o) { return o.handles_; }
};

namespace {

struct Entry {
    std::shared_ptr<KernelObject> object;
    DWORD flags = 0;
};

struct Table {
    std::shared_mutex lock;
    std::unordered_map<UINT_PTR, Entry> entries;
    UINT_PTR next = 0x100;
};

Table& TheTable() {
    static Table* table = new Table;  // outlives every static destructor
    return *table;
}

CurrentThreadObjectFn g_currentThread = nullptr;
CurrentThreadObjectFn g_currentProcess = nullptr;

constexpr UINT_PTR kCurrentProcess = static_cast<UINT_PTR>(-1);
constexpr UINT_PTR kCurrentThread = static_cast<UINT_PTR>(-2);

bool IsPseudo(UINT_PTR value) {
    return value == kCurrentProcess || value == kCurrentThread;
}

namespace fh = fast_handles;

// Under the exclusive lock.
void AddFast(UINT_PTR value, const KernelObject& object) {
    std::uint64_t word = 0, tag = 0;
    if (!object.FastWord(&word) || (word & ~fh::kWordMask) || !fh::Tag(value, &tag)) return;
    auto& entry = fh::g_entries[fh::Index(value)];
    if (entry.load(std::memory_order_relaxed) == 0)
        entry.store(fh::kUsed | tag | word, std::memory_order_release);
}

// Under the exclusive lock.
void DropFast(UINT_PTR value) {
    std::uint64_t tag = 0;
    if (!fh::Tag(value, &tag)) return;
    auto& entry = fh::g_entries[fh::Index(value)];
    std::uint64_t e = entry.load(std::memory_order_relaxed);
    if (e != 0 && (e & ~fh::kUsed & ~fh::kWordMask) == tag)
        entry.store(0, std::memory_order_release);
}

// Under the exclusive lock.
HANDLE InsertLocked(Table& t, std::shared_ptr<KernelObject> object, DWORD flags) {
    UINT_PTR value = t.next;
    while (value == 0 || IsPseudo(value) || t.entries.count(value)) value += 4;
    t.next = value + 4;
    if (object) {
        ++HandleTableAccess::Handles(*object);
        AddFast(value, *object);
    }
    t.entries.emplace(value, Entry{std::move(object), flags});
    return reinterpret_cast<HANDLE>(value);
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object, DWORD flags) {
    Table& t = TheTable();
    std::unique_lock<std::shared_mutex> g(t.lock);
    return InsertLocked(t, std::move(object), flags);
}

void SetNextHandleValue(HANDLE h) {
    Table& t = TheTable();
    std::unique_lock<std::shared_mutex> g(t.lock);
    t.next = reinterpret_cast<UINT_PTR>(h);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
    auto value = reinterpret_cast<UINT_PTR>(h);
    if (value == kCurrentThread) return g_currentThread ? g_currentThread() : nullptr;
    if (value == kCurrentProcess) return g_currentProcess ? g_currentProcess() : nullptr;
    Table& t = TheTable();
    std::shared_lock<std::shared_mutex> g(t.lock);
    auto it = t.entries.find(value);
    if (it == t.entries.end()) return nullptr;
    return it->second.object;
}

bool RemoveHandle(HANDLE h, std::shared_ptr<KernelObject>* object, bool honourProtect) {
    Table& t = TheTable();
    std::shared_ptr<KernelObject> removed;
    bool last = false;
    {
        std::unique_lock<std::shared_mutex> g(t.lock);
        auto it = t.entries.find(reinterpret_cast<UINT_PTR>(h));
        if (it == t.entries.end() ||
            (honourProtect && (it->second.flags & HANDLE_FLAG_PROTECT_FROM_CLOSE))) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        removed = std::move(it->second.object);
        t.entries.erase(it);
        DropFast(reinterpret_cast<UINT_PTR>(h));
        if (removed) last = --HandleTableAccess::Handles(*removed) == 0;
    }
    if (last) removed->LastHandleClosed();
    if (object) *object = std::move(removed);
    return true;
}

HANDLE DuplicateHandleEntry(HANDLE h, DWORD flags) {
    const auto value = reinterpret_cast<UINT_PTR>(h);
    if (IsPseudo(value)) {
        auto object = LookupHandle(h);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        return InsertHandle(std::move(object), flags);
    }
    Table& t = TheTable();
    std::unique_lock<std::shared_mutex> g(t.lock);
    auto it = t.entries.find(value);
    if (it == t.entries.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return InsertLocked(t, it->second.object, flags);
}

bool GetHandleFlags(HANDLE h, DWORD* flags) {
    Table& t = TheTable();
    std::shared_lock<std::shared_mutex> g(t.lock);
    auto it = t.entries.find(reinterpret_cast<UINT_PTR>(h));
    if (it == t.entries.end()) return false;
    *flags = it->second.flags;
    return true;
}

bool SetHandleFlags(HANDLE h, DWORD mask, DWORD flags) {
    Table& t = TheTable();
    std::unique_lock<std::shared_mutex> g(t.lock);
    auto it = t.entries.find(reinterpret_cast<UINT_PTR>(h));
    if (it == t.entries.end()) return false;
    it->second.flags = (it->second.flags & ~mask) | (flags & mask);
    return true;
}

std::vector<std::pair<HANDLE, std::shared_ptr<KernelObject>>> InheritableHandles() {
    Table& t = TheTable();
    std::shared_lock<std::shared_mutex> g(t.lock);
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

std::atomic<void (*)()> g_notifyHook{nullptr};

void NotifyDispatcher() {
    DispatcherCondition().notify_all();
    if (auto hook = g_notifyHook.load(std::memory_order_acquire)) hook();
}

void SetDispatcherNotifyHook(void (*fn)()) {
    g_notifyHook.store(fn, std::memory_order_release);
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
    // The object's LastHandleClosed runs inside; its memory goes with the
    // last reference (here, or when a call in flight ends).
    return RemoveHandle(hObject, nullptr, true) ? TRUE : FALSE;
}

BOOL WINAPI DuplicateHandle(HANDLE /*hSourceProcessHandle*/, HANDLE hSourceHandle,
                            HANDLE /*hTargetProcessHandle*/, LPHANDLE lpTargetHandle,
                            DWORD /*dwDesiredAccess*/, BOOL bInheritHandle, DWORD dwOptions) {
    WINSYS_FAIL_POINT("DuplicateHandle", FALSE);
    const bool closeSource = (dwOptions & DUPLICATE_CLOSE_SOURCE) != 0;
    if (lpTargetHandle) {
        HANDLE copy = DuplicateHandleEntry(hSourceHandle, bInheritHandle ? HANDLE_FLAG_INHERIT : 0);
        if (!copy) return FALSE;
        *lpTargetHandle = copy;
    } else if (!LookupHandle(hSourceHandle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (closeSource && !IsPseudo(reinterpret_cast<UINT_PTR>(hSourceHandle)))
        RemoveHandle(hSourceHandle, nullptr);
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
