#include "wizard/pages/overlay.h"

#include "wizard/widgets/images.h"
#include "wizard/widgets/object.h"

namespace TolvInstaller {

namespace {

HWND CreateOverlayWindow() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_SAVEBITS | CS_OWNDC;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    wc.lpszClassName = OverlayWindow::kClassName;
    // A second overlay finds the class registered: fine.
    RegisterClassExW(&wc);
    RECT screen{};
    GetWindowRect(GetDesktopWindow(), &screen);
    return CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, OverlayWindow::kClassName, u"",
                           WS_POPUP, (screen.left + screen.right) / 2,
                           (screen.top + screen.bottom) / 2, 1, 1, nullptr, nullptr, instance,
                           nullptr);
}

}  // namespace

OverlayWindow::~OverlayWindow() {
    if (window_) DestroyWindow(window_);
}

void OverlayWindow::Show(HWND wizard, WTLWidgets::Object* root, bool show) {
    if (root) root->Invalidate();
    if (!wizard) return;
    if (show && !window_) window_ = CreateOverlayWindow();
    if (!window_) return;
    if (!show) {
        ShowWindow(window_, SW_HIDE);
        SetForegroundWindow(wizard);
        return;
    }
    RECT rect{};
    if (!GetWindowRect(wizard, &rect)) return;
    SetWindowPos(window_, nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER);
    HDC screen = GetDC(nullptr);
    {
        WTLWidgets::LayeredWindowBuffer buffer(screen, rect, window_);
        if (HDC dc = buffer.GetDC()) {
            Gdiplus::Graphics graphics(dc);
            graphics.Clear(Gdiplus::Color(kColor));
        }
    }
    ReleaseDC(nullptr, screen);
}

}  // namespace TolvInstaller
