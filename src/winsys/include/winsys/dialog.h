// Dialog boxes from templates (DLGTEMPLATEEX, and the older DLGTEMPLATE),
// modal and modeless, and the keyboard of dialogs.
//
// A dialog is a window of the template's class (default "#32770", whose
// procedure is DefDlgProcW) with the template's controls as children in
// template order (the z-order, so the tab order). Template units are
// dialog units: a font template (DS_SETFONT) gives base units of
// round(points x dpi x 1.25 / 72) pixels high and 6/13 of that wide, rounded
// (9 pt at 96 DPI: 7 x 15; without a font 8 x 16 at 96 DPI); x pixels =
// x * baseX / 4 and y pixels = y * baseY / 8, rounded as MulDiv rounds.
// A dialog is placed relative to its owner's top-left corner (DS_CENTER:
// centred on the screen). Controls get no WM_SETFONT: there are no fonts.
//
// The modal loop disables the owner (when it was enabled, and enables it
// again when the dialog ends), and serves the messages other threads send
// to the thread meanwhile, so a worker's SendMessageW that asks for a
// dialog gets the dialog's result. A truncated template, or one whose
// counts run past its end, fails with ERROR_INVALID_DATA; a template given
// by pointer alone is read up to the end of the resource holding it, when
// it lies in one of the program's resources.
#pragma once

#include "winsys/window.h"

#ifndef ERROR_CONTROL_ID_NOT_FOUND
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#endif

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#pragma pack(push, 2)
typedef struct {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
} DLGTEMPLATE;
#pragma pack(pop)
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;

#define RT_DIALOG MAKEINTRESOURCEW(5)
#define WC_DIALOG MAKEINTRESOURCEW(0x8002)

#define DS_ABSALIGN 0x01u
#define DS_SYSMODAL 0x02u
#define DS_SETFONT 0x40u
#define DS_MODALFRAME 0x80u
#define DS_NOFAILCREATE 0x10u
#define DS_CONTROL 0x0400u
#define DS_CENTER 0x0800u
#define DS_SHELLFONT (DS_SETFONT | 0x08u)

#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC (DWLP_MSGRESULT + static_cast<int>(sizeof(LRESULT)))
#define DWLP_USER (DWLP_DLGPROC + static_cast<int>(sizeof(DLGPROC)))
#define DLGWINDOWEXTRA (DWLP_USER + static_cast<int>(sizeof(LONG_PTR)))

// WM_GETDLGCODE answers.
#define DLGC_WANTARROWS 0x0001u
#define DLGC_WANTTAB 0x0002u
#define DLGC_WANTALLKEYS 0x0004u
#define DLGC_WANTMESSAGE 0x0004u
#define DLGC_HASSETSEL 0x0008u
#define DLGC_DEFPUSHBUTTON 0x0010u
#define DLGC_UNDEFPUSHBUTTON 0x0020u
#define DLGC_RADIOBUTTON 0x0040u
#define DLGC_WANTCHARS 0x0080u
#define DLGC_STATIC 0x0100u
#define DLGC_BUTTON 0x2000u

#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate,
                                       HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam);
HWND WINAPI CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam);
// The result EndDialog gave; -1 with the last error when the dialog could
// not be made (ERROR_INVALID_WINDOW_HANDLE for an owner that is no window).
INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate,
                                       HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam);
// The template is the module's RT_DIALOG resource.
INT_PTR WINAPI DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam);
// Ends a modal dialog (hidden at once, destroyed when its loop returns).
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult);
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
LRESULT WINAPI SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam,
                                   LPARAM lParam);
BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
// The dialog's procedure first; when it answers FALSE: WM_CLOSE posts
// WM_COMMAND IDCANCEL, WM_NEXTDLGCTL moves the focus (lParam nonzero: to
// the window in wParam; else wParam 0 the next, nonzero the previous tab
// stop), activation keeps and gives back the focus control,
// DM_GETDEFID/DM_SETDEFID the default button (IDOK); else DefWindowProcW.
LRESULT WINAPI DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
// Handles a message for the dialog or its controls: Tab and Shift+Tab move
// over the visible, enabled WS_TABSTOP controls in z-order (into children
// with WS_EX_CONTROLPARENT), wrapping, unless the control's WM_GETDLGCODE
// wants the key; a control answering DLGC_HASSETSEL gets EM_SETSEL (0, -1).
// Enter sends WM_COMMAND with the default id, Esc IDCANCEL. Every other
// message is translated and dispatched. FALSE for a message of another
// window.
BOOL WINAPI IsDialogMessageW(HWND hDlg, LPMSG lpMsg);
HWND WINAPI GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect);
LONG WINAPI GetDialogBaseUnits();  // of the system font: MAKELONG(baseX, baseY)
