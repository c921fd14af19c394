// Test hooks of the UI driver: the socket that WINSYS_UI_DRIVER names
// (inside the machine root), where a test drives the program's windows one
// line at a time. Requests (words; text as a JSON string):
//   list                       every window: handle, class, title, rectangle,
//                              id, visible, enabled, top (a top-level window)
//   texts [WINDOW]             the texts the window shows, with rectangles
//                              and the window that painted each: its own
//                              first, then its child windows'
//   click-text WINDOW TEXT [ROW]
//                              a left click on the painted text (else on the
//                              visible control with that title); with ROW,
//                              on the one whose line is nearest that of the
//                              text ROW (the "Change" in the row of a title)
//   click-id WINDOW ID         a left click on the control with that id
//   type TEXT                  the characters, as keyboard input
//   key KEY[+KEY...]           a key ("tab", "enter", "f4", "a", "0x41"),
//                              the ones before the last held ("shift+tab")
//   png WINDOW PATH            the window's pixels as a PNG file inside the
//                              machine or the folder WINSYS_UI_DRIVER_OUTPUT
//   idle [MS]                  waits until the threads that show windows
//                              wait for input (default 5000 ms)
//   clock MS                   moves the virtual clock on
// WINDOW is a top-level window's exact title, "#0x…" its handle, or "" the
// topmost visible one that takes input (else the topmost visible one).
// Answers: "ok", "ok JSON" or "error TEXT".
#pragma once

namespace winsys::testing {

// Starts the driver from WINSYS_UI_DRIVER as the program entry does (true
// when it serves); StopUiDriver ends it and removes the socket.
bool StartUiDriver();
void StopUiDriver();

}  // namespace winsys::testing
