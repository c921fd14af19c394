// Authenticode trust verification (wintrust): WinVerifyTrust with the
// generic verify action for one file. The stand-in checks the signature of
// PE32 and PE32+ programs, Windows Installer packages (the stream
// "\x05DigitalSignature", after the content of "\x05MsiDigitalSignatureEx"
// when present) and cabinets with OpenSSL: the file's digest against the
// signed one, the PKCS #7 signature, the signer's chain to a certificate of
// the local machine's ROOT store, code-signing usage and validity at the
// signing time of a time stamp (the machine's current time without one).
// Revocation is never checked.
#pragma once

#include "winsys/base.h"

struct HWND__;
typedef HWND__* HWND;

#define TRUST_E_SUBJECT_FORM_UNKNOWN (static_cast<HRESULT>(0x800B0003L))
#define CERT_E_WRONG_USAGE (static_cast<HRESULT>(0x800B0110L))

// {00AAC56B-CD44-11d0-8CC2-00C04FC295EE}
#define WINTRUST_ACTION_GENERIC_VERIFY_V2                  \
    {                                                      \
        0x00aac56b, 0xcd44, 0x11d0, {                      \
            0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee \
        }                                                  \
    }

#define WTD_UI_ALL 1
#define WTD_UI_NONE 2
#define WTD_UI_NOBAD 3
#define WTD_UI_NOGOOD 4

#define WTD_REVOKE_NONE 0x00000000
#define WTD_REVOKE_WHOLECHAIN 0x00000001

#define WTD_CHOICE_FILE 1
#define WTD_CHOICE_CATALOG 2
#define WTD_CHOICE_BLOB 3
#define WTD_CHOICE_SIGNER 4
#define WTD_CHOICE_CERT 5

#define WTD_STATEACTION_IGNORE 0x00000000
#define WTD_STATEACTION_VERIFY 0x00000001
#define WTD_STATEACTION_CLOSE 0x00000002

typedef struct WINTRUST_FILE_INFO_ {
    DWORD cbStruct;
    LPCWSTR pcwszFilePath;
    HANDLE hFile;
    GUID* pgKnownSubject;
} WINTRUST_FILE_INFO, *PWINTRUST_FILE_INFO;

typedef struct _WINTRUST_DATA {
    DWORD cbStruct;
    LPVOID pPolicyCallbackData;
    LPVOID pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    union {
        WINTRUST_FILE_INFO* pFile;
        void* pCatalog;
        void* pBlob;
        void* pSgnr;
        void* pCert;
    };
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    WCHAR* pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
    void* pSignatureSettings;
} WINTRUST_DATA, *PWINTRUST_DATA;

// 0 when the file's signature is trusted, else the reason:
// TRUST_E_NOSIGNATURE (no signature), TRUST_E_BAD_DIGEST (the content or
// the signature does not match), CERT_E_UNTRUSTEDROOT, CERT_E_EXPIRED,
// CERT_E_WRONG_USAGE, TRUST_E_SUBJECT_FORM_UNKNOWN (a file of another
// kind), TRUST_E_PROVIDER_UNKNOWN (another action), ERROR_INVALID_PARAMETER
// (bad data). With WTD_STATEACTION_VERIFY the verification state stays in
// hWVTStateData until a call with WTD_STATEACTION_CLOSE releases it.
LONG WINAPI WinVerifyTrust(HWND hwnd, GUID* pgActionID, LPVOID pWVTData);
