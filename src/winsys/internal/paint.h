// What drawing needs of the window tree: where a window lies in its
// top-level window's bitmap, what clips it, and its update region.
#pragma once

#include <vector>

#include "winsys/gdi.h"

namespace winsys {

struct WindowPlacement {
    HWND root = nullptr;  // the top-level window whose bitmap holds it
    POINT offset{};       // its client origin in the root's bitmap
    POINT screen{};       // the root's screen position
    int cx = 0, cy = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    bool visible = false;
    HBRUSH background = nullptr;  // the class brush
    // The rectangles (client coordinates) its visible children cover, when
    // it has WS_CLIPCHILDREN.
    std::vector<RECT> clipChildren;
    // What of it can show (client coordinates): its rectangle within its
    // window region and within each ancestor's client area and region (a
    // region counts as its bounding box).
    RECT visibleRect{};
};
bool PlaceWindow(HWND hwnd, WindowPlacement* out);

// Takes the window's update rectangle (client coordinates) and whether it
// is to be erased; false when it has none.
bool TakeUpdate(HWND hwnd, RECT* rect, bool* erase);

// Visible top-level windows, bottom of the z-order first, and their
// screen rectangles.
struct TopLevel {
    HWND hwnd;
    RECT rect;
    bool layered;
};
std::vector<TopLevel> TopLevelsBottomUp();

// Called when a top-level window appears: with DISPLAY set (in the host's
// environment) the presenter starts and shows the windows on that X
// display. Without DISPLAY and without the UI driver, a program (entered
// through the program entry, not a test program) says once on stderr that
// nobody can see or answer its windows.
void PresentWindows();

// Called by DestroyWindow: the bitmap and text of a top-level window go.
void ForgetWindowSurface(HWND hwnd);

}  // namespace winsys
