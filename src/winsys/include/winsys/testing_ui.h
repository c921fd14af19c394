// Test hooks of the ui area: message boxes with scripted answers, the
// visibility of the window station and the console session; the end of
// the session as Windows runs it, the recorders of shutdown-block reasons
// and of thread execution states; injected mouse and keyboard input, the
// list of windows, what an edit box shows, the pixels and texts that
// windows painted and the clipboard's text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winsys/base.h"
#include "winsys/ui.h"
#include "winsys/window.h"

namespace winsys::testing {

// One message box that a program asked for.
struct MessageBoxRequest {
    enum class Route {
        MessageBox,      // MessageBoxA, MessageBoxW or MessageBoxExW
        SessionMessage,  // WTSSendMessageW
    };
    Route route = Route::MessageBox;
    bool wide = false;    // the W form was called
    std::string text;     // UTF-8
    std::string caption;  // UTF-8
    UINT style = 0;
    HWND owner = nullptr;  // MessageBoxW and MessageBoxExW
    WORD language = 0;     // MessageBoxExW only
    DWORD sessionId = 0;   // WTSSendMessageW only
    DWORD timeout = 0;     // WTSSendMessageW only (seconds, 0 = none)
    bool wait = true;      // WTSSendMessageW only
    int answer = 0;        // what the box returned
};

// Answers for the next boxes, in order (both routes take from one queue).
// When the queue is empty a box returns its default button.
void ScriptMessageBoxAnswers(const std::vector<int>& answers);
std::vector<MessageBoxRequest> MessageBoxRequests();
void ClearMessageBoxRequests();

// The answers of the next folder dialogs (SHBrowseForFolderW), in order: a
// folder path the user picks, or cancel. When the queue is empty a dialog
// is cancelled.
struct BrowseForFolderAnswer {
    bool cancel = false;
    std::u16string path;
};
void ScriptBrowseForFolderAnswers(const std::vector<BrowseForFolderAnswer>& answers);
// One folder dialog that a program showed.
struct BrowseForFolderRequest {
    HWND owner = nullptr;
    std::string title;  // UTF-8
    UINT flags = 0;
    bool picked = false;  // a folder was returned
};
std::vector<BrowseForFolderRequest> BrowseForFolderRequests();

// Whether the process's window station has WSF_VISIBLE (default in tests:
// false).
void SetWindowStationVisible(bool visible);
// The station as programs have it: WSF_VISIBLE while somebody can see the
// windows (the UI driver serves, or the X display DISPLAY names answers).
void SeeWindowStationFromDisplay();

// The session WTSGetActiveConsoleSessionId reports (default 1;
// 0xFFFFFFFF means no session is attached to the console).
void SetActiveConsoleSession(DWORD sessionId);

// --- End of session ------------------------------------------------------
// What one top-level window answered to WM_QUERYENDSESSION.
struct EndSessionAnswer {
    HWND window = nullptr;
    BOOL allowed = TRUE;
};
struct EndSessionResult {
    std::vector<EndSessionAnswer> answers;  // in the order the windows were made
    bool ending = false;                    // the session ends (WM_ENDSESSION wParam)
};
// Runs the end-of-session protocol as Windows does at shutdown or log-off:
// sends WM_QUERYENDSESSION (wParam 0, `lParam`: ENDSESSION_ flags) to every
// top-level window of the process (not to message-only windows), each on
// its owner's thread (which must be handling messages), then WM_ENDSESSION
// to the same windows with wParam TRUE when the session ends: all of them
// allowed it or ENDSESSION_CRITICAL is set.
EndSessionResult QueryEndSession(LPARAM lParam);

// --- Shutdown-block reasons -------------------------------------------------
struct ShutdownBlockCall {
    enum class Kind { Create, Destroy };
    Kind kind = Kind::Create;
    HWND window = nullptr;
    std::string reason;  // UTF-8; Create only
    DWORD thread = 0;    // the calling thread
    BOOL result = FALSE;
    DWORD error = 0;  // the last error when the call failed
};
std::vector<ShutdownBlockCall> ShutdownBlockCalls();
void ClearShutdownBlockCalls();

// --- Thread execution states ------------------------------------------------
struct ExecutionStateCall {
    DWORD thread = 0;
    DWORD flags = 0;
    DWORD previous = 0;  // what the call returned (0: it failed)
};
std::vector<ExecutionStateCall> ExecutionStateCalls();
void ClearExecutionStateCalls();

// --- Input -------------------------------------------------------------------
// Injected through the path SendInput takes; any thread may inject. Points
// are screen coordinates.
enum class MouseButton { Left, Right, Middle };
void MoveMouse(POINT screen);
void PressMouse(MouseButton button, bool down);                    // at the cursor
void Click(POINT screen, MouseButton button = MouseButton::Left);  // move, press, release
void TurnWheel(POINT screen, int delta);                           // WHEEL_DELTA (120) per notch
void PressKey(WORD vk, bool down);
void TapKey(WORD vk);  // press and release
// Each character as a VK_PACKET press and release (TranslateMessage makes
// its WM_CHAR).
void TypeText(const std::u16string& text);

// --- Windows -----------------------------------------------------------------
struct WindowInfo {
    HWND hwnd = nullptr;
    HWND parent = nullptr;  // GetParent: a child's parent, a top-level window's owner
    std::string className;  // UTF-8
    std::string text;       // UTF-8; an edit box gives what it shows (never a password)
    RECT rect{};            // screen coordinates
    LONG_PTR id = 0;
    bool visible = false;
    bool enabled = false;
};
// Every window but message-only ones: top-level windows in z-order, each
// followed by its children (depth first, in z-order).
std::vector<WindowInfo> ListWindows();

// What an "EDIT" window shows: its text, or one password character per
// character; empty for any other window.
std::u16string EditShownText(HWND edit);

// --- Drawing -----------------------------------------------------------------
// The pixels of a window (a child: its part of its top-level window's
// bitmap), or of the screen (null): the visible top-level windows
// composited bottom up over black, layered ones with their alpha. Each
// pixel is 0xAARRGGBB, premultiplied.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;  // row after row
    uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
};
Pixels CaptureWindow(HWND window);
// The screen's pixels within a rectangle of it (cut to the screen), the
// same as that part of CaptureWindow(nullptr).
Pixels CaptureScreenArea(const RECT& area);
// The same as a PNG file (a host path); false when it cannot be written or
// there is no such window.
bool SaveWindowPng(HWND window, const std::string& hostPath);
// The bytes of a PNG file of the pixels; empty for no pixels.
std::string EncodePng(Pixels pixels);

// A text drawn into a top-level window (directly, or through a bitmap
// copied there) that is still shown: its rectangle in screen coordinates
// and the window that drew it. Painting over a run's rectangle drops it, and
// so do a bitmap that shrinks past its middle and the end of its window.
struct TextRun {
    std::u16string text;
    RECT rect{};
    HWND window = nullptr;
};
// The runs of one top-level window (null: of all, top of the z-order first).
std::vector<TextRun> PaintedText(HWND topLevel = nullptr);

// The presenter (DISPLAY set: windows shown on that X display). Flush
// waits until it has shown what the windows hold now and taken the X
// input that came (false: it does not run, or the time ran out); Stop
// closes its windows and its connection (do it before the X server goes).
bool FlushPresenter(DWORD timeoutMs = 5000);
void StopPresenter();

// The clipboard's text (CF_UNICODETEXT, else CF_TEXT in the ANSI code
// page); empty when it holds none.
std::u16string ClipboardText();

}  // namespace winsys::testing
