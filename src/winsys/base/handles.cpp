// The handle table. Handles are small multiples of four, as on Windows;
// the pseudo handles of the current process (-1) and thread (-2) are not
// in the table.
#include "internal/handles.h"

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
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find(reinterpret_cast<UINT_PTR>(h));
    if (it == t.entries.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (object) *object = std::move(it->second.object);
    t.entries.erase(it);
    return true;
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

void NotifyDispatcher() { DispatcherCondition().notify_all(); }

void SetCurrentThreadObjectProvider(CurrentThreadObjectFn fn) { g_currentThread = fn; }
void SetCurrentProcessObjectProvider(CurrentThreadObjectFn fn) { g_currentProcess = fn; }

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

HANDLE WINAPI GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }
HANDLE WINAPI GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }
