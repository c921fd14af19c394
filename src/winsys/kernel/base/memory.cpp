// Local, global and heap memory over malloc. Each block keeps its size
// in front of it, so LocalSize and HEAP_ZERO_MEMORY reallocation work.
#include <cstdlib>
#include <cstring>

#include "internal/fault.h"
#include "winsys/base.h"

namespace {

constexpr SIZE_T kHeader = 16;

void* Allocate(SIZE_T bytes, bool zero) {
    auto* raw = static_cast<unsigned char*>(zero ? std::calloc(1, bytes + kHeader)
                                                 : std::malloc(bytes + kHeader));
    if (!raw) return nullptr;
    std::memcpy(raw, &bytes, sizeof bytes);
    return raw + kHeader;
}

unsigned char* Base(void* p) {
    return static_cast<unsigned char*>(p) - kHeader;
}

SIZE_T SizeOf(void* p) {
    SIZE_T size;
    std::memcpy(&size, Base(p), sizeof size);
    return size;
}

int g_processHeap;

}  // namespace

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    WINSYS_FAIL_POINT("LocalAlloc", nullptr);
    void* p = Allocate(uBytes, (uFlags & LMEM_ZEROINIT) != 0);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    if (hMem) std::free(Base(hMem));
    return nullptr;
}

SIZE_T WINAPI LocalSize(HLOCAL hMem) {
    return hMem ? SizeOf(hMem) : 0;
}

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    return LocalAlloc(uFlags, dwBytes);
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
    return LocalFree(hMem);
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
    if (!hMem) SetLastError(ERROR_INVALID_HANDLE);
    return hMem;
}

BOOL WINAPI GlobalUnlock(HGLOBAL) {
    SetLastError(NO_ERROR);
    return FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
    return LocalSize(hMem);
}

HANDLE WINAPI GetProcessHeap() {
    return &g_processHeap;
}

LPVOID WINAPI HeapAlloc(HANDLE /*hHeap*/, DWORD dwFlags, SIZE_T dwBytes) {
    WINSYS_FAIL_POINT("HeapAlloc", nullptr);
    return Allocate(dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
}

LPVOID WINAPI HeapReAlloc(HANDLE /*hHeap*/, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
    if (!lpMem) return nullptr;
    void* p = Allocate(dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
    if (!p) return nullptr;
    SIZE_T old = SizeOf(lpMem);
    std::memcpy(p, lpMem, old < dwBytes ? old : dwBytes);
    std::free(Base(lpMem));
    return p;
}

BOOL WINAPI HeapFree(HANDLE /*hHeap*/, DWORD /*dwFlags*/, LPVOID lpMem) {
    if (lpMem) std::free(Base(lpMem));
    return TRUE;
}
