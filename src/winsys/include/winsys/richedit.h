// The system's "RichEdit20W" control and the window scroll-bar calls.
//
// The control keeps a text with runs of character formatting (font, size,
// bold, italic, underline, strike-through, colour), read from RTF or plain
// text. EM_STREAMIN asks the EDITSTREAM callback for up to 4,096 bytes at a
// time until it delivers none or answers non-zero (then dwError), and
// answers the number of characters the control then holds; SF_RTF reads
// RTF (input that is not RTF becomes plain text), SF_TEXT plain text in
// code page 1252, SF_TEXT | SF_UNICODE UTF-16. The text is cut to the limit
// (EM_EXLIMITTEXT, default 32,767; 0 gives 65,536). WM_SETTEXT reads RTF
// when the text starts with "{\rtf", else plain text; WM_GETTEXT gives
// paragraph ends as CR LF, EM_GETTEXTRANGE as CR, as on Windows.
//
// With EM_AUTOURLDETECT on, "http://", "https://", "ftp://", "file://",
// "mailto:" and "www." up to the next white space (trailing punctuation
// excluded) are links, drawn underlined in the link colour; with ENM_LINK
// in the event mask, a mouse message over a link sends WM_NOTIFY EN_LINK
// (an ENLINK with the message, its parameters and the link's range) to the
// parent first; a non-zero answer keeps the message from the control.
//
// The text is laid out to the client width (always wrapped at words; a
// text taller than the box gives way to the vertical bar of WS_VSCROLL,
// SM_CXVSCROLL wide at the client area's right) and
// scrolls vertically: SB_VERT's range is 0 to the text's height in pixels
// with the client height as its page; WM_VSCROLL, WM_MOUSEWHEEL (three
// lines a notch), EM_LINESCROLL, EM_SETSCROLLPOS and, for a read-only box,
// the arrow, page, Ctrl+Home and Ctrl+End keys move it, never past the
// text's end. Typing does not edit the text (the program's boxes are
// read-only). Painting draws the runs on the background colour
// (EM_SETBKGNDCOLOR).
#pragma once

#include "winsys/dialog.h"
#include "winsys/gdi.h"
#include "winsys/window.h"

#define RICHEDIT_CLASSW u"RichEdit20W"

#define EM_GETFIRSTVISIBLELINE 0x00CEu
#define EM_LINESCROLL 0x00B6u
#define EM_GETLINECOUNT 0x00BAu
#define EM_EXGETSEL (WM_USER + 52)
#define EM_EXLIMITTEXT (WM_USER + 53)
#define EM_EXSETSEL (WM_USER + 55)
#define EM_GETEVENTMASK (WM_USER + 59)
#define EM_SETBKGNDCOLOR (WM_USER + 67)
#define EM_SETEVENTMASK (WM_USER + 69)
#define EM_STREAMIN (WM_USER + 73)
#define EM_GETTEXTRANGE (WM_USER + 75)
#define EM_AUTOURLDETECT (WM_USER + 91)
#define EM_SETWORDWRAPMODE (WM_USER + 102)
#define EM_GETWORDWRAPMODE (WM_USER + 103)
#define EM_GETSCROLLPOS (WM_USER + 221)
#define EM_SETSCROLLPOS (WM_USER + 222)

#define SF_TEXT 0x0001u
#define SF_RTF 0x0002u
#define SF_UNICODE 0x0010u

#define WBF_WORDWRAP 0x010u
#define WBF_WORDBREAK 0x020u

#define ENM_CHANGE 0x00000001u
#define ENM_UPDATE 0x00000002u
#define ENM_SCROLL 0x00000004u
#define ENM_SCROLLEVENTS 0x00000008u
#define ENM_KEYEVENTS 0x00010000u
#define ENM_MOUSEEVENTS 0x00020000u
#define ENM_LINK 0x04000000u

#define EN_LINK 0x070B

#define WM_VSCROLL 0x0115u
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_LINEUP 0
#define SB_LINEDOWN 1
#define SB_PAGEUP 2
#define SB_PAGEDOWN 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_BOTTOM 7
#define SB_ENDSCROLL 8

#define SIF_RANGE 0x0001u
#define SIF_PAGE 0x0002u
#define SIF_POS 0x0004u
#define SIF_TRACKPOS 0x0010u
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)

typedef struct _charrange {
    LONG cpMin;
    LONG cpMax;
} CHARRANGE;

typedef struct _textrangew {
    CHARRANGE chrg;
    LPWSTR lpstrText;  // room for the range and a NUL
} TEXTRANGEW;

typedef DWORD(CALLBACK* EDITSTREAMCALLBACK)(DWORD_PTR dwCookie, LPBYTE pbBuff, LONG cb, LONG* pcb);
typedef struct _editstream {
    DWORD_PTR dwCookie;
    DWORD dwError;
    EDITSTREAMCALLBACK pfnCallback;
} EDITSTREAM;

typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR;

typedef struct _enlink {
    NMHDR nmhdr;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    CHARRANGE chrg;
} ENLINK;

typedef struct tagSCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
} SCROLLINFO, *LPSCROLLINFO;

// A window's own scroll bars (SB_HORZ, SB_VERT): what SetScrollInfo stored,
// the position kept within nMin .. nMax - max(nPage - 1, 0). A window that
// never set one reads as the range 0 .. 0; SB_CTL and other bars fail with
// ERROR_INVALID_PARAMETER, a window that is not one with
// ERROR_INVALID_WINDOW_HANDLE.
int WINAPI SetScrollInfo(HWND hwnd, int nBar, const SCROLLINFO* lpsi, BOOL redraw);
BOOL WINAPI GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi);
BOOL WINAPI GetScrollRange(HWND hWnd, int nBar, int* lpMinPos, int* lpMaxPos);
int WINAPI GetScrollPos(HWND hWnd, int nBar);
