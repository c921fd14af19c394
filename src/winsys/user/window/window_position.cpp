// Positions, moves and sizes of windows, showing, hiding and enabling
// them, window regions, the move loop and the system metrics.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/machine.h"
#include "internal/modules.h"
#include "internal/paint.h"
#include "internal/region.h"
#include "window_state.h"
#include "winsys/gdi.h"
#include "winsys/window.h"

using namespace winsys;
using namespace winsys::wnd;

namespace winsys::wnd {

// The move loop of SC_MOVE: the window follows the mouse until the left
// button is released.
void MoveWithMouse(HWND hwnd) {
    if (!(GetKeyState(VK_LBUTTON) & 0x8000)) return;
    const POINT start = t_messagePos;  // where the button went down
    RECT r{};
    GetWindowRect(hwnd, &r);
    POINT origin{r.left, r.top};
    if (HWND parent = GetAncestor(hwnd, GA_PARENT)) ScreenToClient(parent, &origin);
    SetCapture(hwnd);
    MSG m;
    BOOL got;
    while ((got = GetMessageW(&m, nullptr, 0, 0)) > 0) {
        if (m.message == WM_MOUSEMOVE) {
            SetWindowPos(hwnd, nullptr, origin.x + m.pt.x - start.x, origin.y + m.pt.y - start.y, 0,
                         0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            continue;
        }
        if (m.message == WM_LBUTTONUP) break;
        if (IsKeyMessage(m.message) || (m.message >= WM_MOUSEMOVE && m.message <= WM_MOUSEWHEEL))
            continue;  // the loop takes the input while it runs
        DispatchMessageW(&m);
    }
    if (got == 0) PostQuitMessage(static_cast<int>(m.wParam));
    if (GetCapture() == hwnd) ReleaseCapture();
}

}  // namespace winsys::wnd

namespace winsys::wnd {
namespace {

int Dpi() {
    return static_cast<int>(DisplayDpi());
}

// A size at 96 DPI on this display, rounded.
int Scaled(int at96) {
    return (at96 * Dpi() + 48) / 96;
}

}  // namespace
}  // namespace winsys::wnd

// --- Geometry, z-order and state -----------------------------------------------

BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy,
                         UINT uFlags) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    WINDOWPOS pos{hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags};
    bool shown = false, hidden = false, topLevel, wasVisible;
    RECT before;
    HWND parent;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        topLevel = !w->parent;
        parent = IsChildWindow(*w) ? w->parent : nullptr;
        before = RECT{w->x, w->y, w->x + w->cx, w->y + w->cy};
        wasVisible = (w->style & WS_VISIBLE) != 0;
        if (!(uFlags & SWP_NOMOVE)) {
            w->x = X;
            w->y = Y;
        }
        if (!(uFlags & SWP_NOSIZE)) {
            w->cx = std::max(0, cx);
            w->cy = std::max(0, cy);
        }
        if (!(uFlags & SWP_NOZORDER)) ReorderLocked(*w, hWndInsertAfter);
        const bool visible = (w->style & WS_VISIBLE) != 0;
        if ((uFlags & SWP_SHOWWINDOW) && !visible) {
            w->style |= WS_VISIBLE;
            shown = true;
        } else if ((uFlags & SWP_HIDEWINDOW) && visible) {
            w->style &= ~static_cast<LONG_PTR>(WS_VISIBLE);
            hidden = true;
        }
        pos.x = w->x;
        pos.y = w->y;
        pos.cx = w->cx;
        pos.cy = w->cy;
    }
    const bool moved = pos.x != before.left || pos.y != before.top;
    const bool sized = pos.cx != before.right - before.left || pos.cy != before.bottom - before.top;
    if (!(uFlags & SWP_NOREDRAW)) {
        // What the window uncovers in its parent, and all of it where it
        // appears or changes size.
        if (parent && wasVisible && (moved || sized || hidden)) InvalidateUnder(parent, before);
        if (shown || (sized && !hidden) || (parent && moved && !hidden)) InvalidateTree(hWnd);
    }
    if (shown || hidden) SendMessageW(hWnd, WM_SHOWWINDOW, shown ? TRUE : FALSE, 0);
    if (hidden) LoseWindow(hWnd);
    if (shown && topLevel && !(uFlags & SWP_NOACTIVATE)) SetActiveWindow(hWnd);
    SendMessageW(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
    auto w = LookupWindow(hWnd);
    if (!w || !lpRect) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    const POINT o = OriginLocked(*w);
    *lpRect = RECT{o.x, o.y, o.x + w->cx, o.y + w->cy};
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    auto w = LookupWindow(hWnd);
    if (!w || !lpRect) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    *lpRect = RECT{0, 0, w->cx, w->cy};
    return TRUE;
}

int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
    POINT from{}, to{};
    {
        std::lock_guard<std::mutex> guard(S().lock);
        Window* a = hWndFrom ? FindLocked(hWndFrom) : nullptr;
        Window* b = hWndTo ? FindLocked(hWndTo) : nullptr;
        if ((hWndFrom && !a) || (hWndTo && !b)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (a && !a->desktop) from = OriginLocked(*a);
        if (b && !b->desktop) to = OriginLocked(*b);
    }
    const LONG dx = from.x - to.x, dy = from.y - to.y;
    for (UINT i = 0; lpPoints && i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    SetLastError(0);
    return static_cast<int>((static_cast<DWORD>(static_cast<WORD>(dy)) << 16) |
                            static_cast<WORD>(dx));
}

namespace {
// One point between a window's client area and the screen.
BOOL MapPoint(HWND hWnd, LPPOINT lpPoint, bool toScreen) {
    if (!lpPoint || !IsWindow(hWnd)) {
        SetLastError(lpPoint ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MapWindowPoints(toScreen ? hWnd : nullptr, toScreen ? nullptr : hWnd, lpPoint, 1);
    return TRUE;
}
}  // namespace

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    return MapPoint(hWnd, lpPoint, false);
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    return MapPoint(hWnd, lpPoint, true);
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const bool want = nCmdShow != SW_HIDE;
    bool was, topLevel;
    HWND parent;
    RECT place;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        was = (w->style & WS_VISIBLE) != 0;
        topLevel = !w->parent;
        parent = IsChildWindow(*w) ? w->parent : nullptr;
        place = RECT{w->x, w->y, w->x + w->cx, w->y + w->cy};
        if (want)
            w->style |= WS_VISIBLE;
        else
            w->style &= ~static_cast<LONG_PTR>(WS_VISIBLE);
    }
    if (want && !was) InvalidateTree(hWnd);
    if (want && !was && topLevel) PresentWindows();
    if (!want && was) InvalidateUnder(parent, place);
    if (was != want) SendMessageW(hWnd, WM_SHOWWINDOW, want ? TRUE : FALSE, 0);
    if (!want) {
        LoseWindow(hWnd);
    } else if (topLevel && nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE &&
               nCmdShow != SW_SHOWMINNOACTIVE && nCmdShow != SW_MINIMIZE) {
        SetActiveWindow(hWnd);
    }
    // Showing or hiding changes the window's position state, as SetWindowPos
    // with SWP_SHOWWINDOW or SWP_HIDEWINDOW does.
    if (was != want && IsWindow(hWnd)) {
        WINDOWPOS pos{hWnd,
                      nullptr,
                      place.left,
                      place.top,
                      place.right - place.left,
                      place.bottom - place.top,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER |
                          static_cast<UINT>(want ? SWP_SHOWWINDOW : SWP_HIDEWINDOW)};
        SendMessageW(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    }
    return was ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
    std::lock_guard<std::mutex> guard(S().lock);
    return VisibleLocked(hWnd) ? TRUE : FALSE;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool wasDisabled;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (bEnable)
            w->style &= ~static_cast<LONG_PTR>(WS_DISABLED);
        else
            w->style |= WS_DISABLED;
    }
    if (wasDisabled == !bEnable) return wasDisabled ? TRUE : FALSE;
    if (!bEnable) {
        HWND focus = GetFocus();
        if (focus && (focus == hWnd || IsChild(hWnd, focus))) SetFocus(nullptr);
        if (GetCapture() == hWnd) ReleaseCapture();
    }
    SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
    std::lock_guard<std::mutex> guard(S().lock);
    Window* w = FindLocked(hWnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

int WINAPI SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    RegionShape shape;
    if (hRgn && !RegionShapeOf(hRgn, &shape)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(S().lock);
        w->hasRegion = hRgn != nullptr;
        w->region = shape;
    }
    // The window owns the region now.
    if (hRgn) DeleteObject(hRgn);
    return 1;
}

int WINAPI GetWindowRgn(HWND hWnd, HRGN hRgn) {
    auto w = LookupWindow(hWnd);
    if (!w) return 0;
    RegionShape shape;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (!w->hasRegion) return 0;
        shape = w->region;
    }
    if (!SetRegionShape(hRgn, shape)) return 0;
    RECT box;
    return GetRgnBox(hRgn, &box);
}

int WINAPI GetSystemMetrics(int nIndex) {
    const MachineProfile& p = Profile();
    const int width = static_cast<int>(p.displayWidth), height = static_cast<int>(p.displayHeight);
    switch (nIndex) {
        case SM_CXSCREEN:
        case SM_CXVIRTUALSCREEN:
            return width;
        case SM_CYSCREEN:
        case SM_CYVIRTUALSCREEN:
            return height;
        case SM_XVIRTUALSCREEN:
        case SM_YVIRTUALSCREEN:
            return 0;
        case SM_CMONITORS:
            return 1;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
        case SM_CYVSCROLL:
        case SM_CXHSCROLL:
            return Scaled(17);
        case SM_CYCAPTION:
            return Scaled(23);
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXICON:
        case SM_CYICON:
        case SM_CXCURSOR:
        case SM_CYCURSOR:
            return Scaled(32);
        case SM_CXSMICON:
        case SM_CYSMICON:
            return Scaled(16);
        default:
            return 0;
    }
}

BOOL WINAPI SetProcessDPIAware() {
    return TRUE;
}

namespace {
// Programs look it up by name: it is missing before Vista.
const bool g_dpiExport = winsys::RegisterExport("user32.dll", "SetProcessDPIAware",
                                                reinterpret_cast<void*>(&SetProcessDPIAware));
}  // namespace

UINT WINAPI GetDpiForSystem() {
    return static_cast<UINT>(Dpi());
}
