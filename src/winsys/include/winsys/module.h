// Modules (LoadLibrary, GetModuleHandle, GetProcAddress ...), the program's
// command line and its exit.
//
// System modules are emulated: each area registers the functions it
// provides as exports of the module they belong to. kernel32, ntdll,
// kernelbase, user32 and advapi32 are always loaded; any other system
// module counts as loaded only between LoadLibrary and the matching
// FreeLibrary. Module names compare without case and ".dll" is optional.
// A path to a real shared object (a host path, or a Windows path inside the
// machine) loads it with dlopen, and GetProcAddress answers with dlsym.
// Emulated modules live in C:\Windows\System32.
//
// A/ANSI forms convert text through the ANSI code page (CP_ACP).
#pragma once

#include "winsys/base.h"

// FARPROC returns nothing here (INT_PTR on Windows): void (*)() is the one
// function type that casts to any other without -Wcast-function-type.
typedef void(WINAPI* FARPROC)();

#ifndef MAKEINTRESOURCEA
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif

// LoadLibraryExW flags (accepted; datafile loads of emulated modules return
// the module itself).
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_IGNORE_CODE_AUTHZ_LEVEL 0x00000010
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040
#define LOAD_LIBRARY_REQUIRE_SIGNED_TARGET 0x00000080
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

// GetModuleHandleExW flags.
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// The program's Windows path for a null module. A buffer that is too small
// receives the truncated, NUL-terminated path; the call then returns nSize
// and sets ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// The command line: the program's Windows path followed by its arguments,
// quoted so that CommandLineToArgvW gives them back.
LPWSTR WINAPI GetCommandLineW();
LPSTR WINAPI GetCommandLineA();

// Ends the process. The Linux exit status is uExitCode when it is below 256
// and 255 otherwise; the full code is also written (decimal) to the file
// named by WINSYS_EXIT_CODE_FILE when that is set.
[[noreturn]] void WINAPI ExitProcess(UINT uExitCode);

// --- Resources of emulated modules ------------------------------------------
// The emulated system modules carry the few resources programs look up in
// them: "shfolder" a string table (block 1, language 0x409, string 3 the
// name of the common application data folder, "Application Data") and
// "shell32" a version resource in language 0x409. The program's own
// resources (its module: GetModuleHandleW(nullptr), or null) are those it
// registered with winsys::RegisterProgramResources from its compiled
// resource file. Resources of other modules are not found.
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_STRINGA MAKEINTRESOURCEA(6)
#define RT_VERSIONA MAKEINTRESOURCEA(16)

struct HRSRC__;
typedef HRSRC__* HRSRC;
typedef HANDLE HGLOBAL;
typedef BOOL(CALLBACK* ENUMRESLANGPROCW)(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName,
                                         WORD wLanguage, LONG_PTR lParam);

// Types and names are integer resources (also written "#6") or texts
// compared without case ("PNG_IMAGE"). A neutral
// language (LANG_NEUTRAL, with any sublanguage) takes the user's UI
// language, else the system's, else 0x409, else the first there is; any
// other language must match exactly. Null with
// ERROR_RESOURCE_TYPE_NOT_FOUND (also for a module without resources),
// ERROR_RESOURCE_NAME_NOT_FOUND or ERROR_RESOURCE_LANG_NOT_FOUND
// (ERROR_MOD_NOT_FOUND for a module that is not loaded).
HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
// FindResourceExW in the neutral language (note the order of name and type).
HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
// The resource's data, which stays valid for the life of the process;
// null with ERROR_INVALID_HANDLE for a handle FindResourceExW did not give.
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID WINAPI LockResource(HGLOBAL hResData);
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
// Calls `lpEnumFunc` for each language of the resource until it answers
// FALSE (TRUE either way); FALSE with the errors of FindResourceExW when
// there is none.
BOOL WINAPI EnumResourceLanguagesW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName,
                                   ENUMRESLANGPROCW lpEnumFunc, LONG_PTR lParam);
// String `uID` of the module's string table (block uID / 16 + 1 in the
// language a neutral FindResourceExW picks): the count of characters
// copied, NUL-ended and cut to cchBufferMax - 1, into the buffer;
// cchBufferMax 0 stores a pointer to the read-only text (not NUL-ended)
// into the buffer instead and returns the text's length. 0 (and an empty
// buffer) when the string is empty or missing, with the errors of
// FindResourceExW when its block is; ERROR_INVALID_PARAMETER for a null
// buffer.
int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

namespace winsys {
// Makes the records of a compiled resource file (.res, as the resource
// compiler writes it) the program's own resources; a record of a type,
// name and language registered before replaces the older one. False with
// ERROR_INVALID_DATA, registering nothing, when a record runs past the end
// or its header is malformed.
bool RegisterProgramResources(const void* res, size_t size);
}  // namespace winsys

// --- Structured exceptions ---------------------------------------------------
// RaiseException unwinds as a C++ exception of type
// winsys::structured_exception carrying the code; a guarded call catches it
// where Windows code would use an exception filter.
#define EXCEPTION_NONCONTINUABLE 0x1
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDu
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
namespace winsys {
struct structured_exception {
    DWORD code;
    DWORD flags;
};
}  // namespace winsys
[[noreturn]] void WINAPI RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags,
                                        DWORD nNumberOfArguments, const ULONG_PTR* lpArguments);
