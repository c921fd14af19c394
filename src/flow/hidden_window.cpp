/*
 * Makes a never-shown window whose messages reach an owner object through its user data; the owner
 * is stored only after creation, so the procedure must accept null user data until then.
 */
#include "hidden_window.h"

namespace TolvInstaller {

HWND CreateHiddenWindow(const WCHAR* className, WNDPROC procedure, void* owner) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_SAVEBITS | CS_OWNDC;
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR | LR_SHARED));
    wc.lpszClassName = className;
    RegisterClassExW(&wc);  // ERROR_CLASS_ALREADY_EXISTS: the class is there
    HWND window = CreateWindowExW(0, className, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  instance, nullptr);
    if (!window) return nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    // When the class existed already, its registered procedure may be another one; setting it here
    // makes this window use the caller's.
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
    return window;
}

}  // namespace TolvInstaller
