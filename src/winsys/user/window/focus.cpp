// Activation, focus, capture and the cursor, kept once for the process.
#include <mutex>

#include "internal/handles.h"
#include "window_state.h"
#include "winsys/window.h"

using namespace winsys;
using namespace winsys::wnd;

namespace winsys::wnd {

// --- Activation, focus and capture helpers ---------------------------------

// Moves focus, capture and activation out of a window that is hidden,
// disabled or destroyed.
void LoseWindow(HWND hwnd) {
    HWND focus = nullptr, capture = nullptr, active = nullptr;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (S().focus && WithinLocked(S().focus, hwnd)) focus = S().focus;
        if (S().capture && WithinLocked(S().capture, hwnd)) capture = S().capture;
        if (S().active == hwnd) active = hwnd;
    }
    if (focus) SetFocus(nullptr);
    if (capture) ReleaseCapture();
    if (!active) return;
    // The owner takes the activation when it can, else the topmost other
    // visible and enabled top-level window of the thread.
    HWND next = nullptr;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        Window* w = FindLocked(hwnd);
        if (w && w->ownerWindow && VisibleLocked(w->ownerWindow) && EnabledLocked(w->ownerWindow))
            next = w->ownerWindow;
        for (HWND h : S().topLevel) {
            if (next) break;
            Window* other = FindLocked(h);
            if (h != hwnd && other && !other->destroying && other->owner == GetCurrentThreadId() &&
                VisibleLocked(h) && EnabledLocked(h))
                next = h;
        }
    }
    SetActiveWindow(next);
}

void ActivateOnClick(const MSG& m) {
    if (!IsButtonDown(m.message) || !m.hwnd) return;
    HWND root = GetAncestor(m.hwnd, GA_ROOT);
    if (root && root != GetActiveWindow()) SetActiveWindow(root);
}

void AimKeyAtFocus(MSG& m) {
    if (m.message != WM_KEYDOWN && m.message != WM_KEYUP && m.message != WM_SYSKEYDOWN &&
        m.message != WM_SYSKEYUP)
        return;
    std::lock_guard<std::mutex> guard(S().lock);
    const HWND now = S().focus ? S().focus : S().active;
    const Window* w = now ? FindLocked(now) : nullptr;
    if (w && w->owner == GetCurrentThreadId()) m.hwnd = now;
}

}  // namespace winsys::wnd

// --- Activation, focus and capture -------------------------------------------

HWND WINAPI SetFocus(HWND hWnd) {
    if (hWnd) {
        std::lock_guard<std::mutex> guard(S().lock);
        if (!OwnLocked(hWnd)) return nullptr;
        if (!EnabledLocked(hWnd)) return nullptr;
    }
    if (hWnd) {
        HWND root = GetAncestor(hWnd, GA_ROOT);
        if (root != GetActiveWindow()) SetActiveWindow(root);
    }
    HWND old;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        old = S().focus;
        if (old == hWnd) return old;
        S().focus = hWnd;
    }
    if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    if (hWnd && GetFocus() == hWnd)
        SendMessageW(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND WINAPI GetFocus() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().focus;
}

HWND WINAPI SetActiveWindow(HWND hWnd) {
    if (hWnd) {
        hWnd = GetAncestor(hWnd, GA_ROOT);
        if (!hWnd) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    HWND old;
    bool focusInOld = false;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        old = S().active;
        if (old == hWnd) return old;
        S().active = hWnd;
        if (Window* w = hWnd ? FindLocked(hWnd) : nullptr) {
            ReorderLocked(*w, HWND_TOP);
        }
        focusInOld = old && S().focus && WithinLocked(S().focus, old);
    }
    if (old && IsWindow(old))
        SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(hWnd));
    if (focusInOld && !hWnd) SetFocus(nullptr);
    if (hWnd && IsWindow(hWnd))
        SendMessageW(hWnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(old));
    return old;
}

HWND WINAPI GetActiveWindow() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().active;
}

BOOL WINAPI SetForegroundWindow(HWND hWnd) {
    if (!IsWindow(hWnd)) return FALSE;
    SetActiveWindow(hWnd);
    return TRUE;
}

HWND WINAPI GetForegroundWindow() {
    return GetActiveWindow();
}

void WINAPI SwitchToThisWindow(HWND hwnd, BOOL) {
    if (!IsWindow(hwnd)) return;
    if (!IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
}

HWND WINAPI SetCapture(HWND hWnd) {
    HWND old;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (hWnd && !FindLocked(hWnd)) return nullptr;
        old = S().capture;
        S().capture = hWnd;
    }
    if (old && old != hWnd && IsWindow(old))
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    return old;
}

BOOL WINAPI ReleaseCapture() {
    HWND old;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        old = S().capture;
        S().capture = nullptr;
    }
    if (old && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND WINAPI GetCapture() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().capture;
}

HWND WINAPI WindowFromPoint(POINT Point) {
    std::lock_guard<std::mutex> guard(S().lock);
    return HitTestLocked(Point);
}

HCURSOR WINAPI SetCursor(HCURSOR hCursor) {
    std::lock_guard<std::mutex> guard(S().lock);
    HCURSOR old = S().cursorShape;
    S().cursorShape = hCursor;
    return old;
}

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
    if (!lpPoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(DispatcherLock());
    *lpPoint = S().cursor;
    return TRUE;
}

BOOL WINAPI SetCursorPos(int X, int Y) {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    S().cursor = POINT{X, Y};
    return TRUE;
}
