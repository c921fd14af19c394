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
//   click-at WINDOW X Y        a left click at the point (X, Y) counted from
//                              the window's top-left corner
//   drag WINDOW X1 Y1 X2 Y2 [STEPS]
//                              the left button pressed at (X1, Y1) of the
//                              window, moved to (X2, Y2) of it in STEPS
//                              (default 10) moves, each taken by the program
//                              before the next, then released
//   type TEXT                  the characters, as keyboard input
//   key KEY[+KEY...]           a key ("tab", "enter", "f4", "a", "0x41"),
//                              the ones before the last held ("shift+tab")
//   png WINDOW PATH            the window's pixels as a PNG file inside the
//                              machine or the folder WINSYS_UI_DRIVER_OUTPUT
//   screen PATH [LEFT TOP RIGHT BOTTOM]
//                              the screen as the windows compose it (layered
//                              ones with their alpha, over black), or that
//                              part of it, as a PNG file as above; with an X
//                              display, the answer comes once it shows that.
//                              Answers its size and the CRC-32 of each row's
//                              red, green and blue bytes:
//                              {"width":W,"height":H,"rows":[CRC,...]}
//   idle [MS]                  waits until the threads that show windows
//                              wait for input (default 5000 ms)
//   clock MS                   moves the virtual clock on
// WINDOW is a top-level window's exact title, "#0x…" its handle, or "" the
// topmost visible one that takes input (else the topmost visible one).
// Answers: "ok", "ok JSON" or "error TEXT". The socket is made 0600 and
// serves clients of the same user only, each on its own; the program that
// was started with WINSYS_UI_DRIVER serves it, and removes the variable
// (and WINSYS_UI_DRIVER_OUTPUT) from its environment, so that the programs
// it starts do not see them.
#pragma once

namespace winsys::testing {

// Starts the driver from WINSYS_UI_DRIVER as the program entry does (true
// when it serves); StopUiDriver ends it and removes the socket.
bool StartUiDriver();
void StopUiDriver();
// StartUiDriver, serving the clients of `user` only: with a user this
// process is not, its own clients are another user's, which the driver
// must not serve.
bool StartUiDriverServing(unsigned user);

}  // namespace winsys::testing
