// The injection path of mouse and keyboard input, for what brings input
// from outside (the X11 presenter): the same path SendInput takes.
#pragma once

#include "winsys/window.h"

namespace winsys {

// One mouse event (MOUSEEVENTF_ flags) at a screen point; the cursor moves
// there first.
void InjectMouseEvent(DWORD flags, POINT screen, DWORD data);
// One key event (KEYEVENTF_ flags).
void InjectKeyEvent(WORD vk, WORD scan, DWORD flags);

}  // namespace winsys
