// MsiGetFileSignatureInformationW over the Authenticode verifier.
#include "internal/fault.h"
#include "internal/modules.h"
#include "internal/trust.h"
#include "winsys/msi.h"
#include "winsys/trust.h"

namespace {

const bool g_exported =
    winsys::RegisterExport("msi.dll", "MsiGetFileSignatureInformationW",
                           reinterpret_cast<void*>(&MsiGetFileSignatureInformationW));

}  // namespace

HRESULT WINAPI MsiGetFileSignatureInformationW(LPCWSTR szSignedObjectPath, DWORD dwFlags,
                                               PCCERT_CONTEXT* ppcCertContext, BYTE* /*pbHashData*/,
                                               DWORD* pcbHashData) {
    WINSYS_FAIL_POINT("MsiGetFileSignatureInformationW", HRESULT_FROM_WIN32(GetLastError()));
    if (!szSignedObjectPath || !ppcCertContext) return E_INVALIDARG;
    *ppcCertContext = nullptr;
    if (pcbHashData) *pcbHashData = 0;
    const winsys::FileSignature signature = winsys::VerifyFileSignature(szSignedObjectPath);
    if (signature.signer.empty())
        return signature.verdict != 0 ? signature.verdict : TRUST_E_NOSIGNATURE;
    // A content that does not match its signature still names its signer,
    // unless the caller makes that fatal.
    const bool badHashIgnored =
        signature.verdict == TRUST_E_BAD_DIGEST && !(dwFlags & MSI_INVALID_HASH_IS_FATAL);
    if (signature.verdict != 0 && !badHashIgnored) return signature.verdict;
    *ppcCertContext = CertCreateCertificateContext(X509_ASN_ENCODING, signature.signer.data(),
                                                   static_cast<DWORD>(signature.signer.size()));
    if (!*ppcCertContext) return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}
