// The clipboard of the session, kept in memory.
//
// One thread at a time has it open (OpenClipboard; another thread gets
// ERROR_ACCESS_DENIED until it is closed). SetClipboardData needs it open
// (ERROR_CLIPBOARD_NOT_OPEN) and emptied by this opener to own it; it takes
// a GlobalAlloc block, which the clipboard owns from then on (it keeps a
// copy and frees the block). GetClipboardData answers a block the
// clipboard owns, valid until the clipboard is emptied; CF_TEXT (in the
// ANSI code page) and CF_UNICODETEXT are each made from the other.
// RegisterClipboardFormatW shares the names and ids of
// RegisterWindowMessageW (0xC000 and up), as on Windows.
#pragma once

#include "winsys/window.h"

#define CF_TEXT 1u
#define CF_BITMAP 2u
#define CF_OEMTEXT 7u
#define CF_UNICODETEXT 13u

#ifndef ERROR_CLIPBOARD_NOT_OPEN
#define ERROR_CLIPBOARD_NOT_OPEN 1418L
#endif

BOOL WINAPI OpenClipboard(HWND hWndNewOwner);
BOOL WINAPI CloseClipboard();
BOOL WINAPI EmptyClipboard();
HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem);
HANDLE WINAPI GetClipboardData(UINT uFormat);
BOOL WINAPI IsClipboardFormatAvailable(UINT format);
UINT WINAPI RegisterClipboardFormatW(LPCWSTR lpszFormat);
HWND WINAPI GetClipboardOwner();
