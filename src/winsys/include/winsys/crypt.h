// Cryptographic services of the stand-in: the system random generator.
#pragma once

#include "winsys/base.h"

// RtlGenRandom, exported by advapi32 as SystemFunction036: fills the
// buffer with cryptographically strong random bytes. TRUE on success.
BOOLEAN WINAPI SystemFunction036(PVOID RandomBuffer, ULONG RandomBufferLength);
#define RtlGenRandom SystemFunction036

// --- Data protection (crypt32) ------------------------------------------
// CryptProtectData seals bytes under a key of the current user, or of the
// machine with CRYPTPROTECT_LOCAL_MACHINE; CryptUnprotectData opens them
// again only on the same machine (and, for user scope, as the same user)
// with the same optional entropy. Output buffers (pbData, the description)
// are LocalAlloc'd; free them with LocalFree. A blob that is not a
// protected blob fails with ERROR_INVALID_DATA; one that does not open
// (another machine, user or entropy, or changed bytes) with NTE_BAD_DATA.

#ifndef NTE_BAD_DATA
#define NTE_BAD_DATA 0x80090005L
#endif

#define CRYPTPROTECT_UI_FORBIDDEN 0x1
#define CRYPTPROTECT_LOCAL_MACHINE 0x4
#define CRYPTPROTECT_AUDIT 0x10
#define CRYPTPROTECT_VERIFY_PROTECTION 0x40

#define CRYPTPROTECT_PROMPT_ON_UNPROTECT 0x1
#define CRYPTPROTECT_PROMPT_ON_PROTECT 0x2

typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, DATA_BLOB, *PDATA_BLOB;

struct HWND__;
typedef HWND__* HWND;

typedef struct _CRYPTPROTECT_PROMPTSTRUCT {
    DWORD cbSize;
    DWORD dwPromptFlags;
    HWND hwndApp;
    LPCWSTR szPrompt;
} CRYPTPROTECT_PROMPTSTRUCT, *PCRYPTPROTECT_PROMPTSTRUCT;

BOOL WINAPI CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                             PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct,
                             DWORD dwFlags, DATA_BLOB* pDataOut);
BOOL WINAPI CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr,
                               DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                               CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                               DATA_BLOB* pDataOut);
