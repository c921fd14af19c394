// WinVerifyTrust over the Authenticode verifier.
#include <cstddef>
#include <cstring>

#include "internal/fault.h"
#include "internal/modules.h"
#include "internal/trust.h"
#include "winsys/trust.h"

namespace {

// The verification state a verify call leaves for its close call.
struct TrustState {
    HRESULT verdict;
};

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The fields up to dwUIContext must be there.
constexpr DWORD kMinimumSize = static_cast<DWORD>(offsetof(WINTRUST_DATA, dwUIContext) + 4);

const bool g_exported = winsys::RegisterExport("wintrust.dll", "WinVerifyTrust",
                                               reinterpret_cast<void*>(&WinVerifyTrust));

}  // namespace

LONG WINAPI WinVerifyTrust(HWND /*hwnd*/, GUID* pgActionID, LPVOID pWVTData) {
    WINSYS_FAIL_POINT("WinVerifyTrust", static_cast<LONG>(GetLastError()));
    static const GUID kGenericVerify = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    if (!pgActionID || !SameGuid(*pgActionID, kGenericVerify)) return TRUST_E_PROVIDER_UNKNOWN;
    auto* data = static_cast<WINTRUST_DATA*>(pWVTData);
    if (!data || data->cbStruct < kMinimumSize) return ERROR_INVALID_PARAMETER;
    if (data->dwStateAction == WTD_STATEACTION_CLOSE) {
        delete static_cast<TrustState*>(data->hWVTStateData);
        data->hWVTStateData = nullptr;
        return 0;
    }
    if (data->dwUnionChoice != WTD_CHOICE_FILE || !data->pFile ||
        data->pFile->cbStruct < sizeof(DWORD) + sizeof(LPCWSTR) || !data->pFile->pcwszFilePath)
        return ERROR_INVALID_PARAMETER;
    const winsys::FileSignature signature = winsys::VerifyFileSignature(data->pFile->pcwszFilePath);
    if (data->dwStateAction == WTD_STATEACTION_VERIFY)
        data->hWVTStateData = new TrustState{signature.verdict};
    return signature.verdict;
}
