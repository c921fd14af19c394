// Windows Installer (msi.dll) of the stand-in.
#pragma once

#include "winsys/base.h"
#include "winsys/cert.h"

typedef DWORD MSIHANDLE;
// UINT comes from winsys/base.h.

// --- File signatures ---------------------------------------------------------
// The signer certificate of a signed file (PE program, package or cabinet).
// With flags 0 the certificate is returned with S_OK even when the content
// does not match its signature; with MSI_INVALID_HASH_IS_FATAL that gives
// TRUST_E_BAD_DIGEST. Other verdicts of the verification (an untrusted or
// expired chain) are returned without a certificate. Without a
// signature: TRUST_E_NOSIGNATURE and no certificate. A hash is never
// returned (pcbHashData, when given, is set to 0). The caller frees the
// certificate with CertFreeCertificateContext.
#define MSI_INVALID_HASH_IS_FATAL 0x1

HRESULT WINAPI MsiGetFileSignatureInformationW(LPCWSTR szSignedObjectPath, DWORD dwFlags,
                                               PCCERT_CONTEXT* ppcCertContext, BYTE* pbHashData,
                                               DWORD* pcbHashData);
