// The process environment of a windowed program: OLE, GDI+, the common
// controls, the DLL search path. The calls only record what was asked and
// keep the documented results; nothing is drawn.
#pragma once

#include <cstdint>

#include "winsys/base.h"
#include "winsys/module.h"

extern "C++" {

// ole32
HRESULT WINAPI OleInitialize(LPVOID pvReserved);
void WINAPI OleUninitialize();

// GDI+ flat start-up.
typedef void(WINAPI* DebugEventProc)(int level, char* message);
struct GdiplusStartupInput {
    std::uint32_t GdiplusVersion = 1;
    DebugEventProc DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
    void* NotificationHook;
    void* NotificationUnhook;
};
// 0 (Ok) or a GDI+ status; `token` receives the token for the shutdown.
int WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                          GdiplusStartupOutput* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);

// comctl32
struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
typedef INITCOMMONCONTROLSEX* LPINITCOMMONCONTROLSEX;
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

// kernel32: the DLL search path (LOAD_LIBRARY_SEARCH_SYSTEM32 in module.h).
BOOL WINAPI SetDefaultDllDirectories(DWORD DirectoryFlags);
BOOL WINAPI SetDllDirectoryA(LPCSTR lpPathName);
BOOL WINAPI SetDllDirectoryW(LPCWSTR lpPathName);

}  // extern "C++"
