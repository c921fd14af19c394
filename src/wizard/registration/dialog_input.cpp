#include "registration/dialog_input.h"

namespace TolvInstaller::RegistrationDetail {

void PressIntoTree(BaseDialogBase& dialog, int x, int y) {
    if (dialog.OnMouseDown(x, y, 0) == 0) {
        if (HWND tabStop = dialog.GetTabStopWindow()) ::SetFocus(tabStop);
        dialog.HandleCommand(0, 0);
    }
    dialog.Invalidate();
}

bool HandleDialogMessage(BaseDialogBase& dialog, UINT message, WPARAM wParam, LPARAM lParam,
                         UINT_PTR timer, const std::function<void(int, int)>& press,
                         const std::function<void()>& tick, LRESULT& result) {
    switch (message) {
        case WM_INITDIALOG:
            result = dialog.OnInitDialog(wParam, lParam);
            return true;
        case WM_LBUTTONDOWN:
            press(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
            result = 0;
            return true;
        case WM_TIMER:
            if (wParam != timer) return false;
            tick();
            result = 0;
            return true;
        default:
            return false;
    }
}

}  // namespace TolvInstaller::RegistrationDetail
