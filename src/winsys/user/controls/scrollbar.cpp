// SetScrollInfo and friends: a window's horizontal and vertical scroll
// bars as numbers (there is nothing to draw them with here).
#include "controls/scrollbar.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "winsys/richedit.h"
#include "winsys/winerror.h"

namespace winsys {
namespace {

struct Bar {
    int min = 0;
    int max = 0;
    UINT page = 0;
    int pos = 0;
    int trackPos = 0;
};
struct Bars {
    Bar bars[2];
};
struct Store {
    std::mutex lock;
    std::map<HWND, Bars> windows;
    std::map<HWND, ScrollBarRefresh> refreshers;
};
Store& S() {
    static auto* s = new Store;
    return *s;
}

bool Check(HWND hwnd, int nBar) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (nBar != SB_HORZ && nBar != SB_VERT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

int Clamp(const Bar& b, int pos) {
    const int page = static_cast<int>(std::min<UINT>(b.page, 0x7FFFFFFF));
    const int top = std::max(b.min, b.max - std::max(page - 1, 0));
    return std::clamp(pos, b.min, top);
}

}  // namespace

void ForgetScrollBars(HWND hwnd) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().windows.erase(hwnd);
    S().refreshers.erase(hwnd);
}

void SetScrollBarRefresh(HWND hwnd, ScrollBarRefresh refresh) {
    std::lock_guard<std::mutex> guard(S().lock);
    if (refresh) {
        S().refreshers[hwnd] = refresh;
    } else {
        S().refreshers.erase(hwnd);
    }
}

}  // namespace winsys

using winsys::S;

int WINAPI SetScrollInfo(HWND hwnd, int nBar, const SCROLLINFO* lpsi, BOOL) {
    if (!winsys::Check(hwnd, nBar)) return 0;
    if (!lpsi || lpsi->cbSize != sizeof(SCROLLINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    winsys::Bar& b = S().windows[hwnd].bars[nBar];
    if (lpsi->fMask & SIF_RANGE) {
        b.min = lpsi->nMin;
        b.max = std::max(lpsi->nMin, lpsi->nMax);
    }
    if (lpsi->fMask & SIF_PAGE) {
        const UINT range = static_cast<UINT>(b.max - b.min) + 1;
        b.page = std::min(lpsi->nPage, range);
    }
    if (lpsi->fMask & SIF_POS) b.pos = lpsi->nPos;
    b.pos = winsys::Clamp(b, b.pos);
    return b.pos;
}

BOOL WINAPI GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi) {
    if (!winsys::Check(hwnd, nBar)) return FALSE;
    if (!lpsi || lpsi->cbSize != sizeof(SCROLLINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    winsys::ScrollBarRefresh refresh = nullptr;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        auto r = S().refreshers.find(hwnd);
        if (r != S().refreshers.end()) refresh = r->second;
    }
    // Without the lock: the refresh sets the bars.
    if (refresh) refresh(hwnd);
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().windows.find(hwnd);
    const winsys::Bar b = it == S().windows.end() ? winsys::Bar{} : it->second.bars[nBar];
    if (lpsi->fMask & SIF_RANGE) {
        lpsi->nMin = b.min;
        lpsi->nMax = b.max;
    }
    if (lpsi->fMask & SIF_PAGE) lpsi->nPage = b.page;
    if (lpsi->fMask & SIF_POS) lpsi->nPos = b.pos;
    if (lpsi->fMask & SIF_TRACKPOS) lpsi->nTrackPos = b.pos;
    return TRUE;
}

BOOL WINAPI GetScrollRange(HWND hWnd, int nBar, int* lpMinPos, int* lpMaxPos) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE;
    if (!lpMinPos || !lpMaxPos || !GetScrollInfo(hWnd, nBar, &si)) return FALSE;
    *lpMinPos = si.nMin;
    *lpMaxPos = si.nMax;
    return TRUE;
}

int WINAPI GetScrollPos(HWND hWnd, int nBar) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_POS;
    if (!GetScrollInfo(hWnd, nBar, &si)) return 0;
    return si.nPos;
}
