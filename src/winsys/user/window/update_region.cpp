// Painting: the update rectangles of windows, their invalidation and
// validation, and what the drawing side and the presenter ask of windows.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/handles.h"
#include "internal/paint.h"
#include "window_state.h"
#include "winsys/gdi.h"
#include "winsys/window.h"

using namespace winsys;
using namespace winsys::wnd;

namespace winsys {
namespace {

struct Invalidation {
    DWORD owner;
    HWND hwnd;
    RECT rect;
    int depth;
};

RECT Intersect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

bool IsEmpty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

int DepthLocked(const Window& w) {
    int depth = 0;
    for (Window* up = IsChildWindow(w) ? FindLocked(w.parent) : nullptr; up;
         up = IsChildWindow(*up) ? FindLocked(up->parent) : nullptr)
        ++depth;
    return depth;
}

// The windows a rectangle of `w` (client coordinates) invalidates: `w`
// and, unless it clips them (or `all` says to take them anyway), its
// visible children under the rectangle.
void CollectLocked(const Window& w, const RECT& rect, int depth, bool children, bool all,
                   std::vector<Invalidation>* out) {
    if (!(w.style & WS_VISIBLE)) return;
    const RECT r = Intersect(rect, RECT{0, 0, w.cx, w.cy});
    if (IsEmpty(r)) return;
    out->push_back(Invalidation{w.owner, w.hwnd, r, depth});
    if (!children || (!all && (w.style & WS_CLIPCHILDREN))) return;
    for (HWND h : w.children) {
        const Window* c = FindLocked(h);
        if (!c) continue;
        const RECT inChild{r.left - c->x, r.top - c->y, r.right - c->x, r.bottom - c->y};
        CollectLocked(*c, inChild, depth + 1, children, all, out);
    }
}

void ApplyInvalidations(const std::vector<Invalidation>& list, bool erase) {
    if (list.empty()) return;
    std::lock_guard<std::mutex> guard(DispatcherLock());
    for (const Invalidation& inv : list) {
        auto q = S().queues.find(inv.owner);
        if (q == S().queues.end()) continue;
        auto [it, fresh] = q->second->dirty.try_emplace(inv.hwnd);
        Update& u = it->second;
        if (fresh) {
            u.rect = inv.rect;
        } else {
            u.rect.left = std::min(u.rect.left, inv.rect.left);
            u.rect.top = std::min(u.rect.top, inv.rect.top);
            u.rect.right = std::max(u.rect.right, inv.rect.right);
            u.rect.bottom = std::max(u.rect.bottom, inv.rect.bottom);
        }
        u.erase = u.erase || erase;
        u.depth = inv.depth;
    }
    NotifyDispatcher();
}

// Invalidates `rect` (null: all) of a visible window; false for no window.
bool Invalidate(HWND hwnd, const RECT* rect, bool erase, bool children, bool all) {
    std::vector<Invalidation> list;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return false;
        if (!VisibleLocked(hwnd)) return true;
        const RECT whole{0, 0, w->cx, w->cy};
        CollectLocked(*w, rect ? *rect : whole, DepthLocked(*w), children, all, &list);
    }
    ApplyInvalidations(list, erase);
    return true;
}

// The owner of a window and a function of its update entry, under the
// dispatcher lock; false without an entry.
template <typename F>
bool WithUpdate(HWND hwnd, F&& f) {
    auto w = LookupWindow(hwnd);
    if (!w) return false;
    std::lock_guard<std::mutex> guard(DispatcherLock());
    auto q = S().queues.find(w->owner);
    if (q == S().queues.end()) return false;
    auto it = q->second->dirty.find(hwnd);
    if (it == q->second->dirty.end()) return false;
    return f(q->second->dirty, it);
}

}  // namespace

// All of a window and its children, as when it appears or changes size.
void wnd::InvalidateTree(HWND hwnd) {
    Invalidate(hwnd, nullptr, true, true, true);
}

// The part of a child's parent that the child covers (its rectangle in
// the parent), as when the child moves away or hides.
void wnd::InvalidateUnder(HWND parent, const RECT& inParent) {
    if (parent) Invalidate(parent, &inParent, true, true, false);
}

bool PlaceWindow(HWND hwnd, WindowPlacement* out) {
    std::lock_guard<std::mutex> guard(S().lock);
    Window* w = FindLocked(hwnd);
    if (!w || w->desktop) return false;
    *out = WindowPlacement{};
    out->cx = w->cx;
    out->cy = w->cy;
    out->style = static_cast<DWORD>(w->style);
    out->exStyle = static_cast<DWORD>(w->exStyle);
    out->visible = VisibleLocked(hwnd);
    out->background = w->cls->background;
    auto clipTo = [out](const Window& by) {
        // `by`'s client area (and region) in this window's coordinates.
        RECT r{0, 0, by.cx, by.cy};
        if (by.hasRegion) {
            r.left = std::max(r.left, by.region.box.left);
            r.top = std::max(r.top, by.region.box.top);
            r.right = std::min(r.right, by.region.box.right);
            r.bottom = std::min(r.bottom, by.region.box.bottom);
        }
        RECT& v = out->visibleRect;
        v.left = std::max(v.left, r.left - out->offset.x);
        v.top = std::max(v.top, r.top - out->offset.y);
        v.right = std::min(v.right, r.right - out->offset.x);
        v.bottom = std::min(v.bottom, r.bottom - out->offset.y);
        if (v.right < v.left) v.right = v.left;
        if (v.bottom < v.top) v.bottom = v.top;
    };
    out->visibleRect = RECT{0, 0, w->cx, w->cy};
    clipTo(*w);
    const Window* at = w;
    while (IsChildWindow(*at)) {
        const Window* up = FindLocked(at->parent);
        if (!up) break;
        out->offset.x += at->x;
        out->offset.y += at->y;
        at = up;
        clipTo(*at);
    }
    out->root = at->hwnd;
    out->screen = POINT{at->x, at->y};
    if (w->style & WS_CLIPCHILDREN)
        for (HWND h : w->children) {
            const Window* c = FindLocked(h);
            if (!c || !(c->style & WS_VISIBLE)) continue;
            // A child covers its window region (its bounding box) only.
            RECT r{c->x, c->y, c->x + c->cx, c->y + c->cy};
            if (c->hasRegion) {
                r.left = std::max(r.left, c->x + c->region.box.left);
                r.top = std::max(r.top, c->y + c->region.box.top);
                r.right = std::max(r.left, std::min(r.right, c->x + c->region.box.right));
                r.bottom = std::max(r.top, std::min(r.bottom, c->y + c->region.box.bottom));
            }
            out->clipChildren.push_back(r);
        }
    return true;
}

bool TakeUpdate(HWND hwnd, RECT* rect, bool* erase) {
    return WithUpdate(hwnd, [&](auto& dirty, auto it) {
        *rect = it->second.rect;
        *erase = it->second.erase;
        dirty.erase(it);
        return true;
    });
}

std::vector<TopLevel> TopLevelsBottomUp() {
    std::vector<TopLevel> list;
    std::lock_guard<std::mutex> guard(S().lock);
    for (auto it = S().topLevel.rbegin(); it != S().topLevel.rend(); ++it) {
        const Window* w = FindLocked(*it);
        if (!w || !(w->style & WS_VISIBLE)) continue;
        list.push_back(TopLevel{w->hwnd, RECT{w->x, w->y, w->x + w->cx, w->y + w->cy},
                                (w->exStyle & WS_EX_LAYERED) != 0});
    }
    return list;
}

}  // namespace winsys

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    if (!hWnd) {
        for (const TopLevel& t : TopLevelsBottomUp())
            Invalidate(t.hwnd, nullptr, bErase, true, false);
        return TRUE;
    }
    if (!Invalidate(hWnd, lpRect, bErase != FALSE, true, false)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect) {
    if (!LookupWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The update region is a bounding rectangle: it goes when the
    // rectangle validated covers it.
    WithUpdate(hWnd, [&](auto& dirty, auto it) {
        const RECT& u = it->second.rect;
        if (!lpRect || (lpRect->left <= u.left && lpRect->top <= u.top &&
                        lpRect->right >= u.right && lpRect->bottom >= u.bottom))
            dirty.erase(it);
        return true;
    });
    return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
    RECT found{};
    const bool has = WithUpdate(hWnd, [&](auto&, auto it) {
        found = it->second.rect;
        return true;
    });
    if (lpRect) *lpRect = found;
    return has ? TRUE : FALSE;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    std::vector<HWND> order;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (!FindLocked(hWnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // The window, then its descendants depth first.
        std::vector<HWND> stack{hWnd};
        while (!stack.empty()) {
            HWND h = stack.back();
            stack.pop_back();
            order.push_back(h);
            if (Window* w = FindLocked(h))
                for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
                    stack.push_back(*it);
        }
    }
    for (HWND h : order)
        if (GetUpdateRect(h, nullptr, FALSE)) SendMessageW(h, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
    if (!hWnd) hWnd = GetDesktopWindow();
    if (!LookupWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT box{};
    const RECT* area = lprcUpdate;
    if (!area && hrgnUpdate && GetRgnBox(hrgnUpdate, &box)) area = &box;
    const bool none = (flags & RDW_NOCHILDREN) != 0, all = (flags & RDW_ALLCHILDREN) != 0;
    if (flags & RDW_INVALIDATE) Invalidate(hWnd, area, (flags & RDW_ERASE) != 0, !none, all);
    if (flags & RDW_VALIDATE) ValidateRect(hWnd, area);
    if (flags & RDW_UPDATENOW) UpdateWindow(hWnd);
    return TRUE;
}
