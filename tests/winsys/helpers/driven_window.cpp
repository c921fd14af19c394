// Shows the window "Driven", which paints two rows, "Stay" and "Leave",
// each with a "Close" beside it, and an edit box (id 3); a click on the
// row "Leave" ends the program with the code typed into the box (1 when it
// holds no number), one on the row "Stay" does nothing. With the argument "twice" it shows the
// window, destroys it, shows it again and ends with 0 at once.
#include <cstdlib>
#include <string>
#include <string_view>

#include "paint_text.h"
#include "winsys/windows.h"

namespace {

HWND g_edit = nullptr;

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_PAINT:
            winsys_test::PaintTextsOnWhite(hwnd, {{20, 60, u"Stay"},
                                                  {150, 60, u"Close"},
                                                  {20, 100, u"Leave"},
                                                  {150, 100, u"Close"}});
            return 0;
        case WM_LBUTTONDOWN:
            if (GET_Y_LPARAM(lp) >= 95) {
                char16_t text[16] = {};
                GetWindowTextW(g_edit, text, 16);
                std::string digits;
                for (const char16_t* c = text; *c; ++c) digits += static_cast<char>(*c);
                PostQuitMessage(digits.empty() ? 1 : std::atoi(digits.c_str()));
            }
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"Driven";
    RegisterClassExW(&wc);
    if (std::u16string_view(commandLine) == u"twice") {
        for (int i = 0; i < 2; ++i) {
            HWND w = CreateWindowExW(0, u"Driven", u"Driven", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100,
                                     nullptr, nullptr, nullptr, nullptr);
            if (!w) return 1;
            DestroyWindow(w);
        }
        return 0;
    }
    HWND top = CreateWindowExW(0, u"Driven", u"Driven", WS_POPUP | WS_VISIBLE, 50, 50, 300, 200,
                               nullptr, nullptr, nullptr, nullptr);
    g_edit = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE, 20, 20, 100, 24, top,
                             reinterpret_cast<HMENU>(3), nullptr, nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return static_cast<int>(m.wParam);
}
