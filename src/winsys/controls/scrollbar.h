// The window scroll bars' store, which a control clears when its window
// goes.
#pragma once

#include "winsys/window.h"

namespace winsys {

void ForgetScrollBars(HWND hwnd);

}  // namespace winsys
