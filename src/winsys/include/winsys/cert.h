// Certificate stores of the stand-in. A system store is the folder
//   <machine root>/certificates/<LocalMachine|CurrentUser>/<store name>/
// (the name compared without case: ROOT, CA, MY, ...). Each file is one
// entry, in the order of the file names: *.der, *.cer and *.crt hold a DER
// certificate, *.pem one or more PEM certificates, *.p7 raw bytes of a
// non-X.509 entry (PKCS #7 encoding). A side file "<file>.eku" sets the
// enhanced-key-usage property (one OID a line; empty: an empty list).
#pragma once

#include "winsys/base.h"

typedef void* HCERTSTORE;
typedef ULONG_PTR HCRYPTPROV_LEGACY;

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

#define CERT_STORE_PROV_SYSTEM_A (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(9)))
#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(10)))
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

#define CERT_SYSTEM_STORE_LOCATION_SHIFT 16
#define CERT_SYSTEM_STORE_LOCATION_MASK 0x00FF0000u
#define CERT_SYSTEM_STORE_CURRENT_USER (1u << CERT_SYSTEM_STORE_LOCATION_SHIFT)
#define CERT_SYSTEM_STORE_LOCAL_MACHINE (2u << CERT_SYSTEM_STORE_LOCATION_SHIFT)
#define CERT_STORE_READONLY_FLAG 0x00008000u
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000u

#define CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG 0x2
#define CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG 0x4

#define szOID_PKIX_KP_SERVER_AUTH "1.3.6.1.5.5.7.3.1"
#define szOID_PKIX_KP_CLIENT_AUTH "1.3.6.1.5.5.7.3.2"
#define szOID_PKIX_KP_CODE_SIGNING "1.3.6.1.5.5.7.3.3"

typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    void* pCertInfo;  // not filled by the stand-in
    HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct _CTL_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
} CTL_USAGE, *PCTL_USAGE, CERT_ENHKEY_USAGE, *PCERT_ENHKEY_USAGE;

// pvPara is the store name (wide for _W, narrow for _A). The store's folder
// need not exist (an empty store) unless CERT_STORE_OPEN_EXISTING_FLAG is
// given (then ERROR_FILE_NOT_FOUND). Read-only stores only: without
// CERT_STORE_READONLY_FLAG the store opens read-only all the same.
HCERTSTORE WINAPI CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                                HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void* pvPara);
// A system store of the current user.
HCERTSTORE WINAPI CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol);
HCERTSTORE WINAPI CertOpenSystemStoreA(HCRYPTPROV_LEGACY hProv, LPCSTR szSubsystemProtocol);
BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);

// CertControlStore: CERT_STORE_CTRL_NOTIFY_CHANGE sets the event that
// pvCtrlPara points to whenever the system store changes (a certificate
// added, replaced or removed, also by another process); the caller then
// reads it again with CERT_STORE_CTRL_RESYNC, which, given the same event,
// keeps watching for it. CERT_STORE_CTRL_AUTO_RESYNC makes the store check
// at the start of every enumeration whether it changed (one stat of its
// folder and one per file, so a change made before the enumeration is
// always seen), and read itself again when it did; such a store sets the
// events of its notification requests then, and watches no folder. A store
// without anything behind it cannot notify (ERROR_CALL_NOT_IMPLEMENTED).
#define CERT_STORE_CTRL_RESYNC 1u
#define CERT_STORE_CTRL_NOTIFY_CHANGE 2u
#define CERT_STORE_CTRL_COMMIT 3u
#define CERT_STORE_CTRL_AUTO_RESYNC 4u
BOOL WINAPI CertControlStore(HCERTSTORE hCertStore, DWORD dwFlags, DWORD dwCtrlType,
                             const void* pvCtrlPara);
// The entry after pPrevCertContext (which it frees), or null with
// CRYPT_E_NOT_FOUND at the end.
PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE hCertStore,
                                                  PCCERT_CONTEXT pPrevCertContext);
PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
// The usage from the property, the extension, or (flags 0) the property
// when set, else the extension. Absent: FALSE with CRYPT_E_NOT_FOUND. Size
// protocol: a missing buffer gives the size; a short one ERROR_MORE_DATA.
BOOL WINAPI CertGetEnhancedKeyUsage(PCCERT_CONTEXT pCertContext, DWORD dwFlags,
                                    PCERT_ENHKEY_USAGE pUsage, DWORD* pcbUsage);

// A context over a copy of the encoded certificate, in a store of its own.
// Null with CRYPT_E_ASN1_BADTAG when the bytes are not a certificate.
PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD dwCertEncodingType,
                                                   const BYTE* pbCertEncoded, DWORD cbCertEncoded);

#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5
#define CERT_NAME_ISSUER_FLAG 0x1

// A name of the certificate's subject (of its issuer with
// CERT_NAME_ISSUER_FLAG). CERT_NAME_SIMPLE_DISPLAY_TYPE and
// CERT_NAME_FRIENDLY_DISPLAY_TYPE: the first of common name,
// organizational unit, organization and e-mail address, else the first
// attribute of the name. The result counts the terminating NUL; without a
// buffer (or with cchNameString 0) it is the size needed; a short buffer
// gets the name cut to fit. Without a name the result is 1 (an empty
// string).
DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                                void* pvTypePara, LPWSTR pszNameString, DWORD cchNameString);

#define CRYPT_E_ASN1_BADTAG (static_cast<HRESULT>(0x8009310BL))
