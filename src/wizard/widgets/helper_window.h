// The invisible helper windows of the widget dialogs (the focus helpers of
// widgets and the dialogs' tab-stop window): one window class each, with the
// program's icon and the arrow cursor.
#pragma once

#include "winsys/window.h"

namespace WTLWidgets {

// Registers the class (again: a class that exists stays as it is) and
// makes a child of the parent at (0, 0) with size 0 x 0 and no title; its
// user data is the owner. Null when the window cannot be made.
HWND CreateHelperWindow(const char16_t* className, WNDPROC proc, DWORD style, HWND parent,
                        int controlId, void* owner);

}  // namespace WTLWidgets
