// Window classes, windows, input and message queues, without a display.
//
// Windows have a class, a window procedure, a few long values, an owning
// thread (the thread that made them), a rectangle, a place in the z-order
// of their siblings, a visible and an enabled state and an optional region.
// Every thread gets a message queue on first use. PostMessageW queues a
// message on the owner's queue; SendMessageW calls the procedure directly
// on the owner's thread, or queues the call there and waits until the
// owner has handled it (the owner handles sent messages inside GetMessageW,
// PeekMessageW and MsgWaitForMultipleObjects). Input (SendInput,
// keybd_event and the test hooks of winsys/testing_ui.h) goes to the queue
// of the window it is for: the window under the point (or the capture) for
// the mouse, the focus window for keys. The screen is the machine
// profile's "display:" section. Painting (update regions, WM_PAINT, device
// contexts) is winsys/gdi.h's; a message-only window (HWND_MESSAGE parent)
// is never shown, hit or listed.
#pragma once

#include "winsys/base.h"
#include "winsys/module.h"
#include "winsys/ui.h"

typedef WORD ATOM;
struct HMENU__;
typedef HMENU__* HMENU;
struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagWNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXW;

typedef struct tagWNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXA;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef struct tagCREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTW;

#define MAKEWPARAM(l, h)                                           \
    (static_cast<WPARAM>(static_cast<DWORD>(static_cast<WORD>(l) | \
                                            (static_cast<DWORD>(static_cast<WORD>(h)) << 16))))
#define MAKELPARAM(l, h)                                           \
    (static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(l) | \
                                            (static_cast<DWORD>(static_cast<WORD>(h)) << 16))))
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))
#define GET_WHEEL_DELTA_WPARAM(wp) (static_cast<short>(HIWORD(wp)))

#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3)))

#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_ACTIVATE 0x0006u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_ENABLE 0x000Au
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUERYENDSESSION 0x0011u
#define WM_QUIT 0x0012u
#define WM_ENDSESSION 0x0016u
#define WM_SHOWWINDOW 0x0018u
#define WM_SETCURSOR 0x0020u
#define WM_MOUSEACTIVATE 0x0021u
#define WM_NEXTDLGCTL 0x0028u
#define WM_SETFONT 0x0030u
#define WM_GETFONT 0x0031u
#define WM_WINDOWPOSCHANGING 0x0046u
#define WM_WINDOWPOSCHANGED 0x0047u
#define WM_NOTIFY 0x004Eu
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_NCHITTEST 0x0084u
#define WM_GETDLGCODE 0x0087u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_SYSCHAR 0x0106u
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_TIMER 0x0113u
#define WM_CTLCOLOREDIT 0x0133u
#define WM_CTLCOLORSTATIC 0x0138u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_MBUTTONDOWN 0x0207u
#define WM_MBUTTONUP 0x0208u
#define WM_MOUSEWHEEL 0x020Au
#define WM_CAPTURECHANGED 0x0215u
#define WM_CUT 0x0300u
#define WM_COPY 0x0301u
#define WM_PASTE 0x0302u
#define WM_CLEAR 0x0303u
#define WM_UNDO 0x0304u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

// Class and window styles.
#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u
#define CS_OWNDC 0x0020u
#define CS_SAVEBITS 0x0800u
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_SYSMENU 0x00080000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_TRANSPARENT 0x00000020u
#define WS_EX_TOOLWINDOW 0x00000080u
#define WS_EX_CONTROLPARENT 0x00010000u
#define WS_EX_LAYERED 0x00080000u
#define CW_USEDEFAULT (static_cast<int>(0x80000000u))

#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)

// lParam bits of WM_QUERYENDSESSION and WM_ENDSESSION.
#define ENDSESSION_CLOSEAPP 0x00000001u
#define ENDSESSION_CRITICAL 0x40000000u
#define ENDSESSION_LOGOFF 0x80000000u

#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | 0x0400u)
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_HOTKEY 0x0080u
#define QS_SENDMESSAGE 0x0040u
#define QS_ALLPOSTMESSAGE 0x0100u
#define QS_ALLINPUT 0x04FFu

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
// With one of these only the message kinds named are looked at: the
// sent messages alone, or the posted ones with WM_TIMER.
#define PM_QS_SENDMESSAGE (QS_SENDMESSAGE << 16)
#define PM_QS_POSTMESSAGE ((QS_POSTMESSAGE | QS_HOTKEY | QS_TIMER) << 16)
#define PM_QS_INPUT (QS_INPUT << 16)
#define MWMO_WAITALL 0x0001u
#define MWMO_INPUTAVAILABLE 0x0004u

// Classes are per process; a class name is compared without case. Fails
// with ERROR_CLASS_ALREADY_EXISTS, or ERROR_INVALID_PARAMETER for a bad
// size (the 32-bit size 48 of the structure is accepted too) or no
// procedure or name.
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpwcx);
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* lpwcx);
// ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while windows of
// the class exist.
BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);

// Sends WM_NCCREATE and WM_CREATE (lParam: the CREATESTRUCTW); a procedure
// that answers FALSE / -1 cancels the window (null, ERROR_CANNOT_FIND_WND_CLASS
// for an unknown class).
HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                            DWORD dwStyle, int X, int Y, int nWidth, int nHeight, HWND hWndParent,
                            HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam);
// Only the owning thread may destroy a window (ERROR_ACCESS_DENIED);
// sends WM_DESTROY and WM_NCDESTROY; messages still queued for it are
// dropped.
// Timers of the window are killed too.
BOOL WINAPI DestroyWindow(HWND hWnd);
BOOL WINAPI IsWindow(HWND hWnd);
DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);

// WM_CLOSE destroys the window; WM_SETTEXT, WM_GETTEXT and
// WM_GETTEXTLENGTH keep and answer the window's text; WM_QUERYENDSESSION
// answers TRUE; WM_ACTIVATE, WM_WINDOWPOSCHANGED, WM_SYSKEYDOWN and
// WM_SYSCOMMAND as described with input below; WM_MOUSEACTIVATE answers
// MA_ACTIVATE (1); everything else answers 0 (WM_NCCREATE: TRUE).
LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                               LPARAM lParam);

// Non-negative indexes read and write the cbWndExtra bytes of the window's
// class (ERROR_INVALID_INDEX past them).
LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex);
LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);

// The window's text, through WM_SETTEXT and WM_GETTEXT (sent to the
// owner's thread); ERROR_INVALID_WINDOW_HANDLE for no window. GetWindowTextW
// copies at most nMaxCount - 1 characters and a NUL, and answers the count.
BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString);
int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int WINAPI GetWindowTextLengthW(HWND hWnd);

// A null or destroyed window: FALSE / 0 with ERROR_INVALID_WINDOW_HANDLE.
BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// ERROR_INVALID_THREAD_ID for a thread that is not running.
BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);

// > 0 for a message, 0 for WM_QUIT, -1 for an invalid window. Sent
// messages are handled first, then posted ones, WM_QUIT, input, and last
// WM_TIMER, made only when nothing else (that the filter lets through)
// waits.
BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg);
BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg);
// Makes WM_CHAR from key messages (see input below).
BOOL WINAPI TranslateMessage(const MSG* lpMsg);
LRESULT WINAPI DispatchMessageW(const MSG* lpMsg);
LRESULT WINAPI DispatchMessageA(const MSG* lpMsg);
void WINAPI PostQuitMessage(int nExitCode);

// As WaitForMultipleObjects, with one more result (WAIT_OBJECT_0 + nCount)
// when the calling thread's queue has a message that `dwWakeMask` asks for:
// QS_POSTMESSAGE or QS_ALLPOSTMESSAGE a posted message or WM_QUIT, QS_TIMER
// a due timer. Messages sent to the thread are handled while it waits,
// whatever the mask (QS_SENDMESSAGE alone waits for the handles and answers
// the senders meanwhile).
DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                       DWORD dwMilliseconds, DWORD dwWakeMask);
DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds,
                                         DWORD dwWakeMask, DWORD dwFlags);

// One id from 0xC000 to 0xFFFF per name (compared without case) for the
// life of the process.
UINT WINAPI RegisterWindowMessageW(LPCWSTR lpString);
UINT WINAPI RegisterWindowMessageA(LPCSTR lpString);

// Timers. A window's timer (hWnd not null, owned by the calling thread,
// else ERROR_ACCESS_DENIED / ERROR_INVALID_WINDOW_HANDLE) is named by
// (window, nIDEvent) and setting it again restarts it; a thread timer
// (hWnd null) gets a new id unless nIDEvent names one of the thread's.
// Elapse is clamped to 10 .. 0x7FFFFFFF ms and runs on the tick clock
// (virtual under the test clock). When due, the thread's queue yields
// WM_TIMER (wParam the id, lParam the TIMERPROC); taking it restarts the
// period. DispatchMessageW calls the TIMERPROC instead of the window
// procedure when there is one.
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
#define USER_TIMER_MINIMUM 0x0000000Au
#define USER_TIMER_MAXIMUM 0x7FFFFFFFu
UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
// FALSE with ERROR_INVALID_PARAMETER for a timer that does not exist.
BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// --- Geometry, z-order, visibility and state ---------------------------------
// A child's rectangle is kept in its parent's client coordinates, a top-level
// window's in screen coordinates; a window has no frame, so its client area
// is its whole rectangle. CW_USEDEFAULT places a top-level window at (0, 0)
// with a size of 640 x 480. New children go to the bottom of their siblings'
// z-order (creation order is tab order), new top-level windows to the top.
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<LONG_PTR>(0)))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<LONG_PTR>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2)))
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
#define SWP_NOOWNERZORDER 0x0200u
typedef struct tagWINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
} WINDOWPOS, *LPWINDOWPOS;
// Moves, sizes, re-orders, shows or hides; sends WM_WINDOWPOSCHANGED (whose
// default handling sends WM_MOVE and WM_SIZE). HWND_TOPMOST and
// HWND_NOTOPMOST set and clear WS_EX_TOPMOST of a top-level window.
BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy,
                         UINT uFlags);
BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect);  // screen coordinates
BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect);  // (0, 0, width, height)
BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint);
BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint);
int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10
// Sets or clears WS_VISIBLE and sends WM_SHOWWINDOW; showing a top-level
// window activates it unless the command says not to. Hiding a window moves
// the focus and the activation out of it. Answers whether the window was
// visible before.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
BOOL WINAPI IsWindowVisible(HWND hWnd);  // the window and all its parents
// Sets or clears WS_DISABLED and sends WM_ENABLE; a disabled window loses
// the focus and takes no input. Answers whether it was disabled before.
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable);
BOOL WINAPI IsWindowEnabled(HWND hWnd);

#define GW_HWNDFIRST 0u
#define GW_HWNDLAST 1u
#define GW_HWNDNEXT 2u
#define GW_HWNDPREV 3u
#define GW_OWNER 4u
#define GW_CHILD 5u
#define GA_PARENT 1u
#define GA_ROOT 2u
#define GA_ROOTOWNER 3u
// GetWindow walks the z-order (GW_HWNDNEXT: the next window below).
HWND WINAPI GetWindow(HWND hWnd, UINT uCmd);
HWND WINAPI GetParent(HWND hWnd);  // a child's parent, else the owner
HWND WINAPI GetAncestor(HWND hwnd, UINT gaFlags);
BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd);
HWND WINAPI GetDesktopWindow();  // its rectangle is the screen
// Top-level windows (not message-only ones) by class and text, either
// null for any; compared without case.
HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);
typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);
// Top-level windows in z-order until the callback answers FALSE.
BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam);
BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);
int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);
int WINAPI GetDlgCtrlID(HWND hWnd);

// Regions: a rectangle or a rectangle with round corners (the ellipse of
// the corners is w x h), in window coordinates. SetWindowRgn takes the
// region (the caller must not delete it); a null region removes it. A point
// outside a window's region neither hits the window nor its children.
// DeleteObject deletes GDI objects too (winsys/gdi.h).
struct HRGN__;
typedef HRGN__* HRGN;
typedef void* HGDIOBJ;
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2);
HRGN WINAPI CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h);
BOOL WINAPI PtInRegion(HRGN hrgn, int x, int y);
int WINAPI GetRgnBox(HRGN hrgn, LPRECT lprc);
// Deletes a region or a GDI object; FALSE for an unknown handle or a bitmap
// selected into a DC; stock objects stay (TRUE).
BOOL WINAPI DeleteObject(HGDIOBJ ho);
int WINAPI SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw);
// A copy of the window's region into `hRgn`: its kind, or 0 (ERROR) without one.
int WINAPI GetWindowRgn(HWND hWnd, HRGN hRgn);

// The display of the machine profile ("display:": width, height, dpi).
// Sizes of the system's parts are those of Windows at 96 DPI, scaled.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYVSCROLL 20
#define SM_CXHSCROLL 21
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80
// 0 for an index it does not know.
int WINAPI GetSystemMetrics(int nIndex);
BOOL WINAPI SetProcessDPIAware();
// The DPI of the display (winsys/window.h header: "display:").
UINT WINAPI GetDpiForSystem();

// --- Activation, focus and capture -------------------------------------------
// One active window, focus and capture for the process (the stand-in has
// one input queue). SetFocus sends WM_KILLFOCUS to the window losing the
// focus, then WM_SETFOCUS to the one getting it, and activates its
// top-level window; a disabled window (or one in a disabled parent) takes
// no focus (null). Activation sends WM_ACTIVATE (WA_INACTIVE to the old
// window, WA_ACTIVE to the new one); its default handling puts the focus on
// the window when the focus is elsewhere. The foreground window is the
// active one.
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
HWND WINAPI SetFocus(HWND hWnd);
HWND WINAPI GetFocus();
HWND WINAPI SetActiveWindow(HWND hWnd);
HWND WINAPI GetActiveWindow();
BOOL WINAPI SetForegroundWindow(HWND hWnd);
HWND WINAPI GetForegroundWindow();
void WINAPI SwitchToThisWindow(HWND hwnd, BOOL fUnknown);
// Mouse input goes to the capture window whatever the point; changing or
// releasing the capture sends WM_CAPTURECHANGED (lParam: the new capture)
// to the window losing it.
HWND WINAPI SetCapture(HWND hWnd);
BOOL WINAPI ReleaseCapture();
HWND WINAPI GetCapture();
// The window under a screen point: the topmost visible top-level window
// containing it (inside its region), then its visible children the same
// way; a disabled child leaves the point to its parent.
HWND WINAPI WindowFromPoint(POINT Point);
HCURSOR WINAPI SetCursor(HCURSOR hCursor);
BOOL WINAPI GetCursorPos(LPPOINT lpPoint);
BOOL WINAPI SetCursorPos(int X, int Y);

// --- Keyboard and mouse input ----------------------------------------------
// Injected input is queued for its window: mouse messages carry client
// coordinates as signed 16-bit words of lParam (WM_MOUSEWHEEL: screen
// coordinates, the signed delta in the high word of wParam); a button press
// on a window of an inactive top-level window activates it when the
// message is taken. Key messages go to the focus window (no focus: the
// active window); with Alt down (and no Ctrl) they are WM_SYSKEYDOWN /
// WM_SYSKEYUP with bit 29 of lParam set. GetKeyState answers the state as of
// the last input message the thread took; GetAsyncKeyState as of the
// injection. Left and right Shift, Ctrl and Alt also set VK_SHIFT,
// VK_CONTROL and VK_MENU.
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_NUMPAD0 0x60
#define VK_NUMPAD9 0x69
#define VK_F4 0x73
#define VK_F10 0x79
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_PACKET 0xE7
#define MK_LBUTTON 0x0001u
#define MK_RBUTTON 0x0002u
#define MK_SHIFT 0x0004u
#define MK_CONTROL 0x0008u
#define MK_MBUTTON 0x0010u
#define WHEEL_DELTA 120
#define KEYEVENTF_EXTENDEDKEY 0x0001u
#define KEYEVENTF_KEYUP 0x0002u
#define KEYEVENTF_UNICODE 0x0004u
#define KEYEVENTF_SCANCODE 0x0008u
#define MOUSEEVENTF_MOVE 0x0001u
#define MOUSEEVENTF_LEFTDOWN 0x0002u
#define MOUSEEVENTF_LEFTUP 0x0004u
#define MOUSEEVENTF_RIGHTDOWN 0x0008u
#define MOUSEEVENTF_RIGHTUP 0x0010u
#define MOUSEEVENTF_MIDDLEDOWN 0x0020u
#define MOUSEEVENTF_MIDDLEUP 0x0040u
#define MOUSEEVENTF_WHEEL 0x0800u
#define MOUSEEVENTF_ABSOLUTE 0x8000u
#define INPUT_MOUSE 0u
#define INPUT_KEYBOARD 1u
#define INPUT_HARDWARE 2u
typedef struct tagMOUSEINPUT {
    LONG dx;
    LONG dy;
    DWORD mouseData;
    DWORD dwFlags;
    DWORD time;
    ULONG_PTR dwExtraInfo;
} MOUSEINPUT;
typedef struct tagKEYBDINPUT {
    WORD wVk;
    WORD wScan;
    DWORD dwFlags;
    DWORD time;
    ULONG_PTR dwExtraInfo;
} KEYBDINPUT;
typedef struct tagHARDWAREINPUT {
    DWORD uMsg;
    WORD wParamL;
    WORD wParamH;
} HARDWAREINPUT;
typedef struct tagINPUT {
    DWORD type;
    union {
        MOUSEINPUT mi;
        KEYBDINPUT ki;
        HARDWAREINPUT hi;
    };
} INPUT, *LPINPUT;
// Injects the events in order; answers how many were injected (0 with
// ERROR_INVALID_PARAMETER for a wrong cbSize or hardware input).
// MOUSEEVENTF_ABSOLUTE takes 0..65535 over the screen, else dx/dy move the
// cursor by pixels. KEYEVENTF_UNICODE sends wScan as VK_PACKET.
UINT WINAPI SendInput(UINT cInputs, LPINPUT pInputs, int cbSize);
void WINAPI keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo);
void WINAPI mouse_event(DWORD dwFlags, DWORD dx, DWORD dy, DWORD dwData, ULONG_PTR dwExtraInfo);
SHORT WINAPI GetKeyState(int nVirtKey);
// The cursor position (screen, signed words) of the last message taken.
DWORD WINAPI GetMessagePos();
SHORT WINAPI GetAsyncKeyState(int vKey);

// WM_KEYDOWN / WM_SYSKEYDOWN of a key with a character (US layout, Shift
// and Ctrl applied; VK_PACKET carries its character) puts WM_CHAR /
// WM_SYSCHAR at the front of the queue. Nonzero for every key message.
// (TranslateMessage is declared with the message functions above.)

// Default handling of input by DefWindowProcW: Alt+F4 (WM_SYSKEYDOWN) sends
// WM_SYSCOMMAND SC_CLOSE to the top-level window, whose default handling
// sends WM_CLOSE. SC_MOVE (0xF010, also 0xF012 from a caption drag) moves
// the window with the mouse while the left button stays down, taking the
// mouse messages of the queue until the button goes up.
#define SC_SIZE 0xF000u
#define SC_MOVE 0xF010u
#define SC_MINIMIZE 0xF020u
#define SC_MAXIMIZE 0xF030u
#define SC_CLOSE 0xF060u
#define SC_RESTORE 0xF120u
#define HTCLIENT 1
#define HTCAPTION 2

// Cursors, icons and images. The system's own cursors and icons (null
// instance, IDC_ / IDI_ ids) are shared handles that always load; a
// module's resource loads when the module has one of that type and name
// (the program's icon 1 is its RT_GROUP_ICON), else null with the errors of
// FindResourceExW. The handle is the resource's own. Destroying a handle
// does nothing.
#define IMAGE_BITMAP 0u
#define IMAGE_ICON 1u
#define IMAGE_CURSOR 2u
#define LR_DEFAULTCOLOR 0x00000000u
#define LR_DEFAULTSIZE 0x00000040u
#define LR_SHARED 0x00008000u
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_HAND MAKEINTRESOURCEW(32649)
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDI_ERROR MAKEINTRESOURCEW(32513)
#define IDI_QUESTION MAKEINTRESOURCEW(32514)
#define IDI_WARNING MAKEINTRESOURCEW(32515)
#define IDI_INFORMATION MAKEINTRESOURCEW(32516)
#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);
HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
HANDLE WINAPI LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
BOOL WINAPI DestroyIcon(HICON hIcon);
BOOL WINAPI DestroyCursor(HCURSOR hCursor);

// The reason a window gives for holding up the end of the session
// ("user32.dll" exports, absent on systems before Vista). Only the window's
// own thread may set or remove it (ERROR_ACCESS_DENIED);
// ERROR_INVALID_WINDOW_HANDLE for no window. Query follows the size
// protocol (a null buffer asks for the count with the NUL; FALSE without a
// reason). Every call is recorded (winsys/testing_ui.h).
BOOL WINAPI ShutdownBlockReasonCreate(HWND hWnd, LPCWSTR pwszReason);
BOOL WINAPI ShutdownBlockReasonDestroy(HWND hWnd);
BOOL WINAPI ShutdownBlockReasonQuery(HWND hWnd, LPWSTR pwszBuff, DWORD* pcchBuff);

#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#endif
#ifndef ERROR_CLASS_HAS_WINDOWS
#define ERROR_CLASS_HAS_WINDOWS 1412L
#endif
#ifndef ERROR_INVALID_THREAD_ID
#define ERROR_INVALID_THREAD_ID 1444L
#endif
#ifndef ERROR_INVALID_INDEX
#define ERROR_INVALID_INDEX 1413L
#endif
