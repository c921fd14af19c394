// Windows: the tree of windows and its z-order, making and destroying
// windows, their procedures, data and texts, and the queries of the tree.
//
// Classes and windows are guarded by the state's lock; window procedures
// are never called under it (window_state.h).
#include "winsys/window.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/ansi.h"
#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "internal/paint.h"
#include "internal/system_classes.h"
#include "window_state.h"
#include "winsys/gdi.h"
#include "winsys/testing_ui.h"

using namespace winsys;
using namespace winsys::wnd;

namespace winsys::wnd {

State& S() {
    static State* state = new State;
    return *state;
}

std::u16string Upper(std::u16string s) {
    for (auto& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return s;
}

}  // namespace winsys::wnd

namespace winsys::wnd {

// --- Tree and z-order, under S().lock ----------------------------------------

Window* FindLocked(HWND hwnd) {
    auto it = S().windows.find(hwnd);
    return it == S().windows.end() ? nullptr : it->second.get();
}

bool IsChildWindow(const Window& w) {
    return w.parent && w.parent != HWND_MESSAGE;
}

HWND RootLocked(HWND hwnd) {
    Window* w = FindLocked(hwnd);
    while (w && IsChildWindow(*w)) {
        Window* up = FindLocked(w->parent);
        if (!up) break;
        w = up;
    }
    return w ? w->hwnd : nullptr;
}

// True when `hwnd` is `ancestor` or lies inside it.
bool WithinLocked(HWND hwnd, HWND ancestor) {
    for (Window* w = FindLocked(hwnd); w; w = IsChildWindow(*w) ? FindLocked(w->parent) : nullptr)
        if (w->hwnd == ancestor) return true;
    return false;
}

void InsertTopLevelLocked(HWND hwnd, bool topmost) {
    auto& list = S().topLevel;
    auto at = list.begin();
    if (!topmost)
        while (at != list.end() && (FindLocked(*at)->exStyle & WS_EX_TOPMOST)) ++at;
    list.insert(at, hwnd);
}

// The sibling list a window sits in (null for message-only windows).
std::vector<HWND>* SiblingsLocked(const Window& w) {
    if (IsChildWindow(w)) {
        Window* parent = FindLocked(w.parent);
        return parent ? &parent->children : nullptr;
    }
    if (w.parent == HWND_MESSAGE || w.desktop) return nullptr;
    return &S().topLevel;
}

void UnlinkLocked(const Window& w) {
    if (auto* list = SiblingsLocked(w))
        list->erase(std::remove(list->begin(), list->end(), w.hwnd), list->end());
}

void ReorderLocked(Window& w, HWND after) {
    auto* list = SiblingsLocked(w);
    if (!list) return;
    list->erase(std::remove(list->begin(), list->end(), w.hwnd), list->end());
    if (!IsChildWindow(w)) {
        if (after == HWND_TOPMOST) w.exStyle |= WS_EX_TOPMOST;
        if (after == HWND_NOTOPMOST) w.exStyle &= ~static_cast<LONG_PTR>(WS_EX_TOPMOST);
        if (after == HWND_TOPMOST || after == HWND_NOTOPMOST || after == HWND_TOP) {
            InsertTopLevelLocked(w.hwnd, (w.exStyle & WS_EX_TOPMOST) != 0);
            return;
        }
    }
    if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
        list->insert(list->begin(), w.hwnd);
    } else if (after == HWND_BOTTOM) {
        list->push_back(w.hwnd);
    } else {
        auto it = std::find(list->begin(), list->end(), after);
        list->insert(it == list->end() ? list->end() : it + 1, w.hwnd);
    }
}

// The screen position of the window's top-left corner.
POINT OriginLocked(const Window& w) {
    POINT p{w.x, w.y};
    for (Window* up = IsChildWindow(w) ? FindLocked(w.parent) : nullptr; up;
         up = IsChildWindow(*up) ? FindLocked(up->parent) : nullptr) {
        p.x += up->x;
        p.y += up->y;
    }
    return p;
}

bool VisibleLocked(HWND hwnd) {
    for (Window* w = FindLocked(hwnd); w; w = IsChildWindow(*w) ? FindLocked(w->parent) : nullptr)
        if (!(w->style & WS_VISIBLE)) return false;
    return FindLocked(hwnd) != nullptr;
}

bool EnabledLocked(HWND hwnd) {
    for (Window* w = FindLocked(hwnd); w; w = IsChildWindow(*w) ? FindLocked(w->parent) : nullptr)
        if (w->style & WS_DISABLED) return false;
    return FindLocked(hwnd) != nullptr;
}

// Whether a point in the window's own coordinates lies in it.
bool HitsLocked(const Window& w, int x, int y) {
    if (x < 0 || y < 0 || x >= w.cx || y >= w.cy) return false;
    return !w.hasRegion || w.region.Contains(x, y);
}

HWND DescendLocked(const Window& w, POINT screen) {
    for (HWND h : w.children) {
        Window* c = FindLocked(h);
        if (!c || !(c->style & WS_VISIBLE)) continue;
        const POINT o = OriginLocked(*c);
        if (!HitsLocked(*c, screen.x - o.x, screen.y - o.y)) continue;
        if (c->style & WS_DISABLED) return w.hwnd;
        return DescendLocked(*c, screen);
    }
    return w.hwnd;
}

HWND HitTestLocked(POINT screen) {
    constexpr LONG_PTR kClickThrough = WS_EX_LAYERED | WS_EX_TRANSPARENT;
    for (HWND h : S().topLevel) {
        Window* w = FindLocked(h);
        if (!w || !(w->style & WS_VISIBLE)) continue;
        // A layered window with WS_EX_TRANSPARENT takes no mouse input: the
        // point belongs to what lies below it.
        if ((w->exStyle & kClickThrough) == kClickThrough) continue;
        if (!HitsLocked(*w, screen.x - w->x, screen.y - w->y)) continue;
        return DescendLocked(*w, screen);
    }
    return nullptr;
}

}  // namespace winsys::wnd

namespace winsys::wnd {
namespace {

// The long value at `index` of the window's extra bytes, replaced by
// `value` when given; 0 with ERROR_INVALID_INDEX past them.
LONG_PTR ExtraLocked(Window& w, int index, const LONG_PTR* value) {
    LONG_PTR old = 0;
    if (static_cast<size_t>(index) + sizeof old > w.extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    std::memcpy(&old, w.extra.data() + index, sizeof old);
    if (value) std::memcpy(w.extra.data() + index, value, sizeof *value);
    return old;
}

}  // namespace
}  // namespace winsys::wnd

namespace winsys::wnd {

std::shared_ptr<Window> LookupWindow(HWND hwnd) {
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().windows.find(hwnd);
    return it == S().windows.end() ? nullptr : it->second;
}

// Whether the calling thread owns `w`; otherwise false with
// ERROR_INVALID_WINDOW_HANDLE (no window) or ERROR_ACCESS_DENIED.
bool Owned(const Window* w) {
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (w->owner != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// The window `hwnd` when the calling thread owns it; otherwise null with
// the last error of Owned.
std::shared_ptr<Window> OwnWindow(HWND hwnd) {
    auto w = LookupWindow(hwnd);
    return Owned(w.get()) ? w : nullptr;
}

// The same with the state's lock held.
Window* OwnLocked(HWND hwnd) {
    Window* w = FindLocked(hwnd);
    return Owned(w) ? w : nullptr;
}

LRESULT CallProc(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        proc = w->proc;
    }
    return proc ? proc(w->hwnd, message, wParam, lParam) : 0;
}

LRESULT CallHwnd(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = LookupWindow(hwnd);
    return w ? CallProc(w, message, wParam, lParam) : 0;
}

}  // namespace winsys::wnd

namespace winsys::wnd {
namespace {

HWND Create(DWORD exStyle, const std::u16string* className, ATOM atom, DWORD style, HWND parent,
            HMENU menu, HINSTANCE instance, LPVOID param, LPCWSTR title, RECT place) {
    EnsureSystemClasses();
    std::shared_ptr<Window> w;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        auto cls = FindClass(className, atom);
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (parent && parent != HWND_MESSAGE && !S().windows.count(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        w = std::make_shared<Window>();
        w->hwnd = reinterpret_cast<HWND>(S().nextWindow);
        S().nextWindow += 4;
        w->cls = cls;
        w->proc = cls->proc;
        w->owner = GetCurrentThreadId();
        w->style = static_cast<LONG_PTR>(style);
        w->exStyle = static_cast<LONG_PTR>(exStyle);
        w->id = reinterpret_cast<LONG_PTR>(menu);
        w->instance = instance;
        const bool child = (style & WS_CHILD) && parent && parent != HWND_MESSAGE;
        if (child || parent == HWND_MESSAGE)
            w->parent = parent;
        else
            w->ownerWindow = parent ? RootLocked(parent) : nullptr;
        if (!child && place.left == CW_USEDEFAULT) place.left = place.top = 0;
        if (!child && place.right == CW_USEDEFAULT) place.right = 640, place.bottom = 480;
        w->x = place.left;
        w->y = place.top;
        w->cx = std::max<LONG>(0, place.right);
        w->cy = std::max<LONG>(0, place.bottom);
        w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
        if (title && !IS_INTRESOURCE(title)) w->text = title;
        ++cls->windows;
        S().windows[w->hwnd] = w;
        if (child)
            S().windows[parent]->children.push_back(w->hwnd);
        else if (parent != HWND_MESSAGE)
            InsertTopLevelLocked(w->hwnd, (exStyle & WS_EX_TOPMOST) != 0);
    }
    MyQueue();
    CREATESTRUCTW cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = title;
    cs.lpszClass = w->cls->name.c_str();
    cs.dwExStyle = exStyle;
    cs.x = w->x;
    cs.y = w->y;
    cs.cx = w->cx;
    cs.cy = w->cy;
    LPARAM lp = reinterpret_cast<LPARAM>(&cs);
    if (!CallProc(w, WM_NCCREATE, 0, lp) || CallProc(w, WM_CREATE, 0, lp) == -1) {
        DestroyWindow(w->hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (style & WS_VISIBLE) InvalidateTree(w->hwnd);
    if ((style & WS_VISIBLE) && !w->parent) {
        PresentWindows();
        // A window made visible is shown as ShowWindow shows it.
        SendMessageW(w->hwnd, WM_SHOWWINDOW, TRUE, 0);
        SetActiveWindow(w->hwnd);
    }
    return w->hwnd;
}

}  // namespace
}  // namespace winsys::wnd

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                            DWORD dwStyle, int X, int Y, int nWidth, int nHeight, HWND hWndParent,
                            HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
    WINSYS_FAIL_POINT("CreateWindowExW", nullptr);
    if (!lpClassName) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if ((reinterpret_cast<ULONG_PTR>(lpClassName) >> 16) == 0)
        return Create(dwExStyle, nullptr,
                      static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpClassName)), dwStyle,
                      hWndParent, hMenu, hInstance, lpParam, lpWindowName,
                      RECT{X, Y, nWidth, nHeight});
    std::u16string name = lpClassName;
    return Create(dwExStyle, &name, 0, dwStyle, hWndParent, hMenu, hInstance, lpParam, lpWindowName,
                  RECT{X, Y, nWidth, nHeight});
}

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam) {
    WINSYS_FAIL_POINT("CreateWindowExA", nullptr);
    std::u16string title = lpWindowName ? AnsiToWide(lpWindowName) : std::u16string();
    LPCWSTR t = lpWindowName ? title.c_str() : nullptr;
    if (lpClassName && (reinterpret_cast<ULONG_PTR>(lpClassName) >> 16) == 0)
        return CreateWindowExW(dwExStyle, reinterpret_cast<LPCWSTR>(lpClassName), t, dwStyle, X, Y,
                               nWidth, nHeight, hWndParent, hMenu, hInstance, lpParam);
    std::u16string cls = lpClassName ? AnsiToWide(lpClassName) : std::u16string();
    return CreateWindowExW(dwExStyle, lpClassName ? cls.c_str() : nullptr, t, dwStyle, X, Y, nWidth,
                           nHeight, hWndParent, hMenu, hInstance, lpParam);
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    auto w = OwnWindow(hWnd);
    if (!w) return FALSE;
    std::vector<HWND> owned, children;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (w->destroying) return TRUE;
        w->destroying = true;
        for (const auto& [h, other] : S().windows)
            if (other->ownerWindow == hWnd && other->owner == w->owner) owned.push_back(h);
    }
    // Owned windows go first, then the window's children after its
    // WM_DESTROY; focus, capture and activation leave them.
    for (HWND h : owned) DestroyWindow(h);
    LoseWindow(hWnd);
    CallProc(w, WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> guard(S().lock);
        children = w->children;
    }
    for (HWND h : children) DestroyWindow(h);
    CallProc(w, WM_NCDESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> guard(S().lock);
        UnlinkLocked(*w);
        S().windows.erase(hWnd);
        --w->cls->windows;
        if (S().focus == hWnd) S().focus = nullptr;
        if (S().active == hWnd) S().active = nullptr;
        if (S().capture == hWnd) S().capture = nullptr;
    }
    if (!w->parent) ForgetWindowSurface(hWnd);
    auto& q = MyQueue();
    std::lock_guard<std::mutex> guard(DispatcherLock());
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                  [hWnd](const MSG& m) { return m.hwnd == hWnd; }),
                   q.posted.end());
    q.input.erase(std::remove_if(q.input.begin(), q.input.end(),
                                 [hWnd](const InputMessage& m) { return m.msg.hwnd == hWnd; }),
                  q.input.end());
    KillWindowTimers(q.thread, hWnd);
    q.dirty.erase(hWnd);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    return LookupWindow(hWnd) ? TRUE : FALSE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
    return w->owner;
}

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            if (hWnd) DestroyWindow(hWnd);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_PAINT: {
            // Painting nothing validates the window.
            PAINTSTRUCT ps;
            if (BeginPaint(hWnd, &ps)) EndPaint(hWnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: {
            WindowPlacement place;
            if (!PlaceWindow(hWnd, &place) || !place.background || !wParam) return 0;
            const RECT all{0, 0, place.cx, place.cy};
            FillRect(reinterpret_cast<HDC>(wParam), &all, place.background);
            return 1;
        }
        case WM_MOUSEACTIVATE:
            return 1;  // MA_ACTIVATE
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE) {
                HWND focus = GetFocus();
                if (!focus || !(focus == hWnd || IsChild(hWnd, focus))) SetFocus(hWnd);
            }
            return 0;
        case WM_WINDOWPOSCHANGED: {
            const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
            if (!pos) return 0;
            if (!(pos->flags & SWP_NOMOVE))
                SendMessageW(hWnd, WM_MOVE, 0, MAKELPARAM(pos->x, pos->y));
            if (!(pos->flags & SWP_NOSIZE))
                SendMessageW(hWnd, WM_SIZE, 0, MAKELPARAM(pos->cx, pos->cy));
            return 0;
        }
        case WM_SYSKEYDOWN:
            if (wParam == VK_F4 && (static_cast<ULONG_PTR>(lParam) & (1u << 29)))
                SendMessageW(GetAncestor(hWnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        case WM_SYSCOMMAND:
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    SendMessageW(hWnd, WM_CLOSE, 0, 0);
                    break;
                case SC_MOVE:
                    MoveWithMouse(hWnd);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_SETTEXT: {
            auto w = LookupWindow(hWnd);
            if (!w) return FALSE;
            auto text = reinterpret_cast<LPCWSTR>(lParam);
            std::lock_guard<std::mutex> guard(S().lock);
            w->text = text ? std::u16string(text) : std::u16string();
            return TRUE;
        }
        case WM_GETTEXTLENGTH:
        case WM_GETTEXT: {
            auto w = LookupWindow(hWnd);
            if (!w) return 0;
            std::u16string text;
            {
                std::lock_guard<std::mutex> guard(S().lock);
                text = w->text;
            }
            return AnswerTextMessage(text, Msg, wParam, lParam);
        }
        default:
            return 0;
    }
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hWnd, Msg, wParam, lParam);
}

LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                               LPARAM lParam) {
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    if (nIndex >= 0) return ExtraLocked(*w, nIndex, nullptr);
    switch (nIndex) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_ID:
            return w->id;
        case GWL_STYLE:
            return w->style;
        case GWL_EXSTYLE:
            return w->exStyle;
        case GWLP_USERDATA:
            return w->userData;
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    if (nIndex >= 0) {
        const LONG_PTR old = ExtraLocked(*w, nIndex, &dwNewLong);
        if (GetLastError() != ERROR_INVALID_INDEX) SetLastError(0);
        return old;
    }
    LONG_PTR* slot = nullptr;
    switch (nIndex) {
        case GWLP_WNDPROC: {
            LONG_PTR old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(dwNewLong);
            SetLastError(0);
            return old;
        }
        case GWLP_ID:
            slot = &w->id;
            break;
        case GWL_STYLE:
            slot = &w->style;
            break;
        case GWL_EXSTYLE:
            slot = &w->exStyle;
            break;
        case GWLP_USERDATA:
            slot = &w->userData;
            break;
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
    LONG_PTR old = *slot;
    *slot = dwNewLong;
    SetLastError(0);
    return old;
}

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    if (!LookupWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

int WINAPI GetWindowTextLengthW(HWND hWnd) {
    if (!LookupWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    if (!LookupWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lpString || nMaxCount <= 0) return 0;
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                         reinterpret_cast<LPARAM>(lpString)));
}

HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
    std::lock_guard<std::mutex> guard(S().lock);
    Window* w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (uCmd == GW_OWNER) return w->ownerWindow;
    if (uCmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    const std::vector<HWND>* list = SiblingsLocked(*w);
    if (!list || list->empty()) return nullptr;
    auto it = std::find(list->begin(), list->end(), hWnd);
    switch (uCmd) {
        case GW_HWNDFIRST:
            return list->front();
        case GW_HWNDLAST:
            return list->back();
        case GW_HWNDNEXT:
            return it == list->end() || it + 1 == list->end() ? nullptr : *(it + 1);
        case GW_HWNDPREV:
            return it == list->end() || it == list->begin() ? nullptr : *(it - 1);
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

HWND WINAPI GetParent(HWND hWnd) {
    std::lock_guard<std::mutex> guard(S().lock);
    Window* w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return IsChildWindow(*w) ? w->parent : w->ownerWindow;
}

HWND WINAPI GetAncestor(HWND hwnd, UINT gaFlags) {
    std::lock_guard<std::mutex> guard(S().lock);
    Window* w = FindLocked(hwnd);
    if (!w) return nullptr;
    switch (gaFlags) {
        case GA_PARENT:
            return IsChildWindow(*w) ? w->parent : nullptr;
        case GA_ROOT:
            return RootLocked(hwnd);
        case GA_ROOTOWNER: {
            Window* root = FindLocked(RootLocked(hwnd));
            while (root && root->ownerWindow && FindLocked(root->ownerWindow))
                root = FindLocked(root->ownerWindow);
            return root ? root->hwnd : nullptr;
        }
        default:
            return nullptr;
    }
}

BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
    std::lock_guard<std::mutex> guard(S().lock);
    return hWnd != hWndParent && WithinLocked(hWnd, hWndParent) ? TRUE : FALSE;
}

HWND WINAPI GetDesktopWindow() {
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().desktop) return S().desktop;
    auto w = std::make_shared<Window>();
    w->hwnd = reinterpret_cast<HWND>(S().nextWindow);
    S().nextWindow += 4;
    auto cls = std::make_shared<WindowClass>();
    cls->name = u"#32769";
    w->cls = cls;
    w->proc = nullptr;
    w->owner = 0;
    w->desktop = true;
    w->style = static_cast<LONG_PTR>(WS_VISIBLE | WS_POPUP);
    const MachineProfile& p = Profile();
    w->cx = static_cast<int>(p.displayWidth);
    w->cy = static_cast<int>(p.displayHeight);
    S().windows[w->hwnd] = w;
    S().desktop = w->hwnd;
    return w->hwnd;
}

namespace {
bool SameText(const std::u16string& a, LPCWSTR b) {
    return Upper(a) == Upper(std::u16string(b));
}
}  // namespace

HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
    std::lock_guard<std::mutex> guard(S().lock);
    for (HWND h : S().topLevel) {
        Window* w = FindLocked(h);
        if (!w || w->destroying) continue;
        if (lpClassName) {
            if (IS_INTRESOURCE(lpClassName)) {
                if (w->cls->atom != static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpClassName)))
                    continue;
            } else if (!SameText(w->cls->name, lpClassName)) {
                continue;
            }
        }
        if (lpWindowName && w->text != lpWindowName) continue;
        return h;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> list;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        list = S().topLevel;
    }
    for (HWND h : list)
        if (IsWindow(h) && !lpEnumFunc(h, lParam)) break;
    return TRUE;
}

BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Depth first, each child before its own children.
    std::vector<HWND> list;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        std::vector<HWND> stack;
        if (Window* w = FindLocked(hWndParent))
            stack.assign(w->children.rbegin(), w->children.rend());
        while (!stack.empty()) {
            HWND h = stack.back();
            stack.pop_back();
            list.push_back(h);
            if (Window* c = FindLocked(h))
                stack.insert(stack.end(), c->children.rbegin(), c->children.rend());
        }
    }
    for (HWND h : list)
        if (IsWindow(h) && !lpEnumFunc(h, lParam)) break;
    return TRUE;
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    return IsChildWindow(*w) ? static_cast<int>(w->id) : 0;
}

namespace winsys {

LRESULT AnswerTextMessage(const std::u16string& text, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_GETTEXTLENGTH) return static_cast<LRESULT>(text.size());
    auto out = reinterpret_cast<LPWSTR>(lParam);
    if (!out || wParam == 0) return 0;
    const size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
    text.copy(out, n);
    out[n] = 0;
    return static_cast<LRESULT>(n);
}

}  // namespace winsys

namespace winsys::testing {

std::vector<WindowInfo> ListWindows() {
    std::vector<HWND> order;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        std::vector<HWND> stack(S().topLevel.rbegin(), S().topLevel.rend());
        while (!stack.empty()) {
            HWND h = stack.back();
            stack.pop_back();
            order.push_back(h);
            if (Window* w = FindLocked(h))
                stack.insert(stack.end(), w->children.rbegin(), w->children.rend());
        }
    }
    std::vector<WindowInfo> out;
    for (HWND h : order) {
        auto w = LookupWindow(h);
        if (!w) continue;
        WindowInfo info;
        info.hwnd = h;
        info.parent = GetParent(h);
        std::u16string text;
        {
            std::lock_guard<std::mutex> guard(S().lock);
            info.className = Utf16ToUtf8Lossy(w->cls->name.c_str());
            const POINT o = OriginLocked(*w);
            info.rect = RECT{o.x, o.y, o.x + w->cx, o.y + w->cy};
            info.id = IsChildWindow(*w) ? w->id : 0;
            info.visible = VisibleLocked(h);
            info.enabled = EnabledLocked(h);
            text = w->text;
        }
        // An edit box keeps its own text; only what it shows is listed.
        if (Upper(w->cls->name) == u"EDIT") text = EditShownText(h);
        info.text = Utf16ToUtf8Lossy(text.c_str());
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace winsys::testing
