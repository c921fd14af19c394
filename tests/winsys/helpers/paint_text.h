// WM_PAINT of the driver tests' windows: a white client area with one text.
#pragma once

#include <string>

#include "winsys/windows.h"

namespace winsys_test {

inline void PaintTextOnWhite(HWND hwnd, int x, int y, const std::u16string& text) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT all;
    GetClientRect(hwnd, &all);
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
    EndPaint(hwnd, &ps);
}

}  // namespace winsys_test
