// What the registration dialogs share in their message handling: the
// initialisation, a press routed to their buttons, and their one timer.
#pragma once

#include <functional>

#include "wizard/base_dialog.h"

namespace TolvInstaller::RegistrationDetail {

// SC_MOVE with the caption hit code: the window follows the mouse.
constexpr WPARAM kMoveByCaption = 0xF012;

// A press on one of the dialog's buttons goes to the widget tree; when no
// widget takes it, the focus moves to the tab-stop window and the dialog
// handles command 0. The dialog is redrawn.
void PressIntoTree(BaseDialogBase& dialog, int x, int y);

// WM_INITDIALOG to the dialog's OnInitDialog, WM_LBUTTONDOWN to `press`
// (client coordinates), WM_TIMER of `timer` to `tick`. False for any
// other message.
bool HandleDialogMessage(BaseDialogBase& dialog, UINT message, WPARAM wParam, LPARAM lParam,
                         UINT_PTR timer, const std::function<void(int, int)>& press,
                         const std::function<void()>& tick, LRESULT& result);

}  // namespace TolvInstaller::RegistrationDetail
