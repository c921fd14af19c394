// The process environment. Names compare without case, as on Windows. The
// POSIX environment (UTF-8) is the block: every change is made with
// setenv/unsetenv, so getenv sees the same values, and changes made with
// setenv elsewhere are seen here.
#pragma once

#include "winsys/base.h"

typedef WCHAR* LPWCH;
typedef CHAR* LPCH;

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
// A null value deletes the variable.
BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
// "NAME=value\0NAME=value\0\0", sorted by name without case; free with the
// matching Free function.
LPWCH WINAPI GetEnvironmentStringsW();
LPCH WINAPI GetEnvironmentStringsA();
BOOL WINAPI FreeEnvironmentStringsW(LPWCH penv);
BOOL WINAPI FreeEnvironmentStringsA(LPCH penv);
// Returns the characters needed including the NUL (also when nSize is too
// small, in which case nothing is written); 0 on failure.
DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);

// The C runtime's wide environment over the same block. _wgetenv returns a
// pointer that stays valid until the variable next changes.
typedef int errno_t;
WCHAR* _wgetenv(const WCHAR* varname);
errno_t _wputenv_s(const WCHAR* varname, const WCHAR* value_string);
