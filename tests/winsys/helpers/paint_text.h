// WM_PAINT of the driver tests' windows: a white client area with texts.
#pragma once

#include <initializer_list>
#include <string>

#include "winsys/windows.h"

namespace winsys_test {

struct PaintedAt {
    int x;
    int y;
    std::u16string text;
};

inline void PaintTextsOnWhite(HWND hwnd, std::initializer_list<PaintedAt> texts) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT all;
    GetClientRect(hwnd, &all);
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    for (const PaintedAt& t : texts)
        TextOutW(dc, t.x, t.y, t.text.c_str(), static_cast<int>(t.text.size()));
    EndPaint(hwnd, &ps);
}

inline void PaintTextOnWhite(HWND hwnd, int x, int y, const std::u16string& text) {
    PaintTextsOnWhite(hwnd, {{x, y, text}});
}

}  // namespace winsys_test
