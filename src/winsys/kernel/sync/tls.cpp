// Thread-local storage slots. Each allocation and each free of a slot
// starts a new generation of it; a value stored under an older generation
// reads as null, so a reused slot is empty in every thread.
#include <atomic>
#include <memory>
#include <mutex>

#include "internal/fault.h"
#include "winsys/sync.h"

namespace {

constexpr DWORD kSlots = 1088;  // 64 plus the 1024 expansion slots

struct Table {
    std::mutex lock;
    bool used[kSlots] = {};
    std::atomic<std::uint32_t> generation[kSlots] = {};
};

Table& TheTable() {
    static auto* table = new Table;
    return *table;
}

struct Local {
    LPVOID value[kSlots] = {};
    std::uint32_t generation[kSlots] = {};
};

thread_local std::unique_ptr<Local> t_local;

}  // namespace

DWORD WINAPI TlsAlloc() {
    WINSYS_FAIL_POINT("TlsAlloc", TLS_OUT_OF_INDEXES);
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    for (DWORD i = 0; i < kSlots; ++i) {
        if (t.used[i]) continue;
        t.used[i] = true;
        t.generation[i].fetch_add(1);
        return i;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD dwTlsIndex) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    if (dwTlsIndex >= kSlots || !t.used[dwTlsIndex]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t.used[dwTlsIndex] = false;
    t.generation[dwTlsIndex].fetch_add(1);
    return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex) {
    if (dwTlsIndex >= kSlots) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    Local* local = t_local.get();
    if (!local || local->generation[dwTlsIndex] != TheTable().generation[dwTlsIndex].load())
        return nullptr;
    return local->value[dwTlsIndex];
}

BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
    if (dwTlsIndex >= kSlots) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!t_local) t_local = std::make_unique<Local>();
    t_local->value[dwTlsIndex] = lpTlsValue;
    t_local->generation[dwTlsIndex] = TheTable().generation[dwTlsIndex].load();
    return TRUE;
}
