// The window scroll bars' store, which a control clears when its window
// goes.
#pragma once

#include "winsys/window.h"

namespace winsys {

void ForgetScrollBars(HWND hwnd);

// Called with the window before its scroll bars are read, for a control
// that works their range out only when asked; null forgets it, and so
// does ForgetScrollBars.
using ScrollBarRefresh = void (*)(HWND);
void SetScrollBarRefresh(HWND hwnd, ScrollBarRefresh refresh);

}  // namespace winsys
