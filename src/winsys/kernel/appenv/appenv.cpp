// The process environment of a windowed program. OLE keeps a per-thread
// initialisation count as documented (S_OK first, S_FALSE again); GDI+
// hands out tokens; the common controls accept any class mask. Every call
// is recorded for the tests.
#include "winsys/appenv.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/modules.h"
#include "winsys/testing_appenv.h"
#include "winsys/winerror.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_calls;
ULONG_PTR g_nextToken = 1;
thread_local int t_oleCount = 0;

void Record(std::string call) {
    std::lock_guard<std::mutex> g(g_lock);
    g_calls.push_back(std::move(call));
}

std::string Hex(DWORD value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(value));
    return buffer;
}

void ResetCalls() {
    std::lock_guard<std::mutex> g(g_lock);
    g_calls.clear();
}

// Stand-ins for the rich-edit libraries' entry, so that they load as
// emulated modules.
HRESULT WINAPI CreateTextServices(void*, void*, void**) {
    return E_NOTIMPL;
}

const bool g_registered =
    (winsys::AddResetHook(&ResetCalls), true) &&
    winsys::RegisterExport("ole32.dll", "OleInitialize", reinterpret_cast<void*>(&OleInitialize)) &&
    winsys::RegisterExport("ole32.dll", "OleUninitialize",
                           reinterpret_cast<void*>(&OleUninitialize)) &&
    winsys::RegisterExport("gdiplus.dll", "GdiplusStartup",
                           reinterpret_cast<void*>(&GdiplusStartup)) &&
    winsys::RegisterExport("gdiplus.dll", "GdiplusShutdown",
                           reinterpret_cast<void*>(&GdiplusShutdown)) &&
    winsys::RegisterExport("comctl32.dll", "InitCommonControlsEx",
                           reinterpret_cast<void*>(&InitCommonControlsEx)) &&
    winsys::RegisterExport("kernel32.dll", "SetDefaultDllDirectories",
                           reinterpret_cast<void*>(&SetDefaultDllDirectories)) &&
    winsys::RegisterExport("kernel32.dll", "SetDllDirectoryA",
                           reinterpret_cast<void*>(&SetDllDirectoryA)) &&
    winsys::RegisterExport("kernel32.dll", "SetDllDirectoryW",
                           reinterpret_cast<void*>(&SetDllDirectoryW)) &&
    winsys::RegisterExport("riched20.dll", "CreateTextServices",
                           reinterpret_cast<void*>(&CreateTextServices)) &&
    winsys::RegisterExport("msftedit.dll", "CreateTextServices",
                           reinterpret_cast<void*>(&CreateTextServices));

}  // namespace

namespace winsys::testing {

std::vector<std::string> AppEnvCalls() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_calls;
}

}  // namespace winsys::testing

HRESULT WINAPI OleInitialize(LPVOID) {
    Record("OleInitialize");
    WINSYS_FAIL_POINT("OleInitialize", HRESULT_FROM_WIN32(GetLastError()));
    return t_oleCount++ == 0 ? S_OK : S_FALSE;
}

void WINAPI OleUninitialize() {
    Record("OleUninitialize");
    if (t_oleCount > 0) {
        --t_oleCount;
    }
}

int WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                          GdiplusStartupOutput* output) {
    Record("GdiplusStartup");
    // A forced failure answers the injected error as the GDI+ status.
    WINSYS_FAIL_POINT("GdiplusStartup", static_cast<int>(GetLastError()));
    if (!token || !input) {
        return 2;  // InvalidParameter
    }
    if (input->GdiplusVersion != 1) {
        return 17;  // UnsupportedGdiplusVersion
    }
    if (input->SuppressBackgroundThread && !output) {
        return 2;
    }
    if (output) {
        output->NotificationHook = nullptr;
        output->NotificationUnhook = nullptr;
    }
    std::lock_guard<std::mutex> g(g_lock);
    *token = g_nextToken++;
    return 0;
}

void WINAPI GdiplusShutdown(ULONG_PTR) {
    Record("GdiplusShutdown");
}

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    Record("InitCommonControlsEx(" + Hex(picce ? picce->dwICC : 0) + ")");
    WINSYS_FAIL_POINT("InitCommonControlsEx", FALSE);
    if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI SetDefaultDllDirectories(DWORD DirectoryFlags) {
    Record("SetDefaultDllDirectories(" + Hex(DirectoryFlags) + ")");
    WINSYS_FAIL_POINT("SetDefaultDllDirectories", FALSE);
    if (DirectoryFlags == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI SetDllDirectoryA(LPCSTR lpPathName) {
    Record(std::string("SetDllDirectory(") + (lpPathName ? lpPathName : "") + ")");
    WINSYS_FAIL_POINT("SetDllDirectoryA", FALSE);
    return TRUE;
}

BOOL WINAPI SetDllDirectoryW(LPCWSTR lpPathName) {
    std::string narrow;
    for (const WCHAR* p = lpPathName; p && *p; ++p) {
        narrow.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
    }
    Record("SetDllDirectory(" + narrow + ")");
    WINSYS_FAIL_POINT("SetDllDirectoryW", FALSE);
    return TRUE;
}
