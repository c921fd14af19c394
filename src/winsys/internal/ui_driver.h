// The UI driver's start, for the program entry, and whether it serves.
#pragma once

#include <sys/types.h>

namespace winsys {

// With WINSYS_UI_DRIVER naming a path inside the machine root, listens
// there on a Unix socket and serves the driver's requests on a thread of
// its own (true). Without the variable nothing is made; with a path outside
// the machine one line on stderr says why, and nothing is made.
bool StartUiDriver();
// The same, serving the clients of `user` (a test's stand-in for another
// user's client).
bool StartUiDriverServing(uid_t user);
bool UiDriverRunning();

// Whether somebody can see the program's windows: the UI driver serves, or
// the X display that DISPLAY names is open (opened the first time, waiting
// at most half a second for it to answer) and has not gone away.
bool WindowsCanBeSeen();

}  // namespace winsys
