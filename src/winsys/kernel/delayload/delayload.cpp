// The delay-load helper facade over LoadLibraryExA and GetProcAddress.
#include <map>
#include <mutex>
#include <string>

#include "internal/modules.h"
#include "winsys/delayimp.h"

PfnDliHook __pfnDliNotifyHook2 = nullptr;
PfnDliHook __pfnDliFailureHook2 = nullptr;

namespace {

std::mutex g_lock;
std::map<std::string, HMODULE>& Loaded() {
    static std::map<std::string, HMODULE> loaded;
    return loaded;
}

std::string Lower(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

FARPROC CallHook(PfnDliHook hook, unsigned notification, DelayLoadInfo& info) {
    return hook ? hook(notification, &info) : nullptr;
}

}  // namespace

FARPROC WINAPI ResolveDelayLoadImport(LPCSTR dll, LPCSTR proc) {
    if (!dll || !proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DelayLoadInfo info{};
    info.cb = sizeof info;
    info.szDll = dll;
    info.dlp.fImportByName = IS_INTRESOURCE(proc) ? FALSE : TRUE;
    if (info.dlp.fImportByName)
        info.dlp.szProcName = proc;
    else
        info.dlp.dwOrdinal = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(proc));
    const std::string key = Lower(dll);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = Loaded().find(key);
        if (it != Loaded().end() && winsys::ModuleLoaded(it->second)) info.hmodCur = it->second;
    }
    if (FARPROC early = CallHook(__pfnDliNotifyHook2, dliStartProcessing, info)) return early;
    if (!info.hmodCur) {
        HMODULE module =
            reinterpret_cast<HMODULE>(CallHook(__pfnDliNotifyHook2, dliNotePreLoadLibrary, info));
        if (!module) module = LoadLibraryExA(dll, nullptr, 0);
        if (!module) {
            info.dwLastError = GetLastError();
            module =
                reinterpret_cast<HMODULE>(CallHook(__pfnDliFailureHook2, dliFailLoadLib, info));
            if (!module) {
                SetLastError(info.dwLastError);
                return nullptr;
            }
        }
        info.hmodCur = module;
        std::lock_guard<std::mutex> guard(g_lock);
        Loaded()[key] = module;
    }
    FARPROC function = CallHook(__pfnDliNotifyHook2, dliNotePreGetProcAddress, info);
    if (!function) function = GetProcAddress(info.hmodCur, proc);
    if (!function) {
        info.dwLastError = GetLastError();
        function = CallHook(__pfnDliFailureHook2, dliFailGetProc, info);
        if (!function) {
            SetLastError(info.dwLastError);
            return nullptr;
        }
    }
    info.pfnCur = function;
    CallHook(__pfnDliNotifyHook2, dliNoteEndProcessing, info);
    return function;
}

void WINAPI ResetDelayLoadImports() {
    std::lock_guard<std::mutex> guard(g_lock);
    Loaded().clear();
}
