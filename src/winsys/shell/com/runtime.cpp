// The COM runtime of the stand-in: apartments per thread, process-wide
// security, the class table, proxy blankets, waits, BSTR and VARIANT.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "com/wmi_hooks.h"
#include "internal/com_classes.h"
#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/modules.h"
#include "winsys/com.h"
#include "winsys/sync.h"
#include "winsys/testing_wmi.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace winsys {
namespace {

struct Apartment {
    ULONG count = 0;
    DWORD model = 0;
};
thread_local Apartment t_apartment;

std::mutex g_lock;
bool g_securityDone = false;
std::vector<std::pair<CLSID, ComClassFactory>>& Classes() {
    static auto* v = new std::vector<std::pair<CLSID, ComClassFactory>>;
    return *v;
}
std::vector<testing::ProxyBlanketCall> g_blankets;
std::map<std::string, std::pair<unsigned, HRESULT>> g_stepFailures;

void Reset() {
    std::lock_guard<std::mutex> g(g_lock);
    g_securityDone = false;
    g_blankets.clear();
    g_stepFailures.clear();
}
const bool g_reset = (AddResetHook(&Reset), true);

std::u16string Text(const unsigned short* p, ULONG n) {
    return p ? std::u16string(reinterpret_cast<const char16_t*>(p), n) : std::u16string();
}

}  // namespace

bool RegisterComClass(const CLSID& clsid, ComClassFactory factory) {
    std::lock_guard<std::mutex> g(g_lock);
    Classes().emplace_back(clsid, factory);
    return true;
}

bool ComInitializedOnThread() {
    return t_apartment.count > 0;
}

bool WmiStepFails(const char* step, HRESULT* hr) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_stepFailures.find(step);
    if (it == g_stepFailures.end() || it->second.first == 0) return false;
    *hr = it->second.second;
    if (--it->second.first == 0) g_stepFailures.erase(it);
    return true;
}

namespace testing {

std::vector<ProxyBlanketCall> ProxyBlanketCalls() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_blankets;
}

void FailWmiStep(const std::string& step, unsigned count, HRESULT hr) {
    std::lock_guard<std::mutex> g(g_lock);
    if (count == 0) {
        g_stepFailures.erase(step);
    } else {
        g_stepFailures[step] = {count, hr};
    }
}

bool ComSecurityInitialized() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_securityDone;
}

}  // namespace testing
}  // namespace winsys

using namespace winsys;

HRESULT WINAPI CoInitializeEx(LPVOID /*pvReserved*/, DWORD dwCoInit) {
    DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    if (t_apartment.count > 0) {
        if (t_apartment.model != model) return RPC_E_CHANGED_MODE;
        ++t_apartment.count;
        return S_FALSE;
    }
    t_apartment.model = model;
    t_apartment.count = 1;
    return S_OK;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void WINAPI CoUninitialize() {
    if (t_apartment.count > 0) --t_apartment.count;
}

HRESULT WINAPI CoInitializeSecurity(void* /*pSecDesc*/, LONG /*cAuthSvc*/,
                                    SOLE_AUTHENTICATION_SERVICE* /*asAuthSvc*/,
                                    void* /*pReserved1*/, DWORD /*dwAuthnLevel*/,
                                    DWORD /*dwImpLevel*/, void* /*pAuthList*/,
                                    DWORD /*dwCapabilities*/, void* /*pReserved3*/) {
    HRESULT forced;
    if (WmiStepFails("CoInitializeSecurity", &forced)) return forced;
    if (!ComInitializedOnThread()) return CO_E_NOTINITIALIZED;
    std::lock_guard<std::mutex> g(g_lock);
    if (g_securityDone) return RPC_E_TOO_LATE;
    g_securityDone = true;
    return S_OK;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    HRESULT forced;
    if (WmiStepFails("CoCreateInstance", &forced)) return forced;
    if (!ComInitializedOnThread()) return CO_E_NOTINITIALIZED;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER))) return REGDB_E_CLASSNOTREG;
    ComClassFactory factory = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (const auto& [clsid, f] : Classes())
            if (clsid == rclsid) factory = f;
    }
    if (!factory) return REGDB_E_CLASSNOTREG;
    return factory(riid, ppv);
}

HRESULT WINAPI CoSetProxyBlanket(IUnknown* pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc,
                                 OLECHAR* /*pServerPrincName*/, DWORD dwAuthnLevel,
                                 DWORD dwImpLevel, RPC_AUTH_IDENTITY_HANDLE pAuthInfo,
                                 DWORD dwCapabilities) {
    if (!pProxy) return E_INVALIDARG;
    HRESULT forced;
    if (WmiStepFails("CoSetProxyBlanket", &forced)) return forced;
    testing::ProxyBlanketCall call;
    call.authnService = dwAuthnSvc;
    call.authzService = dwAuthzSvc;
    call.authnLevel = dwAuthnLevel;
    call.impLevel = dwImpLevel;
    call.capabilities = dwCapabilities;
    if (pAuthInfo && pAuthInfo != COLE_DEFAULT_AUTHINFO) {
        const auto* id = static_cast<const SEC_WINNT_AUTH_IDENTITY_W*>(pAuthInfo);
        call.hasIdentity = true;
        call.user = Text(id->User, id->UserLength);
        call.hasDomain = id->Domain != nullptr;
        call.domain = Text(id->Domain, id->DomainLength);
        call.password = Text(id->Password, id->PasswordLength);
        call.identityFlags = id->Flags;
    }
    std::lock_guard<std::mutex> g(g_lock);
    g_blankets.push_back(call);
    return S_OK;
}

HRESULT WINAPI CoWaitForMultipleHandles(DWORD dwFlags, DWORD dwTimeout, ULONG cHandles,
                                        LPHANDLE pHandles, LPDWORD lpdwindex) {
    HRESULT forced;
    if (WmiStepFails("CoWaitForMultipleHandles", &forced)) return forced;
    if (!pHandles || !lpdwindex || cHandles == 0) return E_INVALIDARG;
    DWORD r =
        WaitForMultipleObjectsEx(cHandles, pHandles, (dwFlags & COWAIT_WAITALL) ? TRUE : FALSE,
                                 dwTimeout, (dwFlags & COWAIT_ALERTABLE) ? TRUE : FALSE);
    if (r == WAIT_TIMEOUT) return static_cast<HRESULT>(RPC_S_CALLPENDING);
    if (r == WAIT_FAILED) {
        DWORD e = GetLastError();
        return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
    }
    *lpdwindex =
        r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + cHandles ? r - WAIT_ABANDONED_0 : r;
    return S_OK;
}

// --- BSTR ------------------------------------------------------------------

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    if (ui > 0x3FFFFFF0u) return nullptr;
    auto* block = static_cast<char*>(std::malloc(sizeof(DWORD) + (ui + 1u) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    DWORD bytes = ui * sizeof(OLECHAR);
    std::memcpy(block, &bytes, sizeof bytes);
    auto* s = reinterpret_cast<OLECHAR*>(block + sizeof(DWORD));
    if (strIn) {
        std::memcpy(s, strIn, bytes);
    } else {
        std::memset(s, 0, bytes);
    }
    s[ui] = 0;
    return s;
}

BSTR WINAPI SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    UINT n = 0;
    while (psz[n]) ++n;
    return SysAllocStringLen(psz, n);
}

void WINAPI SysFreeString(BSTR bstrString) {
    if (bstrString) std::free(reinterpret_cast<char*>(bstrString) - sizeof(DWORD));
}

UINT WINAPI SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    DWORD bytes;
    std::memcpy(&bytes, reinterpret_cast<char*>(bstr) - sizeof(DWORD), sizeof bytes);
    return bytes;
}

UINT WINAPI SysStringLen(BSTR pbstr) {
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}

// --- VARIANT ---------------------------------------------------------------

void WINAPI VariantInit(VARIANT* pvarg) {
    if (!pvarg) return;
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

HRESULT WINAPI VariantClear(VARIANT* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
    if (pvarg->vt == VT_UNKNOWN && pvarg->punkVal) pvarg->punkVal->Release();
    if ((pvarg->vt & VT_ARRAY) && pvarg->parray) {
        HRESULT hr = SafeArrayDestroy(pvarg->parray);  // a locked array stays as it is
        if (FAILED(hr)) return hr;
    }
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
    return S_OK;
}

namespace {
const bool g_exported =
    RegisterExport("ole32.dll", "CoInitializeEx", reinterpret_cast<void*>(&CoInitializeEx)) &&
    RegisterExport("ole32.dll", "CoCreateInstance", reinterpret_cast<void*>(&CoCreateInstance)) &&
    RegisterExport("oleaut32.dll", "SysAllocString", reinterpret_cast<void*>(&SysAllocString)) &&
    RegisterExport("oleaut32.dll", "SysFreeString", reinterpret_cast<void*>(&SysFreeString));
}  // namespace
