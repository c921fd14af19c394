// CoCreateGuid: version-4 GUIDs from the system random generator.
#include "internal/fault.h"
#include "internal/modules.h"
#include "winsys/com.h"
#include "winsys/crypt.h"

namespace {
const bool g_exported =
    winsys::RegisterExport("ole32.dll", "CoCreateGuid", reinterpret_cast<void*>(&CoCreateGuid));
}  // namespace

HRESULT WINAPI CoCreateGuid(GUID* pguid) {
    (void)g_exported;
    if (!pguid) return E_INVALIDARG;
    WINSYS_FAIL_POINT("CoCreateGuid", HRESULT_FROM_WIN32(GetLastError()));
    GUID g;
    if (!RtlGenRandom(&g, sizeof g)) {
        DWORD error = GetLastError();
        return HRESULT_FROM_WIN32(error ? error : ERROR_NOT_ENOUGH_MEMORY);
    }
    g.Data3 = static_cast<WORD>((g.Data3 & 0x0FFF) | 0x4000);
    g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);
    *pguid = g;
    return S_OK;
}
