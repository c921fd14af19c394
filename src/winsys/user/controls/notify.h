// The WM_COMMAND notification a control sends its parent. Private to winsys.
#pragma once

#include "winsys/window.h"

namespace winsys {

// Sends WM_COMMAND (the control's identifier and `code`, the control's
// handle) to the control's parent; nothing for a control without one.
void NotifyParent(HWND control, WORD code);

}  // namespace winsys
