/*
 * Finds the two kernel32 functions at run time instead of importing them, then pairs them through
 * the guard's constructor and destructor, which hand the old state over in m_old.
 */
#include "windows/wow64_guard.h"

namespace {

using DisableFn = BOOL(WINAPI*)(PVOID*);
using RevertFn = BOOL(WINAPI*)(PVOID);

struct Functions {
    DisableFn disable = nullptr;
    RevertFn revert = nullptr;
};

const Functions& Lookup() {
    static const Functions f = [] {
        Functions r;
        if (HMODULE kernel = GetModuleHandleA("kernel32.dll")) {
            r.disable = reinterpret_cast<DisableFn>(
                GetProcAddress(kernel, "Wow64DisableWow64FsRedirection"));
            r.revert =
                reinterpret_cast<RevertFn>(GetProcAddress(kernel, "Wow64RevertWow64FsRedirection"));
        }
        // One function without the other is dropped, as redirection could then not be restored.
        if (!r.disable || !r.revert) r = Functions{};
        return r;
    }();
    return f;
}

}  // namespace

Wow64FsRedirectionOff::Wow64FsRedirectionOff() {
    const Functions& f = Lookup();
    if (!f.disable) return;
    // Keeps the guard invisible to callers that read GetLastError() afterwards.
    const DWORD saved = GetLastError();
    m_disabled = f.disable(&m_old) != FALSE;
    SetLastError(saved);
}

Wow64FsRedirectionOff::~Wow64FsRedirectionOff() {
    if (!m_disabled) return;
    const DWORD saved = GetLastError();
    Lookup().revert(m_old);
    SetLastError(saved);
}
