// The state that the window files share: classes, windows, the message
// queue of every thread and the process's input state, with the helpers
// that read the window tree.
//
// Classes, windows and message names are guarded by the state's lock
// (S().lock); queues, the cursor and the key states by the dispatcher lock.
// Window procedures are never called under either.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/handles.h"
#include "internal/region.h"
#include "winsys/gdi.h"
#include "winsys/window.h"

namespace winsys::wnd {

// A timer of a thread: a window's (hwnd set) or the thread's own.
struct Timer {
    HWND hwnd;
    UINT_PTR id;
    ULONGLONG elapse;
    ULONGLONG due;
    TIMERPROC proc;
};

// What of the queue counts as input for MsgWaitForMultipleObjects.
constexpr DWORD kPostedInput = QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;

// The update rectangle of a window (client coordinates) and its depth
// below its top-level window, which orders WM_PAINT parents first.
struct Update {
    RECT rect{};
    bool erase = false;
    int depth = 0;
};

// A message sent from another thread, handled by the owner.
struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    // A task of the stand-in to run on the owner's thread instead of the
    // window procedure (RunOnWindowThread).
    std::function<void()> task;
};

// An input message and the key it changes (left and right Shift, Ctrl and
// Alt come as the generic key in wParam).
struct InputMessage {
    MSG msg;
    BYTE key = 0;
};

class QueueObject : public KernelObject {
public:
    HandleKind Kind() const override { return HandleKind::Other; }
    bool IsWaitable() const override { return true; }
    // Messages sent to the thread always wake it (they are answered while
    // it waits); posted ones only when the waiter asks for them.
    bool IsSignaled(DWORD) const override {
        return !sent.empty() || ((wakeMask & kPostedInput) && (!posted.empty() || quit)) ||
               ((wakeMask & QS_INPUT) && !input.empty()) ||
               ((wakeMask & QS_PAINT) && !dirty.empty());
    }
    bool Acquire(DWORD) override { return false; }  // reading the queue takes the messages

    DWORD thread = 0;
    HANDLE handle = nullptr;
    std::deque<MSG> posted;
    std::deque<InputMessage> input;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    std::map<HWND, Update> dirty;  // windows of the thread that need WM_PAINT
    UINT_PTR nextTimerId = 1;
    DWORD wakeMask = QS_ALLINPUT;  // what the owner's current wait asks for
    // The owner waits in GetMessage or MsgWaitForMultipleObjects for its
    // queue (what UiThreadsIdle looks for).
    bool waiting = false;
};

struct WindowClass {
    std::u16string name;
    WNDPROC proc;
    HINSTANCE instance;
    ATOM atom;
    int wndExtra = 0;
    int windows = 0;
    HBRUSH background = nullptr;
};

struct Window {
    HWND hwnd;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc;
    DWORD owner;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    LONG_PTR style = 0;
    LONG_PTR exStyle = 0;
    HINSTANCE instance = nullptr;
    HWND parent = nullptr;       // a child's parent, or HWND_MESSAGE
    HWND ownerWindow = nullptr;  // a top-level window's owner
    int x = 0, y = 0, cx = 0, cy = 0;
    std::vector<HWND> children;  // z-order, top first
    std::vector<BYTE> extra;
    bool hasRegion = false;
    RegionShape region;
    bool desktop = false;
    std::u16string text;
    bool destroying = false;
    bool blockReasonSet = false;
    std::u16string blockReason;
};

struct State {
    std::mutex lock;  // classes, windows, message names
    std::map<std::u16string, std::shared_ptr<WindowClass>> classes;  // key: upper-case name
    ATOM nextAtom = 0xC000;
    std::map<HWND, std::shared_ptr<Window>> windows;
    UINT_PTR nextWindow = 0x10000;
    std::map<std::u16string, UINT> messageNames;
    UINT nextMessage = 0xC000;
    std::vector<HWND> topLevel;  // z-order, top first (not message-only windows)
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    HWND desktop = nullptr;
    HCURSOR cursorShape = nullptr;
    // Under the dispatcher lock: the cursor and the keys as injected, and
    // the keys as of the last input message taken.
    POINT cursor{};
    BYTE asyncKeys[256] = {};
    BYTE keys[256] = {};
    // Queues by thread id, under the dispatcher lock.
    std::map<DWORD, std::shared_ptr<QueueObject>> queues;
};

State& S();
std::u16string Upper(std::u16string s);
// The calling thread's queue, made on first use.
QueueObject& MyQueue();

// --- Tree and z-order, under S().lock ----------------------------------------

Window* FindLocked(HWND hwnd);
bool IsChildWindow(const Window& w);
HWND RootLocked(HWND hwnd);
// True when `hwnd` is `ancestor` or lies inside it.
bool WithinLocked(HWND hwnd, HWND ancestor);
void InsertTopLevelLocked(HWND hwnd, bool topmost);
// The sibling list a window sits in (null for message-only windows).
std::vector<HWND>* SiblingsLocked(const Window& w);
void UnlinkLocked(const Window& w);
void ReorderLocked(Window& w, HWND after);
// The screen position of the window's top-left corner.
POINT OriginLocked(const Window& w);
bool VisibleLocked(HWND hwnd);
bool EnabledLocked(HWND hwnd);
// Whether a point in the window's own coordinates lies in it.
bool HitsLocked(const Window& w, int x, int y);
HWND DescendLocked(const Window& w, POINT screen);
HWND HitTestLocked(POINT screen);

// --- Windows by handle ---------------------------------------------------------

std::shared_ptr<Window> LookupWindow(HWND hwnd);
// Whether the calling thread owns `w`; otherwise false with
// ERROR_INVALID_WINDOW_HANDLE (no window) or ERROR_ACCESS_DENIED.
bool Owned(const Window* w);
// The window `hwnd` when the calling thread owns it; otherwise null with
// the last error of Owned.
std::shared_ptr<Window> OwnWindow(HWND hwnd);
// The same with the state's lock held.
Window* OwnLocked(HWND hwnd);
LRESULT CallProc(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallHwnd(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// A class given by name or by atom (MAKEINTATOM); under S().lock.
std::shared_ptr<WindowClass> FindClass(const std::u16string* name, ATOM atom);

// --- Queues, input, focus, moves and painting -----------------------------------

// The cursor position of the last message the thread took.
extern thread_local POINT t_messagePos;
// Kills the timers of `hwnd` on the queue of `thread`; under the dispatcher
// lock.
void KillWindowTimers(DWORD thread, HWND hwnd);
bool IsKeyMessage(UINT m);
bool IsButtonDown(UINT m);
// The keys an input message changes, in the thread's key state; under the
// dispatcher lock.
void TakeKeyState(const InputMessage& in);
// Posts the WM_CHAR (WM_SYSCHAR) of a key press ahead of the thread's
// other posted messages.
bool TranslateKey(const MSG& m);
// Activates the top-level window of a button press.
void ActivateOnClick(const MSG& m);
// A key press goes to the window that has the focus when the thread takes
// it from its queue, as the click queued before it may have moved the focus;
// a key whose thread has no focus window keeps the window it was queued for.
void AimKeyAtFocus(MSG& m);
// Moves focus, capture and activation out of a window that is hidden,
// disabled or destroyed.
void LoseWindow(HWND hwnd);
// The move loop of SC_MOVE: the window follows the mouse until the left
// button is released.
void MoveWithMouse(HWND hwnd);
// All of a window and its children, as when it appears or changes size.
void InvalidateTree(HWND hwnd);
// The part of a child's parent that the child covers (its rectangle in
// the parent), as when the child moves away or hides.
void InvalidateUnder(HWND parent, const RECT& inParent);

}  // namespace winsys::wnd
