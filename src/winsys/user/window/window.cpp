// Window classes, windows and the message queue of every thread.
//
// A thread's queue is a waitable object in the handle table, signalled while
// it holds a message, so MsgWaitForMultipleObjects is a plain wait that has
// the queue as its last handle. Queues are guarded by the dispatcher lock;
// classes and windows by their own lock. Window procedures are never called
// under either.
#include "winsys/window.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/ansi.h"
#include "internal/clock.h"
#include "internal/fault.h"
#include "internal/handles.h"
#include "internal/hooks.h"
#include "internal/input.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "internal/paint.h"
#include "internal/region.h"
#include "internal/system_classes.h"
#include "internal/window_tasks.h"
#include "winsys/gdi.h"
#include "winsys/sync.h"
#include "winsys/testing_ui.h"

namespace winsys {
namespace {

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

State& S() {
    static State* state = new State;
    return *state;
}

std::u16string Upper(std::u16string s) {
    for (auto& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return s;
}

// Drops the thread's queue (and its handle) when the thread ends.
struct QueueHolder {
    std::shared_ptr<QueueObject> queue;
    ~QueueHolder() {
        if (!queue) return;
        {
            std::lock_guard<std::mutex> guard(DispatcherLock());
            S().queues.erase(queue->thread);
            queue->quit = true;
            // Senders waiting on this thread get 0.
            for (auto& m : queue->sent) m->done = true;
            queue->sent.clear();
            NotifyDispatcher();
        }
        RemoveHandle(queue->handle, nullptr);
    }
};

QueueObject& MyQueue() {
    static thread_local QueueHolder holder;
    if (!holder.queue) {
        auto q = std::make_shared<QueueObject>();
        q->thread = GetCurrentThreadId();
        q->handle = InsertHandle(q);
        std::lock_guard<std::mutex> guard(DispatcherLock());
        S().queues[q->thread] = q;
        holder.queue = q;
    }
    return *holder.queue;
}

// --- Tree and z-order, under S().lock ----------------------------------------

Window* FindLocked(HWND hwnd) {
    auto it = S().windows.find(hwnd);
    return it == S().windows.end() ? nullptr : it->second.get();
}

bool IsChildWindow(const Window& w) {
    return w.parent && w.parent != HWND_MESSAGE;
}

HWND RootLocked(HWND hwnd) {
    Window* w = FindLocked(hwnd);
    while (w && IsChildWindow(*w)) {
        Window* up = FindLocked(w->parent);
        if (!up) break;
        w = up;
    }
    return w ? w->hwnd : nullptr;
}

// True when `hwnd` is `ancestor` or lies inside it.
bool WithinLocked(HWND hwnd, HWND ancestor) {
    for (Window* w = FindLocked(hwnd); w; w = IsChildWindow(*w) ? FindLocked(w->parent) : nullptr)
        if (w->hwnd == ancestor) return true;
    return false;
}

void InsertTopLevelLocked(HWND hwnd, bool topmost) {
    auto& list = S().topLevel;
    auto at = list.begin();
    if (!topmost)
        while (at != list.end() && (FindLocked(*at)->exStyle & WS_EX_TOPMOST)) ++at;
    list.insert(at, hwnd);
}

// The sibling list a window sits in (null for message-only windows).
std::vector<HWND>* SiblingsLocked(const Window& w) {
    if (IsChildWindow(w)) {
        Window* parent = FindLocked(w.parent);
        return parent ? &parent->children : nullptr;
    }
    if (w.parent == HWND_MESSAGE || w.desktop) return nullptr;
    return &S().topLevel;
}

void UnlinkLocked(const Window& w) {
    if (auto* list = SiblingsLocked(w))
        list->erase(std::remove(list->begin(), list->end(), w.hwnd), list->end());
}

void ReorderLocked(Window& w, HWND after) {
    auto* list = SiblingsLocked(w);
    if (!list) return;
    list->erase(std::remove(list->begin(), list->end(), w.hwnd), list->end());
    if (!IsChildWindow(w)) {
        if (after == HWND_TOPMOST) w.exStyle |= WS_EX_TOPMOST;
        if (after == HWND_NOTOPMOST) w.exStyle &= ~static_cast<LONG_PTR>(WS_EX_TOPMOST);
        if (after == HWND_TOPMOST || after == HWND_NOTOPMOST || after == HWND_TOP) {
            InsertTopLevelLocked(w.hwnd, (w.exStyle & WS_EX_TOPMOST) != 0);
            return;
        }
    }
    if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
        list->insert(list->begin(), w.hwnd);
    } else if (after == HWND_BOTTOM) {
        list->push_back(w.hwnd);
    } else {
        auto it = std::find(list->begin(), list->end(), after);
        list->insert(it == list->end() ? list->end() : it + 1, w.hwnd);
    }
}

// The screen position of the window's top-left corner.
POINT OriginLocked(const Window& w) {
    POINT p{w.x, w.y};
    for (Window* up = IsChildWindow(w) ? FindLocked(w.parent) : nullptr; up;
         up = IsChildWindow(*up) ? FindLocked(up->parent) : nullptr) {
        p.x += up->x;
        p.y += up->y;
    }
    return p;
}

bool VisibleLocked(HWND hwnd) {
    for (Window* w = FindLocked(hwnd); w; w = IsChildWindow(*w) ? FindLocked(w->parent) : nullptr)
        if (!(w->style & WS_VISIBLE)) return false;
    return FindLocked(hwnd) != nullptr;
}

bool EnabledLocked(HWND hwnd) {
    for (Window* w = FindLocked(hwnd); w; w = IsChildWindow(*w) ? FindLocked(w->parent) : nullptr)
        if (w->style & WS_DISABLED) return false;
    return FindLocked(hwnd) != nullptr;
}

// Whether a point in the window's own coordinates lies in it.
bool HitsLocked(const Window& w, int x, int y) {
    if (x < 0 || y < 0 || x >= w.cx || y >= w.cy) return false;
    return !w.hasRegion || w.region.Contains(x, y);
}

HWND DescendLocked(const Window& w, POINT screen) {
    for (HWND h : w.children) {
        Window* c = FindLocked(h);
        if (!c || !(c->style & WS_VISIBLE)) continue;
        const POINT o = OriginLocked(*c);
        if (!HitsLocked(*c, screen.x - o.x, screen.y - o.y)) continue;
        if (c->style & WS_DISABLED) return w.hwnd;
        return DescendLocked(*c, screen);
    }
    return w.hwnd;
}

HWND HitTestLocked(POINT screen) {
    constexpr LONG_PTR kClickThrough = WS_EX_LAYERED | WS_EX_TRANSPARENT;
    for (HWND h : S().topLevel) {
        Window* w = FindLocked(h);
        if (!w || !(w->style & WS_VISIBLE)) continue;
        // A layered window with WS_EX_TRANSPARENT takes no mouse input: the
        // point belongs to what lies below it.
        if ((w->exStyle & kClickThrough) == kClickThrough) continue;
        if (!HitsLocked(*w, screen.x - w->x, screen.y - w->y)) continue;
        return DescendLocked(*w, screen);
    }
    return nullptr;
}

void ActivateOnClick(const MSG& m);
// The cursor position of the last message the thread took.
thread_local POINT t_messagePos{};
void MoveWithMouse(HWND hwnd);
void LoseWindow(HWND hwnd);
void InvalidateTree(HWND hwnd);
void InvalidateUnder(HWND parent, const RECT& inParent);
bool TranslateKey(const MSG& m);

// The long value at `index` of the window's extra bytes, replaced by
// `value` when given; 0 with ERROR_INVALID_INDEX past them.
LONG_PTR ExtraLocked(Window& w, int index, const LONG_PTR* value) {
    LONG_PTR old = 0;
    if (static_cast<size_t>(index) + sizeof old > w.extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    std::memcpy(&old, w.extra.data() + index, sizeof old);
    if (value) std::memcpy(w.extra.data() + index, value, sizeof *value);
    return old;
}

std::shared_ptr<Window> LookupWindow(HWND hwnd) {
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().windows.find(hwnd);
    return it == S().windows.end() ? nullptr : it->second;
}

// Whether the calling thread owns `w`; otherwise false with
// ERROR_INVALID_WINDOW_HANDLE (no window) or ERROR_ACCESS_DENIED.
bool Owned(const Window* w) {
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (w->owner != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// The window `hwnd` when the calling thread owns it; otherwise null with
// the last error of Owned.
std::shared_ptr<Window> OwnWindow(HWND hwnd) {
    auto w = LookupWindow(hwnd);
    return Owned(w.get()) ? w : nullptr;
}

// The same with the state's lock held.
Window* OwnLocked(HWND hwnd) {
    Window* w = FindLocked(hwnd);
    return Owned(w) ? w : nullptr;
}

LRESULT CallProc(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        proc = w->proc;
    }
    return proc ? proc(w->hwnd, message, wParam, lParam) : 0;
}

LRESULT CallHwnd(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = LookupWindow(hwnd);
    return w ? CallProc(w, message, wParam, lParam) : 0;
}

// Handles every message sent to this thread; called without locks, returns
// with `lock` held again.
void HandleSent(std::unique_lock<std::mutex>& lock, QueueObject& q) {
    while (!q.sent.empty()) {
        auto m = q.sent.front();
        q.sent.pop_front();
        lock.unlock();
        LRESULT result = 0;
        if (m->task)
            m->task();
        else
            result = CallHwnd(m->hwnd, m->message, m->wParam, m->lParam);
        lock.lock();
        m->result = result;
        m->done = true;
        NotifyDispatcher();
    }
}

bool Matches(const MSG& m, HWND hwnd, UINT low, UINT high) {
    if (hwnd && m.hwnd != hwnd) return false;
    if (low == 0 && high == 0) return true;
    return m.message >= low && m.message <= high;
}

bool InRange(UINT message, UINT low, UINT high) {
    return (low == 0 && high == 0) || (message >= low && message <= high);
}

// The timers that a GetMessage with this filter may take; `hwnd` null
// lets every timer of the thread through.
bool TimerMatches(const Timer& t, HWND hwnd, UINT low, UINT high) {
    return (!hwnd || t.hwnd == hwnd) && InRange(WM_TIMER, low, high);
}

// The earliest due time of a timer that the filter lets through, or
// ULLONG_MAX; under the dispatcher lock.
ULONGLONG NextTimerDue(const QueueObject& q, HWND hwnd, UINT low, UINT high) {
    ULONGLONG due = ULLONG_MAX;
    for (const Timer& t : q.timers)
        if (TimerMatches(t, hwnd, low, high)) due = std::min(due, t.due);
    return due;
}

// Which kinds of queued message a retrieval looks at.
struct Kinds {
    bool posted = true;
    bool input = true;
    bool timers = true;
    bool paint = true;
};

bool IsKeyMessage(UINT m) {
    return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP;
}

bool IsButtonDown(UINT m) {
    return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN;
}

// The keys an input message changes, in the thread's key state; under the
// dispatcher lock.
void TakeKeyState(const InputMessage& in) {
    BYTE* keys = S().keys;
    auto press = [keys](BYTE key, bool down) {
        if (!key) return;
        if (down && !(keys[key] & 0x80)) keys[key] ^= 0x01;
        keys[key] = static_cast<BYTE>((keys[key] & 0x01) | (down ? 0x80 : 0));
    };
    const UINT m = in.msg.message;
    if (IsKeyMessage(m)) {
        const bool down = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
        press(in.key, down);
        if (in.key != static_cast<BYTE>(in.msg.wParam))
            press(static_cast<BYTE>(in.msg.wParam), down);
    } else if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP) {
        press(VK_LBUTTON, m == WM_LBUTTONDOWN);
    } else if (m == WM_RBUTTONDOWN || m == WM_RBUTTONUP) {
        press(VK_RBUTTON, m == WM_RBUTTONDOWN);
    } else if (m == WM_MBUTTONDOWN || m == WM_MBUTTONUP) {
        press(VK_MBUTTON, m == WM_MBUTTONDOWN);
    }
}

// Takes (or looks at) the first posted message that matches, else WM_QUIT,
// else the WM_TIMER of a due timer (taking it restarts the period); under
// the dispatcher lock.
bool TakePosted(QueueObject& q, MSG* out, HWND hwnd, UINT low, UINT high, bool remove,
                Kinds kinds = Kinds(), bool* fromInput = nullptr) {
    if (kinds.posted) {
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (!Matches(*it, hwnd, low, high)) continue;
            *out = *it;
            if (remove) q.posted.erase(it);
            return true;
        }
        if (q.quit && InRange(WM_QUIT, low, high)) {
            *out = MSG{};
            out->message = WM_QUIT;
            out->wParam = static_cast<WPARAM>(q.quitCode);
            if (remove) q.quit = false;
            return true;
        }
    }
    if (kinds.input) {
        for (auto it = q.input.begin(); it != q.input.end(); ++it) {
            if (!Matches(it->msg, hwnd, low, high)) continue;
            *out = it->msg;
            if (remove) {
                TakeKeyState(*it);
                q.input.erase(it);
            }
            if (fromInput) *fromInput = true;
            return true;
        }
    }
    if (kinds.paint && InRange(WM_PAINT, low, high)) {
        // WM_PAINT stays until the window is validated; parents first.
        const std::pair<const HWND, Update>* first = nullptr;
        for (const auto& entry : q.dirty) {
            if (hwnd && entry.first != hwnd) continue;
            if (!first || entry.second.depth < first->second.depth) first = &entry;
        }
        if (first) {
            *out = MSG{};
            out->hwnd = first->first;
            out->message = WM_PAINT;
            out->time = static_cast<DWORD>(TickCountMs());
            out->pt = S().cursor;
            return true;
        }
    }
    if (kinds.timers && !q.timers.empty()) {
        const ULONGLONG now = TickCountMs();
        Timer* first = nullptr;
        for (Timer& t : q.timers)
            if (TimerMatches(t, hwnd, low, high) && t.due <= now && (!first || t.due < first->due))
                first = &t;
        if (first) {
            *out = MSG{};
            out->hwnd = first->hwnd;
            out->message = WM_TIMER;
            out->wParam = first->id;
            out->lParam = reinterpret_cast<LPARAM>(first->proc);
            out->time = static_cast<DWORD>(now);
            if (remove) first->due = now + first->elapse;
            return true;
        }
    }
    return false;
}

// Kills the timers of `hwnd` on the queue of `thread`.
void KillWindowTimers(DWORD thread, HWND hwnd) {
    auto it = S().queues.find(thread);
    if (it == S().queues.end()) return;
    auto& timers = it->second->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [hwnd](const Timer& t) { return t.hwnd == hwnd; }),
                 timers.end());
}

bool Post(DWORD thread, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    auto it = S().queues.find(thread);
    if (it == S().queues.end()) {
        SetLastError(hwnd ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID);
        return false;
    }
    MSG m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = static_cast<DWORD>(TickCountMs());
    m.pt = S().cursor;
    it->second->posted.push_back(m);
    NotifyDispatcher();
    return true;
}

ATOM Register(UINT size, WNDPROC proc, HINSTANCE instance, std::u16string name, int wndExtra,
              HBRUSH background) {
    if ((size != sizeof(WNDCLASSEXW) && size != 48) || !proc || name.empty() || wndExtra < 0 ||
        wndExtra > 40000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    std::u16string key = Upper(name);
    if (S().classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    if (S().nextAtom == 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto cls = std::make_shared<WindowClass>();
    cls->name = std::move(name);
    cls->proc = proc;
    cls->instance = instance;
    cls->atom = S().nextAtom++;
    cls->wndExtra = wndExtra;
    cls->background = background;
    S().classes[key] = cls;
    return cls->atom;
}

// A class given by name or by atom (MAKEINTATOM).
std::shared_ptr<WindowClass> FindClass(const std::u16string* name, ATOM atom) {
    if (name) {
        auto it = S().classes.find(Upper(*name));
        return it == S().classes.end() ? nullptr : it->second;
    }
    for (auto& [key, cls] : S().classes)
        if (cls->atom == atom) return cls;
    return nullptr;
}

HWND Create(DWORD exStyle, const std::u16string* className, ATOM atom, DWORD style, HWND parent,
            HMENU menu, HINSTANCE instance, LPVOID param, LPCWSTR title, RECT place) {
    EnsureSystemClasses();
    std::shared_ptr<Window> w;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        auto cls = FindClass(className, atom);
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (parent && parent != HWND_MESSAGE && !S().windows.count(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        w = std::make_shared<Window>();
        w->hwnd = reinterpret_cast<HWND>(S().nextWindow);
        S().nextWindow += 4;
        w->cls = cls;
        w->proc = cls->proc;
        w->owner = GetCurrentThreadId();
        w->style = static_cast<LONG_PTR>(style);
        w->exStyle = static_cast<LONG_PTR>(exStyle);
        w->id = reinterpret_cast<LONG_PTR>(menu);
        w->instance = instance;
        const bool child = (style & WS_CHILD) && parent && parent != HWND_MESSAGE;
        if (child || parent == HWND_MESSAGE)
            w->parent = parent;
        else
            w->ownerWindow = parent ? RootLocked(parent) : nullptr;
        if (!child && place.left == CW_USEDEFAULT) place.left = place.top = 0;
        if (!child && place.right == CW_USEDEFAULT) place.right = 640, place.bottom = 480;
        w->x = place.left;
        w->y = place.top;
        w->cx = std::max<LONG>(0, place.right);
        w->cy = std::max<LONG>(0, place.bottom);
        w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
        if (title && !IS_INTRESOURCE(title)) w->text = title;
        ++cls->windows;
        S().windows[w->hwnd] = w;
        if (child)
            S().windows[parent]->children.push_back(w->hwnd);
        else if (parent != HWND_MESSAGE)
            InsertTopLevelLocked(w->hwnd, (exStyle & WS_EX_TOPMOST) != 0);
    }
    MyQueue();
    CREATESTRUCTW cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = title;
    cs.lpszClass = w->cls->name.c_str();
    cs.dwExStyle = exStyle;
    cs.x = w->x;
    cs.y = w->y;
    cs.cx = w->cx;
    cs.cy = w->cy;
    LPARAM lp = reinterpret_cast<LPARAM>(&cs);
    if (!CallProc(w, WM_NCCREATE, 0, lp) || CallProc(w, WM_CREATE, 0, lp) == -1) {
        DestroyWindow(w->hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (style & WS_VISIBLE) InvalidateTree(w->hwnd);
    if ((style & WS_VISIBLE) && !w->parent) {
        PresentWindows();
        // A window made visible is shown as ShowWindow shows it.
        SendMessageW(w->hwnd, WM_SHOWWINDOW, TRUE, 0);
        SetActiveWindow(w->hwnd);
    }
    return w->hwnd;
}

// Between tests: no message of one test reaches the next.
void ResetQueues() {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    for (auto& [thread, q] : S().queues) {
        q->posted.clear();
        q->input.clear();
        q->quit = false;
        q->timers.clear();
        q->dirty.clear();
    }
}
// The recorder of shutdown-block reasons.
struct BlockRecorder {
    std::mutex lock;
    std::vector<testing::ShutdownBlockCall> calls;
};
BlockRecorder& Blocks() {
    static BlockRecorder* recorder = new BlockRecorder;
    return *recorder;
}

BOOL RecordBlock(testing::ShutdownBlockCall call) {
    call.thread = GetCurrentThreadId();
    if (!call.result) call.error = GetLastError();
    const BOOL result = call.result;
    std::lock_guard<std::mutex> guard(Blocks().lock);
    Blocks().calls.push_back(std::move(call));
    return result;
}

void ResetWindowHooks() {
    ResetQueues();
    std::lock_guard<std::mutex> guard(Blocks().lock);
    Blocks().calls.clear();
}
const bool g_registered = (AddResetHook(&ResetWindowHooks), true);

// The shared handles of the system's own cursors and icons.
struct SystemImage {
    WORD id;
};
const SystemImage kSystemCursors[] = {{32512}, {32513}, {32514}, {32515}, {32516}, {32640},
                                      {32641}, {32642}, {32643}, {32644}, {32645}, {32646},
                                      {32648}, {32649}, {32650}, {32651}};
const SystemImage kSystemIcons[] = {{32512}, {32513}, {32514}, {32515}, {32516}, {32517}, {32518}};

template <size_t N>
HANDLE SystemHandle(const SystemImage (&table)[N], LPCWSTR name) {
    if (!IS_INTRESOURCE(name)) return nullptr;
    const WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    for (const SystemImage& image : table)
        if (image.id == id) return const_cast<SystemImage*>(&image);
    return nullptr;
}

// A cursor or an icon: the system's own (null instance), or a module's
// group resource of that name. The module's resource has nothing to draw
// here, so its handle is the resource's own.
HANDLE LoadImageResource(HINSTANCE instance, LPCWSTR name, bool cursor) {
    if (!instance) {
        HANDLE h = cursor ? SystemHandle(kSystemCursors, name) : SystemHandle(kSystemIcons, name);
        if (!h) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return h;
    }
    HRSRC found = FindResourceExW(instance, cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON, name, 0);
    return reinterpret_cast<HANDLE>(found);
}

}  // namespace
}  // namespace winsys

using namespace winsys;

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* c) {
    WINSYS_FAIL_POINT("RegisterClassExW", 0);
    if (!c || !c->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Register(c->cbSize, c->lpfnWndProc, c->hInstance, c->lpszClassName, c->cbWndExtra,
                    c->hbrBackground);
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* c) {
    WINSYS_FAIL_POINT("RegisterClassExA", 0);
    if (!c || !c->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT size = c->cbSize == sizeof(WNDCLASSEXA) ? sizeof(WNDCLASSEXW) : c->cbSize;
    return Register(size, c->lpfnWndProc, c->hInstance, AnsiToWide(c->lpszClassName), c->cbWndExtra,
                    c->hbrBackground);
}

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
    if (!lpClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    bool byAtom = (reinterpret_cast<ULONG_PTR>(lpClassName) >> 16) == 0;
    std::u16string name = byAtom ? std::u16string() : std::u16string(lpClassName);
    auto cls = FindClass(byAtom ? nullptr : &name,
                         static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpClassName)));
    if (!cls) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (cls->windows != 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    S().classes.erase(Upper(cls->name));
    return TRUE;
}

BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
    if (lpClassName && (reinterpret_cast<ULONG_PTR>(lpClassName) >> 16) == 0)
        return UnregisterClassW(reinterpret_cast<LPCWSTR>(lpClassName), hInstance);
    if (!lpClassName) return UnregisterClassW(nullptr, hInstance);
    std::u16string wide = AnsiToWide(lpClassName);
    return UnregisterClassW(wide.c_str(), hInstance);
}

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                            DWORD dwStyle, int X, int Y, int nWidth, int nHeight, HWND hWndParent,
                            HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
    WINSYS_FAIL_POINT("CreateWindowExW", nullptr);
    if (!lpClassName) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if ((reinterpret_cast<ULONG_PTR>(lpClassName) >> 16) == 0)
        return Create(dwExStyle, nullptr,
                      static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpClassName)), dwStyle,
                      hWndParent, hMenu, hInstance, lpParam, lpWindowName,
                      RECT{X, Y, nWidth, nHeight});
    std::u16string name = lpClassName;
    return Create(dwExStyle, &name, 0, dwStyle, hWndParent, hMenu, hInstance, lpParam, lpWindowName,
                  RECT{X, Y, nWidth, nHeight});
}

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam) {
    WINSYS_FAIL_POINT("CreateWindowExA", nullptr);
    std::u16string title = lpWindowName ? AnsiToWide(lpWindowName) : std::u16string();
    LPCWSTR t = lpWindowName ? title.c_str() : nullptr;
    if (lpClassName && (reinterpret_cast<ULONG_PTR>(lpClassName) >> 16) == 0)
        return CreateWindowExW(dwExStyle, reinterpret_cast<LPCWSTR>(lpClassName), t, dwStyle, X, Y,
                               nWidth, nHeight, hWndParent, hMenu, hInstance, lpParam);
    std::u16string cls = lpClassName ? AnsiToWide(lpClassName) : std::u16string();
    return CreateWindowExW(dwExStyle, lpClassName ? cls.c_str() : nullptr, t, dwStyle, X, Y, nWidth,
                           nHeight, hWndParent, hMenu, hInstance, lpParam);
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    auto w = OwnWindow(hWnd);
    if (!w) return FALSE;
    std::vector<HWND> owned, children;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (w->destroying) return TRUE;
        w->destroying = true;
        for (const auto& [h, other] : S().windows)
            if (other->ownerWindow == hWnd && other->owner == w->owner) owned.push_back(h);
    }
    // Owned windows go first, then the window's children after its
    // WM_DESTROY; focus, capture and activation leave them.
    for (HWND h : owned) DestroyWindow(h);
    LoseWindow(hWnd);
    CallProc(w, WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> guard(S().lock);
        children = w->children;
    }
    for (HWND h : children) DestroyWindow(h);
    CallProc(w, WM_NCDESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> guard(S().lock);
        UnlinkLocked(*w);
        S().windows.erase(hWnd);
        --w->cls->windows;
        if (S().focus == hWnd) S().focus = nullptr;
        if (S().active == hWnd) S().active = nullptr;
        if (S().capture == hWnd) S().capture = nullptr;
    }
    if (!w->parent) ForgetWindowSurface(hWnd);
    auto& q = MyQueue();
    std::lock_guard<std::mutex> guard(DispatcherLock());
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                  [hWnd](const MSG& m) { return m.hwnd == hWnd; }),
                   q.posted.end());
    q.input.erase(std::remove_if(q.input.begin(), q.input.end(),
                                 [hWnd](const InputMessage& m) { return m.msg.hwnd == hWnd; }),
                  q.input.end());
    KillWindowTimers(q.thread, hWnd);
    q.dirty.erase(hWnd);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    return LookupWindow(hWnd) ? TRUE : FALSE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
    return w->owner;
}

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            if (hWnd) DestroyWindow(hWnd);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_PAINT: {
            // Painting nothing validates the window.
            PAINTSTRUCT ps;
            if (BeginPaint(hWnd, &ps)) EndPaint(hWnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: {
            WindowPlacement place;
            if (!PlaceWindow(hWnd, &place) || !place.background || !wParam) return 0;
            const RECT all{0, 0, place.cx, place.cy};
            FillRect(reinterpret_cast<HDC>(wParam), &all, place.background);
            return 1;
        }
        case WM_MOUSEACTIVATE:
            return 1;  // MA_ACTIVATE
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE) {
                HWND focus = GetFocus();
                if (!focus || !(focus == hWnd || IsChild(hWnd, focus))) SetFocus(hWnd);
            }
            return 0;
        case WM_WINDOWPOSCHANGED: {
            const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
            if (!pos) return 0;
            if (!(pos->flags & SWP_NOMOVE))
                SendMessageW(hWnd, WM_MOVE, 0, MAKELPARAM(pos->x, pos->y));
            if (!(pos->flags & SWP_NOSIZE))
                SendMessageW(hWnd, WM_SIZE, 0, MAKELPARAM(pos->cx, pos->cy));
            return 0;
        }
        case WM_SYSKEYDOWN:
            if (wParam == VK_F4 && (static_cast<ULONG_PTR>(lParam) & (1u << 29)))
                SendMessageW(GetAncestor(hWnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        case WM_SYSCOMMAND:
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    SendMessageW(hWnd, WM_CLOSE, 0, 0);
                    break;
                case SC_MOVE:
                    MoveWithMouse(hWnd);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_SETTEXT: {
            auto w = LookupWindow(hWnd);
            if (!w) return FALSE;
            auto text = reinterpret_cast<LPCWSTR>(lParam);
            std::lock_guard<std::mutex> guard(S().lock);
            w->text = text ? std::u16string(text) : std::u16string();
            return TRUE;
        }
        case WM_GETTEXTLENGTH:
        case WM_GETTEXT: {
            auto w = LookupWindow(hWnd);
            if (!w) return 0;
            std::u16string text;
            {
                std::lock_guard<std::mutex> guard(S().lock);
                text = w->text;
            }
            return AnswerTextMessage(text, Msg, wParam, lParam);
        }
        default:
            return 0;
    }
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hWnd, Msg, wParam, lParam);
}

LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                               LPARAM lParam) {
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    if (nIndex >= 0) return ExtraLocked(*w, nIndex, nullptr);
    switch (nIndex) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_ID:
            return w->id;
        case GWL_STYLE:
            return w->style;
        case GWL_EXSTYLE:
            return w->exStyle;
        case GWLP_USERDATA:
            return w->userData;
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    if (nIndex >= 0) {
        const LONG_PTR old = ExtraLocked(*w, nIndex, &dwNewLong);
        if (GetLastError() != ERROR_INVALID_INDEX) SetLastError(0);
        return old;
    }
    LONG_PTR* slot = nullptr;
    switch (nIndex) {
        case GWLP_WNDPROC: {
            LONG_PTR old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(dwNewLong);
            SetLastError(0);
            return old;
        }
        case GWLP_ID:
            slot = &w->id;
            break;
        case GWL_STYLE:
            slot = &w->style;
            break;
        case GWL_EXSTYLE:
            slot = &w->exStyle;
            break;
        case GWLP_USERDATA:
            slot = &w->userData;
            break;
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
    LONG_PTR old = *slot;
    *slot = dwNewLong;
    SetLastError(0);
    return old;
}

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    if (!LookupWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

int WINAPI GetWindowTextLengthW(HWND hWnd) {
    if (!LookupWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    if (!LookupWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lpString || nMaxCount <= 0) return 0;
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                         reinterpret_cast<LPARAM>(lpString)));
}

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    WINSYS_FAIL_POINT("PostMessageW", FALSE);
    if (!hWnd) return PostThreadMessageW(GetCurrentThreadId(), Msg, wParam, lParam);
    DWORD owner;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        Window* w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        owner = w->owner;
    }
    return Post(owner, hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(hWnd, Msg, wParam, lParam);
}

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (w->owner == GetCurrentThreadId()) return CallProc(w, Msg, wParam, lParam);
    auto m = std::make_shared<SentMessage>(SentMessage{hWnd, Msg, wParam, lParam, 0, false, {}});
    QueueObject& mine = MyQueue();
    std::unique_lock<std::mutex> lock(DispatcherLock());
    auto it = S().queues.find(w->owner);
    if (it == S().queues.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    it->second->sent.push_back(m);
    NotifyDispatcher();
    // While waiting, this thread answers what others send to it, so two
    // threads that send to each other do not lock up.
    while (!m->done) {
        HandleSent(lock, mine);
        if (m->done) break;
        DispatcherCondition().wait(lock);
    }
    return m->result;
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(hWnd, Msg, wParam, lParam);
}

BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    WINSYS_FAIL_POINT("PostThreadMessageW", FALSE);
    return Post(idThread, nullptr, Msg, wParam, lParam) ? TRUE : FALSE;
}

BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return PostThreadMessageW(idThread, Msg, wParam, lParam);
}

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    WINSYS_FAIL_POINT("GetMessageW", -1);
    if (!lpMsg || (hWnd && !LookupWindow(hWnd))) {
        SetLastError(lpMsg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return -1;
    }
    QueueObject& q = MyQueue();
    std::unique_lock<std::mutex> lock(DispatcherLock());
    for (;;) {
        HandleSent(lock, q);
        bool input = false;
        if (TakePosted(q, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, Kinds(), &input)) {
            lock.unlock();
            t_messagePos = lpMsg->pt;
            if (input) ActivateOnClick(*lpMsg);
            return lpMsg->message == WM_QUIT ? 0 : 1;
        }
        q.waiting = true;
        WaitDispatcherUntil(lock, NextTimerDue(q, hWnd, wMsgFilterMin, wMsgFilterMax));
        q.waiting = false;
    }
}

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    return GetMessageW(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax);
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Without PM_QS_ flags every kind is looked at; sent messages are
    // always handled.
    const UINT only = wRemoveMsg >> 16;
    Kinds kinds;
    if (only) {
        kinds.posted = (only & kPostedInput) != 0;
        kinds.input = (only & QS_INPUT) != 0;
        kinds.timers = (only & QS_TIMER) != 0;
        kinds.paint = (only & QS_PAINT) != 0;
    }
    QueueObject& q = MyQueue();
    std::unique_lock<std::mutex> lock(DispatcherLock());
    HandleSent(lock, q);
    bool input = false;
    const bool remove = (wRemoveMsg & PM_REMOVE) != 0;
    if (!TakePosted(q, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, remove, kinds, &input))
        return FALSE;
    lock.unlock();
    if (remove) t_messagePos = lpMsg->pt;
    if (input && remove) ActivateOnClick(*lpMsg);
    return TRUE;
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg) {
    return PeekMessageW(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg);
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
    if (!lpMsg || !IsKeyMessage(lpMsg->message)) return FALSE;
    TranslateKey(*lpMsg);
    return TRUE;
}

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
    if (lpMsg && lpMsg->message == WM_TIMER && lpMsg->lParam) {
        // A timer with a callback: the callback runs instead of the
        // procedure, but only when it is the callback of one of the
        // thread's timers (a posted WM_TIMER cannot name any function).
        TIMERPROC proc = nullptr;
        {
            QueueObject& q = MyQueue();
            std::lock_guard<std::mutex> guard(DispatcherLock());
            for (const Timer& t : q.timers)
                if (t.hwnd == lpMsg->hwnd && t.id == lpMsg->wParam &&
                    reinterpret_cast<LPARAM>(t.proc) == lpMsg->lParam)
                    proc = t.proc;
        }
        if (proc) {
            proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, static_cast<DWORD>(TickCountMs()));
            return 0;
        }
    }
    if (!lpMsg || !lpMsg->hwnd) return 0;
    // One look under the lock finds the window, checks its owner and takes
    // its procedure.
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        Window* w = OwnLocked(lpMsg->hwnd);
        if (!w) return 0;
        proc = w->proc;
    }
    return proc ? proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam) : 0;
}

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
    return DispatchMessageW(lpMsg);
}

void WINAPI PostQuitMessage(int nExitCode) {
    QueueObject& q = MyQueue();
    std::lock_guard<std::mutex> guard(DispatcherLock());
    q.quit = true;
    q.quitCode = nExitCode;
    NotifyDispatcher();
}

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds,
                                         DWORD dwWakeMask, DWORD dwFlags) {
    if (nCount >= MAXIMUM_WAIT_OBJECTS || (nCount && !pHandles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    QueueObject& q = MyQueue();
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    std::copy(pHandles, pHandles + nCount, handles);
    handles[nCount] = q.handle;
    ULONGLONG deadline = dwMilliseconds == INFINITE ? ULLONG_MAX : TickCountMs() + dwMilliseconds;
    const bool wantPosted = (dwWakeMask & kPostedInput) != 0;
    const bool wantTimers = (dwWakeMask & QS_TIMER) != 0;
    for (;;) {
        ULONGLONG wakeAt = deadline;
        {
            // Sent messages are handled here, without counting as input
            // the caller asked for.
            std::unique_lock<std::mutex> lock(DispatcherLock());
            if (!q.sent.empty()) HandleSent(lock, q);
            if (wantPosted && (!q.posted.empty() || q.quit)) return WAIT_OBJECT_0 + nCount;
            if ((dwWakeMask & QS_INPUT) && !q.input.empty()) return WAIT_OBJECT_0 + nCount;
            if ((dwWakeMask & QS_PAINT) && !q.dirty.empty()) return WAIT_OBJECT_0 + nCount;
            if (wantTimers) {
                const ULONGLONG due = NextTimerDue(q, nullptr, 0, 0);
                if (due <= TickCountMs()) return WAIT_OBJECT_0 + nCount;
                wakeAt = std::min(wakeAt, due);
            }
            if (dwWakeMask == 0) {
                // Nothing of the queue counts: wait on the handles only.
                lock.unlock();
                if (nCount == 0) {
                    Sleep(dwMilliseconds);
                    return WAIT_TIMEOUT;
                }
                return WaitForMultipleObjects(nCount, handles, (dwFlags & MWMO_WAITALL) != 0,
                                              dwMilliseconds);
            }
            // The queue's handle then signals for sent messages, and for
            // posted ones only when they were asked for.
            q.wakeMask = dwWakeMask;
            q.waiting = true;
        }
        DWORD left = INFINITE;
        if (wakeAt != ULLONG_MAX) {
            ULONGLONG now = TickCountMs();
            left = now >= wakeAt ? 0 : static_cast<DWORD>(wakeAt - now);
        }
        DWORD r = WaitForMultipleObjects(nCount + 1, handles, FALSE, left);
        {
            std::lock_guard<std::mutex> guard(DispatcherLock());
            q.wakeMask = QS_ALLINPUT;
            q.waiting = false;
        }
        if (r == WAIT_TIMEOUT) {
            if (TickCountMs() >= deadline) return WAIT_TIMEOUT;
            continue;  // a timer came due: the loop reports it
        }
        if (r != WAIT_OBJECT_0 + nCount) return r;
        // The queue: sent messages are handled, posted ones reported, above.
    }
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                       DWORD dwMilliseconds, DWORD dwWakeMask) {
    return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask,
                                       fWaitAll ? MWMO_WAITALL : 0);
}

UINT WINAPI RegisterWindowMessageW(LPCWSTR lpString) {
    if (!lpString || !*lpString) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    std::u16string key = Upper(lpString);
    auto it = S().messageNames.find(key);
    if (it != S().messageNames.end()) return it->second;
    if (S().nextMessage > 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    UINT id = S().nextMessage++;
    S().messageNames[key] = id;
    return id;
}

UINT WINAPI RegisterWindowMessageA(LPCSTR lpString) {
    if (!lpString) return RegisterWindowMessageW(nullptr);
    std::u16string wide = AnsiToWide(lpString);
    return RegisterWindowMessageW(wide.c_str());
}

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    WINSYS_FAIL_POINT("SetTimer", 0);
    if (hWnd && !OwnWindow(hWnd)) return 0;
    const ULONGLONG elapse = std::clamp<ULONGLONG>(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    QueueObject& q = MyQueue();
    std::lock_guard<std::mutex> guard(DispatcherLock());
    const ULONGLONG due = TickCountMs() + elapse;
    for (Timer& t : q.timers) {
        if (t.hwnd == hWnd && t.id == nIDEvent && (hWnd || nIDEvent != 0)) {
            t.elapse = elapse;
            t.due = due;
            t.proc = lpTimerFunc;
            NotifyDispatcher();
            return hWnd ? 1 : t.id;
        }
    }
    UINT_PTR id = nIDEvent;
    if (!hWnd) {
        // A new thread timer: an id no timer of the thread has.
        auto taken = [&q](UINT_PTR candidate) {
            for (const Timer& t : q.timers)
                if (!t.hwnd && t.id == candidate) return true;
            return false;
        };
        do {
            id = q.nextTimerId++;
            if (q.nextTimerId == 0) q.nextTimerId = 1;
        } while (taken(id));
    }
    q.timers.push_back(Timer{hWnd, id, elapse, due, lpTimerFunc});
    NotifyDispatcher();
    return hWnd ? 1 : id;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    QueueObject& q = MyQueue();
    std::lock_guard<std::mutex> guard(DispatcherLock());
    for (auto it = q.timers.begin(); it != q.timers.end(); ++it) {
        if (it->hwnd == hWnd && it->id == uIDEvent) {
            q.timers.erase(it);
            // A WM_TIMER of it already queued is not taken back: timers
            // make their message only when it is retrieved.
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
    return reinterpret_cast<HCURSOR>(LoadImageResource(hInstance, lpCursorName, true));
}

HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
    return reinterpret_cast<HICON>(LoadImageResource(hInstance, lpIconName, false));
}

HANDLE WINAPI LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int, int, UINT) {
    switch (type) {
        case IMAGE_ICON:
            return LoadImageResource(hInst, name, false);
        case IMAGE_CURSOR:
            return LoadImageResource(hInst, name, true);
        case IMAGE_BITMAP:
            if (!hInst) {
                SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
                return nullptr;
            }
            return reinterpret_cast<HANDLE>(FindResourceExW(hInst, RT_BITMAP, name, 0));
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

BOOL WINAPI DestroyIcon(HICON) {
    return TRUE;
}

BOOL WINAPI DestroyCursor(HCURSOR) {
    return TRUE;
}

BOOL WINAPI ShutdownBlockReasonCreate(HWND hWnd, LPCWSTR pwszReason) {
    testing::ShutdownBlockCall call;
    call.kind = testing::ShutdownBlockCall::Kind::Create;
    call.window = hWnd;
    call.reason = pwszReason ? Utf16ToUtf8Lossy(pwszReason) : std::string();
    if (InjectedFailure("ShutdownBlockReasonCreate")) return RecordBlock(std::move(call));
    auto w = OwnWindow(hWnd);
    if (w && !pwszReason) SetLastError(ERROR_INVALID_PARAMETER);
    if (w && pwszReason) {
        std::lock_guard<std::mutex> guard(S().lock);
        w->blockReasonSet = true;
        w->blockReason = pwszReason;
        call.result = TRUE;
    }
    return RecordBlock(std::move(call));
}

BOOL WINAPI ShutdownBlockReasonDestroy(HWND hWnd) {
    testing::ShutdownBlockCall call;
    call.kind = testing::ShutdownBlockCall::Kind::Destroy;
    call.window = hWnd;
    if (InjectedFailure("ShutdownBlockReasonDestroy")) return RecordBlock(std::move(call));
    if (auto w = OwnWindow(hWnd)) {
        std::lock_guard<std::mutex> guard(S().lock);
        w->blockReasonSet = false;
        w->blockReason.clear();
        call.result = TRUE;
    }
    return RecordBlock(std::move(call));
}

BOOL WINAPI ShutdownBlockReasonQuery(HWND hWnd, LPWSTR pwszBuff, DWORD* pcchBuff) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!pcchBuff) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string reason;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (!w->blockReasonSet) {
            SetLastError(ERROR_NOT_FOUND);
            return FALSE;
        }
        reason = w->blockReason;
    }
    const DWORD need = static_cast<DWORD>(reason.size() + 1);
    if (!pwszBuff) {
        *pcchBuff = need;
        return TRUE;
    }
    if (*pcchBuff < need) {
        *pcchBuff = need;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    reason.copy(pwszBuff, reason.size());
    pwszBuff[reason.size()] = 0;
    *pcchBuff = need;
    return TRUE;
}

namespace {
#define WINSYS_WINDOW_EXPORT(fn) RegisterExport("user32.dll", #fn, reinterpret_cast<void*>(&fn))
[[maybe_unused]] const bool g_exports = WINSYS_WINDOW_EXPORT(ShutdownBlockReasonCreate) &&
                                        WINSYS_WINDOW_EXPORT(ShutdownBlockReasonDestroy) &&
                                        WINSYS_WINDOW_EXPORT(ShutdownBlockReasonQuery);
#undef WINSYS_WINDOW_EXPORT
}  // namespace

// --- System classes ----------------------------------------------------------

namespace winsys {
namespace {

struct SystemClasses {
    std::mutex lock;
    std::vector<SystemClassRegistrar> registrars;
    std::once_flag once;
};
SystemClasses& Classes() {
    static auto* c = new SystemClasses;
    return *c;
}

// --- Activation, focus and capture helpers ---------------------------------

// Moves focus, capture and activation out of a window that is hidden,
// disabled or destroyed.
void LoseWindow(HWND hwnd) {
    HWND focus = nullptr, capture = nullptr, active = nullptr;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (S().focus && WithinLocked(S().focus, hwnd)) focus = S().focus;
        if (S().capture && WithinLocked(S().capture, hwnd)) capture = S().capture;
        if (S().active == hwnd) active = hwnd;
    }
    if (focus) SetFocus(nullptr);
    if (capture) ReleaseCapture();
    if (!active) return;
    // The owner takes the activation when it can, else the topmost other
    // visible and enabled top-level window of the thread.
    HWND next = nullptr;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        Window* w = FindLocked(hwnd);
        if (w && w->ownerWindow && VisibleLocked(w->ownerWindow) && EnabledLocked(w->ownerWindow))
            next = w->ownerWindow;
        for (HWND h : S().topLevel) {
            if (next) break;
            Window* other = FindLocked(h);
            if (h != hwnd && other && !other->destroying && other->owner == GetCurrentThreadId() &&
                VisibleLocked(h) && EnabledLocked(h))
                next = h;
        }
    }
    SetActiveWindow(next);
}

void ActivateOnClick(const MSG& m) {
    if (!IsButtonDown(m.message) || !m.hwnd) return;
    HWND root = GetAncestor(m.hwnd, GA_ROOT);
    if (root && root != GetActiveWindow()) SetActiveWindow(root);
}

// --- Injection ---------------------------------------------------------------

void QueueInput(HWND target, UINT message, WPARAM wParam, LPARAM lParam, BYTE key, POINT pt) {
    auto w = LookupWindow(target);
    if (!w) return;
    std::lock_guard<std::mutex> guard(DispatcherLock());
    auto it = S().queues.find(w->owner);
    if (it == S().queues.end()) return;
    InputMessage in;
    in.msg.hwnd = target;
    in.msg.message = message;
    in.msg.wParam = wParam;
    in.msg.lParam = lParam;
    in.msg.time = static_cast<DWORD>(TickCountMs());
    in.msg.pt = pt;
    in.key = key;
    it->second->input.push_back(in);
    NotifyDispatcher();
}

BYTE GenericKey(BYTE vk) {
    switch (vk) {
        case VK_LSHIFT:
        case VK_RSHIFT:
            return VK_SHIFT;
        case VK_LCONTROL:
        case VK_RCONTROL:
            return VK_CONTROL;
        case VK_LMENU:
        case VK_RMENU:
            return VK_MENU;
        default:
            return vk;
    }
}

void InjectKey(WORD vk, WORD scan, DWORD flags) {
    const bool up = (flags & KEYEVENTF_KEYUP) != 0;
    HWND target;
    bool alt, ctrl, wasDown;
    POINT pt;
    BYTE key = static_cast<BYTE>(vk), generic = GenericKey(static_cast<BYTE>(vk));
    LPARAM lParam;
    {
        std::lock_guard<std::mutex> guard(DispatcherLock());
        BYTE* keys = S().asyncKeys;
        if (flags & KEYEVENTF_UNICODE) {
            key = generic = VK_PACKET;
            wasDown = false;
        } else {
            wasDown = (keys[generic] & 0x80) != 0;
            keys[key] = up ? 0 : 0x80;
            keys[generic] = up ? 0 : 0x80;
        }
        alt = (keys[VK_MENU] & 0x80) != 0;
        ctrl = (keys[VK_CONTROL] & 0x80) != 0;
        pt = S().cursor;
        if (flags & KEYEVENTF_UNICODE) {
            // The character rides in the high word of a key press.
            lParam = up ? static_cast<LPARAM>(0xC0000001u)
                        : static_cast<LPARAM>(1u | (static_cast<DWORD>(scan) << 16));
        } else {
            DWORD bits = 1u | (static_cast<DWORD>(scan & 0xFF) << 16);
            if (flags & KEYEVENTF_EXTENDEDKEY) bits |= 1u << 24;
            if (alt && !ctrl) bits |= 1u << 29;
            if (wasDown || up) bits |= 1u << 30;
            if (up) bits |= 1u << 31;
            lParam = static_cast<LPARAM>(bits);
        }
    }
    {
        std::lock_guard<std::mutex> guard(S().lock);
        target = S().focus ? S().focus : S().active;
    }
    if (!target) return;
    const bool sys =
        !(flags & KEYEVENTF_UNICODE) && ((alt && !ctrl) || generic == VK_MENU || generic == VK_F10);
    const UINT message = sys ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
    QueueInput(target, message, generic, lParam, key, pt);
}

WPARAM MouseKeys(const BYTE* keys) {
    WPARAM mk = 0;
    if (keys[VK_LBUTTON] & 0x80) mk |= MK_LBUTTON;
    if (keys[VK_RBUTTON] & 0x80) mk |= MK_RBUTTON;
    if (keys[VK_MBUTTON] & 0x80) mk |= MK_MBUTTON;
    if (keys[VK_SHIFT] & 0x80) mk |= MK_SHIFT;
    if (keys[VK_CONTROL] & 0x80) mk |= MK_CONTROL;
    return mk;
}

// One mouse event at the screen point (the cursor moves there first).
void InjectMouse(DWORD flags, POINT at, DWORD data) {
    struct Event {
        DWORD flag;
        UINT message;
        BYTE button;
        bool down;
    };
    static const Event kEvents[] = {
        {MOUSEEVENTF_MOVE, WM_MOUSEMOVE, 0, false},
        {MOUSEEVENTF_LEFTDOWN, WM_LBUTTONDOWN, VK_LBUTTON, true},
        {MOUSEEVENTF_LEFTUP, WM_LBUTTONUP, VK_LBUTTON, false},
        {MOUSEEVENTF_RIGHTDOWN, WM_RBUTTONDOWN, VK_RBUTTON, true},
        {MOUSEEVENTF_RIGHTUP, WM_RBUTTONUP, VK_RBUTTON, false},
        {MOUSEEVENTF_MIDDLEDOWN, WM_MBUTTONDOWN, VK_MBUTTON, true},
        {MOUSEEVENTF_MIDDLEUP, WM_MBUTTONUP, VK_MBUTTON, false},
        {MOUSEEVENTF_WHEEL, WM_MOUSEWHEEL, 0, false},
    };
    {
        std::lock_guard<std::mutex> guard(DispatcherLock());
        S().cursor = at;
    }
    for (const Event& e : kEvents) {
        if (!(flags & e.flag)) continue;
        WPARAM keys;
        {
            std::lock_guard<std::mutex> guard(DispatcherLock());
            if (e.button) S().asyncKeys[e.button] = e.down ? 0x80 : 0;
            keys = MouseKeys(S().asyncKeys);
        }
        HWND target = nullptr;
        LPARAM lParam = 0;
        WPARAM wParam = keys;
        {
            std::lock_guard<std::mutex> guard(S().lock);
            if (e.message == WM_MOUSEWHEEL) {
                // The wheel turns for the focus window, in screen coordinates.
                target = S().focus ? S().focus : S().active;
                if (!target) target = HitTestLocked(at);
                wParam = MAKEWPARAM(keys, static_cast<SHORT>(data));
                lParam = MAKELPARAM(at.x, at.y);
            } else {
                target = S().capture ? S().capture : HitTestLocked(at);
                // A disabled top-level window (the owner of a modal dialog)
                // takes no mouse input.
                if (target && !S().capture && !EnabledLocked(target)) target = nullptr;
                if (Window* w = target ? FindLocked(target) : nullptr) {
                    const POINT o = OriginLocked(*w);
                    lParam = MAKELPARAM(at.x - o.x, at.y - o.y);
                }
            }
        }
        if (target) QueueInput(target, e.message, wParam, lParam, e.button, at);
    }
}

// The character of a key press, US layout; 0 for none.
char16_t CharOf(WPARAM vk, LPARAM lParam, bool shift, bool ctrl) {
    if (vk == VK_PACKET) return static_cast<char16_t>(HIWORD(lParam));
    if (vk >= 'A' && vk <= 'Z') {
        if (ctrl) return static_cast<char16_t>(vk - 'A' + 1);
        return static_cast<char16_t>(shift ? vk : vk - 'A' + 'a');
    }
    if (ctrl) return 0;
    if (vk >= '0' && vk <= '9') return shift ? u")!@#$%^&*("[vk - '0'] : static_cast<char16_t>(vk);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return static_cast<char16_t>(u'0' + (vk - VK_NUMPAD0));
    switch (vk) {
        case VK_SPACE:
            return u' ';
        case VK_RETURN:
            return u'\r';
        case VK_BACK:
            return 8;
        case VK_TAB:
            return u'\t';
        case VK_ESCAPE:
            return 0x1B;
        default:
            return 0;
    }
}

bool TranslateKey(const MSG& m) {
    if (m.message != WM_KEYDOWN && m.message != WM_SYSKEYDOWN) return false;
    bool shift, ctrl;
    {
        std::lock_guard<std::mutex> guard(DispatcherLock());
        shift = (S().keys[VK_SHIFT] & 0x80) != 0;
        ctrl = (S().keys[VK_CONTROL] & 0x80) != 0;
    }
    const char16_t c = CharOf(m.wParam, m.lParam, shift, ctrl);
    if (!c) return false;
    auto w = LookupWindow(m.hwnd);
    if (!w) return false;
    MSG out = m;
    out.message = m.message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    out.wParam = c;
    std::lock_guard<std::mutex> guard(DispatcherLock());
    auto it = S().queues.find(w->owner);
    if (it == S().queues.end()) return false;
    it->second->posted.push_front(out);
    NotifyDispatcher();
    return true;
}

// The move loop of SC_MOVE: the window follows the mouse until the left
// button is released.
void MoveWithMouse(HWND hwnd) {
    if (!(GetKeyState(VK_LBUTTON) & 0x8000)) return;
    const POINT start = t_messagePos;  // where the button went down
    RECT r{};
    GetWindowRect(hwnd, &r);
    POINT origin{r.left, r.top};
    if (HWND parent = GetAncestor(hwnd, GA_PARENT)) ScreenToClient(parent, &origin);
    SetCapture(hwnd);
    MSG m;
    BOOL got;
    while ((got = GetMessageW(&m, nullptr, 0, 0)) > 0) {
        if (m.message == WM_MOUSEMOVE) {
            SetWindowPos(hwnd, nullptr, origin.x + m.pt.x - start.x, origin.y + m.pt.y - start.y, 0,
                         0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            continue;
        }
        if (m.message == WM_LBUTTONUP) break;
        if (IsKeyMessage(m.message) || (m.message >= WM_MOUSEMOVE && m.message <= WM_MOUSEWHEEL))
            continue;  // the loop takes the input while it runs
        DispatchMessageW(&m);
    }
    if (got == 0) PostQuitMessage(static_cast<int>(m.wParam));
    if (GetCapture() == hwnd) ReleaseCapture();
}

int Dpi() {
    return static_cast<int>(DisplayDpi());
}

// A size at 96 DPI on this display, rounded.
int Scaled(int at96) {
    return (at96 * Dpi() + 48) / 96;
}

}  // namespace

void InjectMouseEvent(DWORD flags, POINT screen, DWORD data) {
    InjectMouse(flags, screen, data);
}

void InjectKeyEvent(WORD vk, WORD scan, DWORD flags) {
    InjectKey(vk, scan, flags);
}

LRESULT AnswerTextMessage(const std::u16string& text, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_GETTEXTLENGTH) return static_cast<LRESULT>(text.size());
    auto out = reinterpret_cast<LPWSTR>(lParam);
    if (!out || wParam == 0) return 0;
    const size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
    text.copy(out, n);
    out[n] = 0;
    return static_cast<LRESULT>(n);
}

bool AddSystemClass(SystemClassRegistrar registrar) {
    std::lock_guard<std::mutex> guard(Classes().lock);
    Classes().registrars.push_back(registrar);
    return true;
}

void EnsureSystemClasses() {
    std::call_once(Classes().once, [] {
        std::vector<SystemClassRegistrar> list;
        {
            std::lock_guard<std::mutex> guard(Classes().lock);
            list = Classes().registrars;
        }
        for (SystemClassRegistrar r : list) r();
    });
}

}  // namespace winsys

// --- Geometry, z-order and state -----------------------------------------------

BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy,
                         UINT uFlags) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    WINDOWPOS pos{hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags};
    bool shown = false, hidden = false, topLevel, wasVisible;
    RECT before;
    HWND parent;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        topLevel = !w->parent;
        parent = IsChildWindow(*w) ? w->parent : nullptr;
        before = RECT{w->x, w->y, w->x + w->cx, w->y + w->cy};
        wasVisible = (w->style & WS_VISIBLE) != 0;
        if (!(uFlags & SWP_NOMOVE)) {
            w->x = X;
            w->y = Y;
        }
        if (!(uFlags & SWP_NOSIZE)) {
            w->cx = std::max(0, cx);
            w->cy = std::max(0, cy);
        }
        if (!(uFlags & SWP_NOZORDER)) ReorderLocked(*w, hWndInsertAfter);
        const bool visible = (w->style & WS_VISIBLE) != 0;
        if ((uFlags & SWP_SHOWWINDOW) && !visible) {
            w->style |= WS_VISIBLE;
            shown = true;
        } else if ((uFlags & SWP_HIDEWINDOW) && visible) {
            w->style &= ~static_cast<LONG_PTR>(WS_VISIBLE);
            hidden = true;
        }
        pos.x = w->x;
        pos.y = w->y;
        pos.cx = w->cx;
        pos.cy = w->cy;
    }
    const bool moved = pos.x != before.left || pos.y != before.top;
    const bool sized = pos.cx != before.right - before.left || pos.cy != before.bottom - before.top;
    if (!(uFlags & SWP_NOREDRAW)) {
        // What the window uncovers in its parent, and all of it where it
        // appears or changes size.
        if (parent && wasVisible && (moved || sized || hidden)) InvalidateUnder(parent, before);
        if (shown || (sized && !hidden) || (parent && moved && !hidden)) InvalidateTree(hWnd);
    }
    if (shown || hidden) SendMessageW(hWnd, WM_SHOWWINDOW, shown ? TRUE : FALSE, 0);
    if (hidden) LoseWindow(hWnd);
    if (shown && topLevel && !(uFlags & SWP_NOACTIVATE)) SetActiveWindow(hWnd);
    SendMessageW(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
    auto w = LookupWindow(hWnd);
    if (!w || !lpRect) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    const POINT o = OriginLocked(*w);
    *lpRect = RECT{o.x, o.y, o.x + w->cx, o.y + w->cy};
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    auto w = LookupWindow(hWnd);
    if (!w || !lpRect) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    *lpRect = RECT{0, 0, w->cx, w->cy};
    return TRUE;
}

int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
    POINT from{}, to{};
    {
        std::lock_guard<std::mutex> guard(S().lock);
        Window* a = hWndFrom ? FindLocked(hWndFrom) : nullptr;
        Window* b = hWndTo ? FindLocked(hWndTo) : nullptr;
        if ((hWndFrom && !a) || (hWndTo && !b)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (a && !a->desktop) from = OriginLocked(*a);
        if (b && !b->desktop) to = OriginLocked(*b);
    }
    const LONG dx = from.x - to.x, dy = from.y - to.y;
    for (UINT i = 0; lpPoints && i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    SetLastError(0);
    return static_cast<int>((static_cast<DWORD>(static_cast<WORD>(dy)) << 16) |
                            static_cast<WORD>(dx));
}

namespace {
// One point between a window's client area and the screen.
BOOL MapPoint(HWND hWnd, LPPOINT lpPoint, bool toScreen) {
    if (!lpPoint || !IsWindow(hWnd)) {
        SetLastError(lpPoint ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MapWindowPoints(toScreen ? hWnd : nullptr, toScreen ? nullptr : hWnd, lpPoint, 1);
    return TRUE;
}
}  // namespace

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    return MapPoint(hWnd, lpPoint, false);
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    return MapPoint(hWnd, lpPoint, true);
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const bool want = nCmdShow != SW_HIDE;
    bool was, topLevel;
    HWND parent;
    RECT place;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        was = (w->style & WS_VISIBLE) != 0;
        topLevel = !w->parent;
        parent = IsChildWindow(*w) ? w->parent : nullptr;
        place = RECT{w->x, w->y, w->x + w->cx, w->y + w->cy};
        if (want)
            w->style |= WS_VISIBLE;
        else
            w->style &= ~static_cast<LONG_PTR>(WS_VISIBLE);
    }
    if (want && !was) InvalidateTree(hWnd);
    if (want && !was && topLevel) PresentWindows();
    if (!want && was) InvalidateUnder(parent, place);
    if (was != want) SendMessageW(hWnd, WM_SHOWWINDOW, want ? TRUE : FALSE, 0);
    if (!want) {
        LoseWindow(hWnd);
    } else if (topLevel && nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE &&
               nCmdShow != SW_SHOWMINNOACTIVE && nCmdShow != SW_MINIMIZE) {
        SetActiveWindow(hWnd);
    }
    return was ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
    std::lock_guard<std::mutex> guard(S().lock);
    return VisibleLocked(hWnd) ? TRUE : FALSE;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool wasDisabled;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (bEnable)
            w->style &= ~static_cast<LONG_PTR>(WS_DISABLED);
        else
            w->style |= WS_DISABLED;
    }
    if (wasDisabled == !bEnable) return wasDisabled ? TRUE : FALSE;
    if (!bEnable) {
        HWND focus = GetFocus();
        if (focus && (focus == hWnd || IsChild(hWnd, focus))) SetFocus(nullptr);
        if (GetCapture() == hWnd) ReleaseCapture();
    }
    SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
    std::lock_guard<std::mutex> guard(S().lock);
    Window* w = FindLocked(hWnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
    std::lock_guard<std::mutex> guard(S().lock);
    Window* w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (uCmd == GW_OWNER) return w->ownerWindow;
    if (uCmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    const std::vector<HWND>* list = SiblingsLocked(*w);
    if (!list || list->empty()) return nullptr;
    auto it = std::find(list->begin(), list->end(), hWnd);
    switch (uCmd) {
        case GW_HWNDFIRST:
            return list->front();
        case GW_HWNDLAST:
            return list->back();
        case GW_HWNDNEXT:
            return it == list->end() || it + 1 == list->end() ? nullptr : *(it + 1);
        case GW_HWNDPREV:
            return it == list->end() || it == list->begin() ? nullptr : *(it - 1);
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

HWND WINAPI GetParent(HWND hWnd) {
    std::lock_guard<std::mutex> guard(S().lock);
    Window* w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return IsChildWindow(*w) ? w->parent : w->ownerWindow;
}

HWND WINAPI GetAncestor(HWND hwnd, UINT gaFlags) {
    std::lock_guard<std::mutex> guard(S().lock);
    Window* w = FindLocked(hwnd);
    if (!w) return nullptr;
    switch (gaFlags) {
        case GA_PARENT:
            return IsChildWindow(*w) ? w->parent : nullptr;
        case GA_ROOT:
            return RootLocked(hwnd);
        case GA_ROOTOWNER: {
            Window* root = FindLocked(RootLocked(hwnd));
            while (root && root->ownerWindow && FindLocked(root->ownerWindow))
                root = FindLocked(root->ownerWindow);
            return root ? root->hwnd : nullptr;
        }
        default:
            return nullptr;
    }
}

BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
    std::lock_guard<std::mutex> guard(S().lock);
    return hWnd != hWndParent && WithinLocked(hWnd, hWndParent) ? TRUE : FALSE;
}

HWND WINAPI GetDesktopWindow() {
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().desktop) return S().desktop;
    auto w = std::make_shared<Window>();
    w->hwnd = reinterpret_cast<HWND>(S().nextWindow);
    S().nextWindow += 4;
    auto cls = std::make_shared<WindowClass>();
    cls->name = u"#32769";
    w->cls = cls;
    w->proc = nullptr;
    w->owner = 0;
    w->desktop = true;
    w->style = static_cast<LONG_PTR>(WS_VISIBLE | WS_POPUP);
    const MachineProfile& p = Profile();
    w->cx = static_cast<int>(p.displayWidth);
    w->cy = static_cast<int>(p.displayHeight);
    S().windows[w->hwnd] = w;
    S().desktop = w->hwnd;
    return w->hwnd;
}

namespace {
bool SameText(const std::u16string& a, LPCWSTR b) {
    return Upper(a) == Upper(std::u16string(b));
}
}  // namespace

HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
    std::lock_guard<std::mutex> guard(S().lock);
    for (HWND h : S().topLevel) {
        Window* w = FindLocked(h);
        if (!w || w->destroying) continue;
        if (lpClassName) {
            if (IS_INTRESOURCE(lpClassName)) {
                if (w->cls->atom != static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpClassName)))
                    continue;
            } else if (!SameText(w->cls->name, lpClassName)) {
                continue;
            }
        }
        if (lpWindowName && w->text != lpWindowName) continue;
        return h;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> list;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        list = S().topLevel;
    }
    for (HWND h : list)
        if (IsWindow(h) && !lpEnumFunc(h, lParam)) break;
    return TRUE;
}

BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Depth first, each child before its own children.
    std::vector<HWND> list;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        std::vector<HWND> stack;
        if (Window* w = FindLocked(hWndParent))
            stack.assign(w->children.rbegin(), w->children.rend());
        while (!stack.empty()) {
            HWND h = stack.back();
            stack.pop_back();
            list.push_back(h);
            if (Window* c = FindLocked(h))
                stack.insert(stack.end(), c->children.rbegin(), c->children.rend());
        }
    }
    for (HWND h : list)
        if (IsWindow(h) && !lpEnumFunc(h, lParam)) break;
    return TRUE;
}

int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lpClassName || nMaxCount <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::u16string& name = w->cls->name;
    const size_t n = std::min(name.size(), static_cast<size_t>(nMaxCount) - 1);
    name.copy(lpClassName, n);
    lpClassName[n] = 0;
    return static_cast<int>(n);
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    return IsChildWindow(*w) ? static_cast<int>(w->id) : 0;
}

int WINAPI SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    RegionShape shape;
    if (hRgn && !RegionShapeOf(hRgn, &shape)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(S().lock);
        w->hasRegion = hRgn != nullptr;
        w->region = shape;
    }
    // The window owns the region now.
    if (hRgn) DeleteObject(hRgn);
    return 1;
}

int WINAPI GetWindowRgn(HWND hWnd, HRGN hRgn) {
    auto w = LookupWindow(hWnd);
    if (!w) return 0;
    RegionShape shape;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (!w->hasRegion) return 0;
        shape = w->region;
    }
    if (!SetRegionShape(hRgn, shape)) return 0;
    RECT box;
    return GetRgnBox(hRgn, &box);
}

int WINAPI GetSystemMetrics(int nIndex) {
    const MachineProfile& p = Profile();
    const int width = static_cast<int>(p.displayWidth), height = static_cast<int>(p.displayHeight);
    switch (nIndex) {
        case SM_CXSCREEN:
        case SM_CXVIRTUALSCREEN:
            return width;
        case SM_CYSCREEN:
        case SM_CYVIRTUALSCREEN:
            return height;
        case SM_XVIRTUALSCREEN:
        case SM_YVIRTUALSCREEN:
            return 0;
        case SM_CMONITORS:
            return 1;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
        case SM_CYVSCROLL:
        case SM_CXHSCROLL:
            return Scaled(17);
        case SM_CYCAPTION:
            return Scaled(23);
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXICON:
        case SM_CYICON:
        case SM_CXCURSOR:
        case SM_CYCURSOR:
            return Scaled(32);
        case SM_CXSMICON:
        case SM_CYSMICON:
            return Scaled(16);
        default:
            return 0;
    }
}

BOOL WINAPI SetProcessDPIAware() {
    return TRUE;
}

namespace {
// Programs look it up by name: it is missing before Vista.
const bool g_dpiExport = winsys::RegisterExport("user32.dll", "SetProcessDPIAware",
                                                reinterpret_cast<void*>(&SetProcessDPIAware));
}  // namespace

UINT WINAPI GetDpiForSystem() {
    return static_cast<UINT>(Dpi());
}

// --- Activation, focus and capture -------------------------------------------

HWND WINAPI SetFocus(HWND hWnd) {
    if (hWnd) {
        std::lock_guard<std::mutex> guard(S().lock);
        if (!OwnLocked(hWnd)) return nullptr;
        if (!EnabledLocked(hWnd)) return nullptr;
    }
    if (hWnd) {
        HWND root = GetAncestor(hWnd, GA_ROOT);
        if (root != GetActiveWindow()) SetActiveWindow(root);
    }
    HWND old;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        old = S().focus;
        if (old == hWnd) return old;
        S().focus = hWnd;
    }
    if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    if (hWnd && GetFocus() == hWnd)
        SendMessageW(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND WINAPI GetFocus() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().focus;
}

HWND WINAPI SetActiveWindow(HWND hWnd) {
    if (hWnd) {
        hWnd = GetAncestor(hWnd, GA_ROOT);
        if (!hWnd) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    HWND old;
    bool focusInOld = false;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        old = S().active;
        if (old == hWnd) return old;
        S().active = hWnd;
        if (Window* w = hWnd ? FindLocked(hWnd) : nullptr) {
            ReorderLocked(*w, HWND_TOP);
        }
        focusInOld = old && S().focus && WithinLocked(S().focus, old);
    }
    if (old && IsWindow(old))
        SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(hWnd));
    if (focusInOld && !hWnd) SetFocus(nullptr);
    if (hWnd && IsWindow(hWnd))
        SendMessageW(hWnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(old));
    return old;
}

HWND WINAPI GetActiveWindow() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().active;
}

BOOL WINAPI SetForegroundWindow(HWND hWnd) {
    if (!IsWindow(hWnd)) return FALSE;
    SetActiveWindow(hWnd);
    return TRUE;
}

HWND WINAPI GetForegroundWindow() {
    return GetActiveWindow();
}

void WINAPI SwitchToThisWindow(HWND hwnd, BOOL) {
    if (!IsWindow(hwnd)) return;
    if (!IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
}

HWND WINAPI SetCapture(HWND hWnd) {
    HWND old;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (hWnd && !FindLocked(hWnd)) return nullptr;
        old = S().capture;
        S().capture = hWnd;
    }
    if (old && old != hWnd && IsWindow(old))
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    return old;
}

BOOL WINAPI ReleaseCapture() {
    HWND old;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        old = S().capture;
        S().capture = nullptr;
    }
    if (old && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND WINAPI GetCapture() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().capture;
}

HWND WINAPI WindowFromPoint(POINT Point) {
    std::lock_guard<std::mutex> guard(S().lock);
    return HitTestLocked(Point);
}

HCURSOR WINAPI SetCursor(HCURSOR hCursor) {
    std::lock_guard<std::mutex> guard(S().lock);
    HCURSOR old = S().cursorShape;
    S().cursorShape = hCursor;
    return old;
}

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
    if (!lpPoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(DispatcherLock());
    *lpPoint = S().cursor;
    return TRUE;
}

BOOL WINAPI SetCursorPos(int X, int Y) {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    S().cursor = POINT{X, Y};
    return TRUE;
}

// --- Input -------------------------------------------------------------------

UINT WINAPI SendInput(UINT cInputs, LPINPUT pInputs, int cbSize) {
    if (cbSize != static_cast<int>(sizeof(INPUT)) || (cInputs && !pInputs)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT done = 0;
    for (UINT i = 0; i < cInputs; ++i, ++done) {
        const INPUT& in = pInputs[i];
        if (in.type == INPUT_KEYBOARD) {
            InjectKey(in.ki.wVk, in.ki.wScan, in.ki.dwFlags);
        } else if (in.type == INPUT_MOUSE) {
            POINT at;
            GetCursorPos(&at);
            if (in.mi.dwFlags & MOUSEEVENTF_ABSOLUTE) {
                const MachineProfile& p = Profile();
                at.x =
                    static_cast<LONG>((static_cast<LONGLONG>(in.mi.dx) * p.displayWidth) / 65536);
                at.y =
                    static_cast<LONG>((static_cast<LONGLONG>(in.mi.dy) * p.displayHeight) / 65536);
            } else if (in.mi.dwFlags & MOUSEEVENTF_MOVE) {
                at.x += in.mi.dx;
                at.y += in.mi.dy;
            }
            InjectMouse(in.mi.dwFlags, at, in.mi.mouseData);
        } else {
            SetLastError(ERROR_INVALID_PARAMETER);
            break;
        }
    }
    return done;
}

void WINAPI keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR) {
    InjectKey(bVk, bScan, dwFlags & ~static_cast<DWORD>(KEYEVENTF_UNICODE));
}

void WINAPI mouse_event(DWORD dwFlags, DWORD dx, DWORD dy, DWORD dwData, ULONG_PTR) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = static_cast<LONG>(dx);
    in.mi.dy = static_cast<LONG>(dy);
    in.mi.mouseData = dwData;
    in.mi.dwFlags = dwFlags;
    SendInput(1, &in, sizeof in);
}

DWORD WINAPI GetMessagePos() {
    return static_cast<DWORD>(MAKELPARAM(t_messagePos.x, t_messagePos.y));
}

SHORT WINAPI GetKeyState(int nVirtKey) {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    const BYTE v = S().keys[nVirtKey & 0xFF];
    return static_cast<SHORT>(((v & 0x80) ? 0xFF80 : 0) | (v & 0x01));
}

SHORT WINAPI GetAsyncKeyState(int vKey) {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    return static_cast<SHORT>((S().asyncKeys[vKey & 0xFF] & 0x80) ? 0x8000 : 0);
}

namespace winsys::testing {

EndSessionResult QueryEndSession(LPARAM lParam) {
    // Top-level windows in the order they were made (handles grow).
    std::vector<HWND> windows;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (const auto& [hwnd, w] : S().windows)
            if (!w->parent && !w->destroying) windows.push_back(hwnd);
    }
    EndSessionResult result;
    bool allAllowed = true;
    for (HWND hwnd : windows) {
        if (!IsWindow(hwnd)) continue;
        EndSessionAnswer answer;
        answer.window = hwnd;
        answer.allowed = SendMessageW(hwnd, WM_QUERYENDSESSION, 0, lParam) ? TRUE : FALSE;
        allAllowed = allAllowed && answer.allowed;
        result.answers.push_back(answer);
    }
    result.ending = allAllowed || (static_cast<ULONG_PTR>(lParam) & ENDSESSION_CRITICAL) != 0;
    for (const EndSessionAnswer& answer : result.answers)
        SendMessageW(answer.window, WM_ENDSESSION, result.ending ? TRUE : FALSE, lParam);
    return result;
}

void MoveMouse(POINT screen) {
    InjectMouse(MOUSEEVENTF_MOVE, screen, 0);
}

void PressMouse(MouseButton button, bool down) {
    static const DWORD kDown[] = {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_RIGHTDOWN,
                                  MOUSEEVENTF_MIDDLEDOWN};
    static const DWORD kUp[] = {MOUSEEVENTF_LEFTUP, MOUSEEVENTF_RIGHTUP, MOUSEEVENTF_MIDDLEUP};
    POINT at;
    GetCursorPos(&at);
    const auto i = static_cast<size_t>(button);
    InjectMouse(down ? kDown[i] : kUp[i], at, 0);
}

void Click(POINT screen, MouseButton button) {
    MoveMouse(screen);
    PressMouse(button, true);
    PressMouse(button, false);
}

void TurnWheel(POINT screen, int delta) {
    InjectMouse(MOUSEEVENTF_WHEEL, screen, static_cast<DWORD>(delta));
}

void PressKey(WORD vk, bool down) {
    InjectKey(vk, 0, down ? 0 : KEYEVENTF_KEYUP);
}

void TapKey(WORD vk) {
    PressKey(vk, true);
    PressKey(vk, false);
}

void TypeText(const std::u16string& text) {
    for (char16_t c : text) {
        InjectKey(0, c, KEYEVENTF_UNICODE);
        InjectKey(0, c, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP);
    }
}

std::vector<WindowInfo> ListWindows() {
    std::vector<HWND> order;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        std::vector<HWND> stack(S().topLevel.rbegin(), S().topLevel.rend());
        while (!stack.empty()) {
            HWND h = stack.back();
            stack.pop_back();
            order.push_back(h);
            if (Window* w = FindLocked(h))
                stack.insert(stack.end(), w->children.rbegin(), w->children.rend());
        }
    }
    std::vector<WindowInfo> out;
    for (HWND h : order) {
        auto w = LookupWindow(h);
        if (!w) continue;
        WindowInfo info;
        info.hwnd = h;
        info.parent = GetParent(h);
        std::u16string text;
        {
            std::lock_guard<std::mutex> guard(S().lock);
            info.className = Utf16ToUtf8Lossy(w->cls->name.c_str());
            const POINT o = OriginLocked(*w);
            info.rect = RECT{o.x, o.y, o.x + w->cx, o.y + w->cy};
            info.id = IsChildWindow(*w) ? w->id : 0;
            info.visible = VisibleLocked(h);
            info.enabled = EnabledLocked(h);
            text = w->text;
        }
        // An edit box keeps its own text; only what it shows is listed.
        if (Upper(w->cls->name) == u"EDIT") text = EditShownText(h);
        info.text = Utf16ToUtf8Lossy(text.c_str());
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<ShutdownBlockCall> ShutdownBlockCalls() {
    std::lock_guard<std::mutex> guard(Blocks().lock);
    return Blocks().calls;
}

void ClearShutdownBlockCalls() {
    std::lock_guard<std::mutex> guard(Blocks().lock);
    Blocks().calls.clear();
}

}  // namespace winsys::testing

// --- Painting: update regions --------------------------------------------------

namespace winsys {
namespace {

struct Invalidation {
    DWORD owner;
    HWND hwnd;
    RECT rect;
    int depth;
};

RECT Intersect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

bool IsEmpty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

int DepthLocked(const Window& w) {
    int depth = 0;
    for (Window* up = IsChildWindow(w) ? FindLocked(w.parent) : nullptr; up;
         up = IsChildWindow(*up) ? FindLocked(up->parent) : nullptr)
        ++depth;
    return depth;
}

// The windows a rectangle of `w` (client coordinates) invalidates: `w`
// and, unless it clips them (or `all` says to take them anyway), its
// visible children under the rectangle.
void CollectLocked(const Window& w, const RECT& rect, int depth, bool children, bool all,
                   std::vector<Invalidation>* out) {
    if (!(w.style & WS_VISIBLE)) return;
    const RECT r = Intersect(rect, RECT{0, 0, w.cx, w.cy});
    if (IsEmpty(r)) return;
    out->push_back(Invalidation{w.owner, w.hwnd, r, depth});
    if (!children || (!all && (w.style & WS_CLIPCHILDREN))) return;
    for (HWND h : w.children) {
        const Window* c = FindLocked(h);
        if (!c) continue;
        const RECT inChild{r.left - c->x, r.top - c->y, r.right - c->x, r.bottom - c->y};
        CollectLocked(*c, inChild, depth + 1, children, all, out);
    }
}

void ApplyInvalidations(const std::vector<Invalidation>& list, bool erase) {
    if (list.empty()) return;
    std::lock_guard<std::mutex> guard(DispatcherLock());
    for (const Invalidation& inv : list) {
        auto q = S().queues.find(inv.owner);
        if (q == S().queues.end()) continue;
        auto [it, fresh] = q->second->dirty.try_emplace(inv.hwnd);
        Update& u = it->second;
        if (fresh) {
            u.rect = inv.rect;
        } else {
            u.rect.left = std::min(u.rect.left, inv.rect.left);
            u.rect.top = std::min(u.rect.top, inv.rect.top);
            u.rect.right = std::max(u.rect.right, inv.rect.right);
            u.rect.bottom = std::max(u.rect.bottom, inv.rect.bottom);
        }
        u.erase = u.erase || erase;
        u.depth = inv.depth;
    }
    NotifyDispatcher();
}

// Invalidates `rect` (null: all) of a visible window; false for no window.
bool Invalidate(HWND hwnd, const RECT* rect, bool erase, bool children, bool all) {
    std::vector<Invalidation> list;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        Window* w = FindLocked(hwnd);
        if (!w) return false;
        if (!VisibleLocked(hwnd)) return true;
        const RECT whole{0, 0, w->cx, w->cy};
        CollectLocked(*w, rect ? *rect : whole, DepthLocked(*w), children, all, &list);
    }
    ApplyInvalidations(list, erase);
    return true;
}

// All of a window and its children, as when it appears or changes size.
void InvalidateTree(HWND hwnd) {
    Invalidate(hwnd, nullptr, true, true, true);
}

// The part of a child's parent that the child covers (its rectangle in
// the parent), as when the child moves away or hides.
void InvalidateUnder(HWND parent, const RECT& inParent) {
    if (parent) Invalidate(parent, &inParent, true, true, false);
}

// The owner of a window and a function of its update entry, under the
// dispatcher lock; false without an entry.
template <typename F>
bool WithUpdate(HWND hwnd, F&& f) {
    auto w = LookupWindow(hwnd);
    if (!w) return false;
    std::lock_guard<std::mutex> guard(DispatcherLock());
    auto q = S().queues.find(w->owner);
    if (q == S().queues.end()) return false;
    auto it = q->second->dirty.find(hwnd);
    if (it == q->second->dirty.end()) return false;
    return f(q->second->dirty, it);
}

}  // namespace

bool PlaceWindow(HWND hwnd, WindowPlacement* out) {
    std::lock_guard<std::mutex> guard(S().lock);
    Window* w = FindLocked(hwnd);
    if (!w || w->desktop) return false;
    *out = WindowPlacement{};
    out->cx = w->cx;
    out->cy = w->cy;
    out->style = static_cast<DWORD>(w->style);
    out->exStyle = static_cast<DWORD>(w->exStyle);
    out->visible = VisibleLocked(hwnd);
    out->background = w->cls->background;
    auto clipTo = [out](const Window& by) {
        // `by`'s client area (and region) in this window's coordinates.
        RECT r{0, 0, by.cx, by.cy};
        if (by.hasRegion) {
            r.left = std::max(r.left, by.region.box.left);
            r.top = std::max(r.top, by.region.box.top);
            r.right = std::min(r.right, by.region.box.right);
            r.bottom = std::min(r.bottom, by.region.box.bottom);
        }
        RECT& v = out->visibleRect;
        v.left = std::max(v.left, r.left - out->offset.x);
        v.top = std::max(v.top, r.top - out->offset.y);
        v.right = std::min(v.right, r.right - out->offset.x);
        v.bottom = std::min(v.bottom, r.bottom - out->offset.y);
        if (v.right < v.left) v.right = v.left;
        if (v.bottom < v.top) v.bottom = v.top;
    };
    out->visibleRect = RECT{0, 0, w->cx, w->cy};
    clipTo(*w);
    const Window* at = w;
    while (IsChildWindow(*at)) {
        const Window* up = FindLocked(at->parent);
        if (!up) break;
        out->offset.x += at->x;
        out->offset.y += at->y;
        at = up;
        clipTo(*at);
    }
    out->root = at->hwnd;
    out->screen = POINT{at->x, at->y};
    if (w->style & WS_CLIPCHILDREN)
        for (HWND h : w->children) {
            const Window* c = FindLocked(h);
            if (!c || !(c->style & WS_VISIBLE)) continue;
            // A child covers its window region (its bounding box) only.
            RECT r{c->x, c->y, c->x + c->cx, c->y + c->cy};
            if (c->hasRegion) {
                r.left = std::max(r.left, c->x + c->region.box.left);
                r.top = std::max(r.top, c->y + c->region.box.top);
                r.right = std::max(r.left, std::min(r.right, c->x + c->region.box.right));
                r.bottom = std::max(r.top, std::min(r.bottom, c->y + c->region.box.bottom));
            }
            out->clipChildren.push_back(r);
        }
    return true;
}

bool TakeUpdate(HWND hwnd, RECT* rect, bool* erase) {
    return WithUpdate(hwnd, [&](auto& dirty, auto it) {
        *rect = it->second.rect;
        *erase = it->second.erase;
        dirty.erase(it);
        return true;
    });
}

std::vector<TopLevel> TopLevelsBottomUp() {
    std::vector<TopLevel> list;
    std::lock_guard<std::mutex> guard(S().lock);
    for (auto it = S().topLevel.rbegin(); it != S().topLevel.rend(); ++it) {
        const Window* w = FindLocked(*it);
        if (!w || !(w->style & WS_VISIBLE)) continue;
        list.push_back(TopLevel{w->hwnd, RECT{w->x, w->y, w->x + w->cx, w->y + w->cy},
                                (w->exStyle & WS_EX_LAYERED) != 0});
    }
    return list;
}

}  // namespace winsys

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    if (!hWnd) {
        for (const TopLevel& t : TopLevelsBottomUp())
            Invalidate(t.hwnd, nullptr, bErase, true, false);
        return TRUE;
    }
    if (!Invalidate(hWnd, lpRect, bErase != FALSE, true, false)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect) {
    if (!LookupWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The update region is a bounding rectangle: it goes when the
    // rectangle validated covers it.
    WithUpdate(hWnd, [&](auto& dirty, auto it) {
        const RECT& u = it->second.rect;
        if (!lpRect || (lpRect->left <= u.left && lpRect->top <= u.top &&
                        lpRect->right >= u.right && lpRect->bottom >= u.bottom))
            dirty.erase(it);
        return true;
    });
    return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
    RECT found{};
    const bool has = WithUpdate(hWnd, [&](auto&, auto it) {
        found = it->second.rect;
        return true;
    });
    if (lpRect) *lpRect = found;
    return has ? TRUE : FALSE;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    std::vector<HWND> order;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (!FindLocked(hWnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // The window, then its descendants depth first.
        std::vector<HWND> stack{hWnd};
        while (!stack.empty()) {
            HWND h = stack.back();
            stack.pop_back();
            order.push_back(h);
            if (Window* w = FindLocked(h))
                for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
                    stack.push_back(*it);
        }
    }
    for (HWND h : order)
        if (GetUpdateRect(h, nullptr, FALSE)) SendMessageW(h, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
    if (!hWnd) hWnd = GetDesktopWindow();
    if (!LookupWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT box{};
    const RECT* area = lprcUpdate;
    if (!area && hrgnUpdate && GetRgnBox(hrgnUpdate, &box)) area = &box;
    const bool none = (flags & RDW_NOCHILDREN) != 0, all = (flags & RDW_ALLCHILDREN) != 0;
    if (flags & RDW_INVALIDATE) Invalidate(hWnd, area, (flags & RDW_ERASE) != 0, !none, all);
    if (flags & RDW_VALIDATE) ValidateRect(hWnd, area);
    if (flags & RDW_UPDATENOW) UpdateWindow(hWnd);
    return TRUE;
}

// --- Tasks on a window's thread, idleness (for the UI driver) -----------------
namespace winsys {

bool RunOnWindowThread(HWND hwnd, std::function<void()> task, DWORD timeoutMs) {
    auto w = LookupWindow(hwnd);
    if (!w) return false;
    if (w->owner == GetCurrentThreadId()) {
        task();
        return true;
    }
    auto m = std::make_shared<SentMessage>(SentMessage{hwnd, WM_NULL, 0, 0, 0, false, {}});
    m->task = std::move(task);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(DispatcherLock());
    auto it = S().queues.find(w->owner);
    if (it == S().queues.end()) return false;
    std::shared_ptr<QueueObject> owner = it->second;
    owner->sent.push_back(m);
    NotifyDispatcher();
    while (!m->done) {
        if (DispatcherCondition().wait_until(lock, deadline) != std::cv_status::timeout) continue;
        if (m->done) break;
        // Not taken yet: it never runs. Taken: it is running, so wait for it.
        auto at = std::find(owner->sent.begin(), owner->sent.end(), m);
        if (at != owner->sent.end()) {
            owner->sent.erase(at);
            return false;
        }
        while (!m->done) DispatcherCondition().wait(lock);
    }
    return true;
}

bool UiThreadsIdle() {
    std::vector<DWORD> owners;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (HWND h : S().topLevel) {
            Window* w = FindLocked(h);
            if (w && VisibleLocked(h) &&
                std::find(owners.begin(), owners.end(), w->owner) == owners.end())
                owners.push_back(w->owner);
        }
    }
    std::lock_guard<std::mutex> guard(DispatcherLock());
    const ULONGLONG now = TickCountMs();
    for (DWORD thread : owners) {
        auto it = S().queues.find(thread);
        if (it == S().queues.end()) continue;
        const QueueObject& q = *it->second;
        if (!q.waiting || !q.sent.empty() || !q.posted.empty() || q.quit || !q.input.empty() ||
            !q.dirty.empty() || NextTimerDue(q, nullptr, 0, 0) <= now)
            return false;
    }
    return true;
}

}  // namespace winsys
