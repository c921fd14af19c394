// System message texts (FormatMessage). The stand-in knows the English
// texts of the Win32 codes, HRESULTs and NTSTATUS values (the latter
// through the module "ntdll.dll") that the system shows.
#pragma once

#include <cstdarg>

#include "winsys/base.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

// Arguments is a va_list* unless FORMAT_MESSAGE_ARGUMENT_ARRAY makes it an
// array of DWORD_PTR. With ALLOCATE_BUFFER, lpBuffer receives a LocalAlloc
// block (free it with LocalFree) and nSize is the minimum to allocate.
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list* Arguments);
