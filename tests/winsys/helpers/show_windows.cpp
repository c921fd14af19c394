// Shows a top-level window, destroys it and shows another; returns 0.
#include "winsys/windows.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"Shown";
    RegisterClassExW(&wc);
    for (int i = 0; i < 2; ++i) {
        HWND w = CreateWindowExW(0, u"Shown", u"Shown", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100,
                                 nullptr, nullptr, nullptr, nullptr);
        if (!w) return 1;
        DestroyWindow(w);
    }
    return 0;
}
