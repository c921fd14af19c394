// The delay-load helper of the Windows toolchain, as a facade: Linux
// programs have no delay-loaded imports, so ResolveDelayLoadImport plays
// the helper's part for an import named at run time. It follows the
// helper's protocol: the process-wide notification hook is asked first
// (dliNotePreLoadLibrary may hand over the module, dliNotePreGetProcAddress
// the procedure); otherwise the library is loaded with LoadLibraryExA and
// the procedure found with GetProcAddress. When either fails, the error is
// stored in dwLastError and the failure hook is called (dliFailLoadLib,
// dliFailGetProc); what it returns is used. A library once loaded serves
// every later import of the same name (compared without case).
#pragma once

#include "winsys/base.h"
#include "winsys/module.h"

enum {
    dliStartProcessing = 0,
    dliNotePreLoadLibrary = 1,
    dliNotePreGetProcAddress = 2,
    dliFailLoadLib = 3,
    dliFailGetProc = 4,
    dliNoteEndProcessing = 5,
};

typedef struct DelayLoadProc {
    BOOL fImportByName;
    union {
        LPCSTR szProcName;
        DWORD dwOrdinal;
    };
} DelayLoadProc;

typedef struct DelayLoadInfo {
    DWORD cb;
    const void* pidd;
    FARPROC* ppfn;
    LPCSTR szDll;
    DelayLoadProc dlp;
    HMODULE hmodCur;
    FARPROC pfnCur;
    DWORD dwLastError;
} DelayLoadInfo, *PDelayLoadInfo;

typedef FARPROC(WINAPI* PfnDliHook)(unsigned dliNotify, PDelayLoadInfo pdli);

// The hooks, null when not installed. Set them before imports are
// resolved on other threads.
extern PfnDliHook __pfnDliNotifyHook2;
extern PfnDliHook __pfnDliFailureHook2;

// The procedure `proc` (a name, or MAKEINTRESOURCEA(ordinal)) of `dll`;
// null when neither loading nor the hooks gave one (the last error then
// says why). Exceptions that a hook throws pass through.
FARPROC WINAPI ResolveDelayLoadImport(LPCSTR dll, LPCSTR proc);
// Forgets the libraries loaded for imports (they stay loaded).
void WINAPI ResetDelayLoadImports();
