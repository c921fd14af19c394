// The hidden pop-up windows of the flow (the launcher's "QueueHelper" and
// the console's "ConsoleWizard").
#pragma once

#include "winsys/window.h"

namespace TolvInstaller {

// Registers the class (CS_SAVEBITS | CS_OWNDC, arrow cursor, the program's
// icon resource 1 as large and 16 x 16 small icon; a class that exists
// already is used as it is) and makes a window of it: pop-up, empty title,
// position and size 0, no parent, no menu. `owner` goes into the window's
// user data and `procedure` is set again on the window. Null when the
// window cannot be made.
HWND CreateHiddenWindow(const WCHAR* className, WNDPROC procedure, void* owner);

}  // namespace TolvInstaller
