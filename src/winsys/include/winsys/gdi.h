// Painting and GDI: update regions and WM_PAINT, device contexts over
// in-memory bitmaps, brushes, fonts and text, bit-block transfers and
// layered windows.
//
// Every top-level window owns a 32-bit bitmap of its size (premultiplied
// ARGB); its children draw into it at their offsets. A window's update
// region is kept as the rectangle that bounds what was invalidated;
// GetMessageW and PeekMessageW make WM_PAINT for a window of the thread
// whose update region is not empty when no posted message or input waits
// (before WM_TIMER), parents before their children. BeginPaint sends
// WM_ERASEBKGND when the invalidation asked for erasing (DefWindowProcW
// fills with the class background brush), clips drawing to the update
// rectangle (and to the window, without its visible children when it has
// WS_CLIPCHILDREN) and validates the window. A window draws only inside its
// client area, its window region (as its bounding box) and those of its
// ancestors. Invalidating a window without
// WS_CLIPCHILDREN invalidates its visible children under the rectangle too.
// Showing, sizing or creating a visible window invalidates all of it.
//
// Text is laid out with the fonts the stand-in carries (see README): face
// names map to them, any other name to the one of "Tahoma"; lfUnderline and
// lfStrikeOut draw their lines without changing the text's size. Logical units
// are pixels; LOGPIXELSX/Y is the display's DPI.
#pragma once

#include "winsys/base.h"
#include "winsys/window.h"

typedef DWORD COLORREF;
#define RGB(r, g, b)                                                                               \
    (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c)&0xFF))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xFF))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xFF))
#define CLR_INVALID 0xFFFFFFFFu

struct HDC__;
typedef HDC__* HDC;
struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
struct HFONT__;
typedef HFONT__* HFONT;
struct HPEN__;
typedef HPEN__* HPEN;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *LPSIZE;

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

#define LF_FACESIZE 32
typedef struct tagLOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *LPLOGFONTW;
#define FW_NORMAL 400
#define FW_BOLD 700

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP;

typedef struct _BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
} BLENDFUNCTION;
#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01
#define ULW_COLORKEY 0x00000001u
#define ULW_ALPHA 0x00000002u
#define ULW_OPAQUE 0x00000004u

#define WM_ERASEBKGND 0x0014u
#define QS_PAINT 0x0020u
#define RDW_INVALIDATE 0x0001u
#define RDW_INTERNALPAINT 0x0002u
#define RDW_ERASE 0x0004u
#define RDW_VALIDATE 0x0008u
#define RDW_ALLCHILDREN 0x0080u
#define RDW_NOCHILDREN 0x0040u
#define RDW_UPDATENOW 0x0100u
#define RDW_ERASENOW 0x0200u
#define RDW_FRAME 0x0400u

// A null rectangle is the whole client area; a null window invalidates
// every top-level window of the process.
BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect);
// The update rectangle (empty without one); answers whether it is not empty.
BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);
// Sends WM_PAINT to the window, then to its children, that need it.
BOOL WINAPI UpdateWindow(HWND hWnd);
// RDW_INVALIDATE (with RDW_ERASE), RDW_VALIDATE and RDW_UPDATENOW over a
// rectangle; a region stands for its bounding box. RDW_ALLCHILDREN takes
// the children whatever the style, RDW_NOCHILDREN none.
BOOL WINAPI RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags);

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);

// GetDC(null) is the screen: it answers device capabilities and is a
// source of compatible DCs; what is drawn on it goes nowhere.
HDC WINAPI GetDC(HWND hWnd);
HDC WINAPI GetWindowDC(HWND hWnd);
int WINAPI ReleaseDC(HWND hWnd, HDC hDC);
// A memory DC starts with a 1 x 1 monochrome bitmap selected, so a bitmap
// made compatible with a fresh memory DC is monochrome, as on Windows.
HDC WINAPI CreateCompatibleDC(HDC hdc);
BOOL WINAPI DeleteDC(HDC hdc);
HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// Answers the object it replaces (null for a bad handle; a bitmap selected
// into another DC, or into a window DC, is refused).
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
// BITMAP for bitmaps (bmBits null), LOGFONTW for fonts; the size copied.
int WINAPI GetObjectW(HGDIOBJ h, int c, LPVOID pv);

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17
// Stock objects survive DeleteObject.
HGDIOBJ WINAPI GetStockObject(int i);
HBRUSH WINAPI CreateSolidBrush(COLORREF color);
HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lplf);

#define COLOR_BTNFACE 15
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_GRAYTEXT 17
DWORD WINAPI GetSysColor(int nIndex);
HBRUSH WINAPI GetSysColorBrush(int nIndex);

#define TRANSPARENT 1
#define OPAQUE 2
COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color);
COLORREF WINAPI GetTextColor(HDC hdc);
COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color);
COLORREF WINAPI GetBkColor(HDC hdc);
int WINAPI SetBkMode(HDC hdc, int mode);
BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT lppt);

// A brush given as COLOR_ index + 1 is that system colour.
int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
// The text in the DC's font and text colour, its top-left at (x, y); with
// OPAQUE the cell is filled with the background colour first.
BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);
BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);

#define SRCCOPY 0x00CC0020u
// SRCCOPY only (other raster operations fail with ERROR_INVALID_PARAMETER).
BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);

#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define LOGPIXELSX 88
#define LOGPIXELSY 90
int WINAPI GetDeviceCaps(HDC hdc, int index);
// number * numerator / denominator rounded half away from zero; -1 when
// the denominator is 0 or the result does not fit.
int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator);

// A WS_EX_LAYERED window takes the source DC's bitmap (premultiplied
// alpha with ULW_ALPHA and AC_SRC_ALPHA) as its content, moved to pptDst
// and sized to psize when given.
BOOL WINAPI UpdateLayeredWindow(HWND hWnd, HDC hdcDst, POINT* pptDst, SIZE* psize, HDC hdcSrc,
                                POINT* pptSrc, COLORREF crKey, BLENDFUNCTION* pblend,
                                DWORD dwFlags);
