// Window classes, windows and the message queue of every thread.
//
// A thread's queue is a waitable object in the handle table, signalled while
// it holds a message, so MsgWaitForMultipleObjects is a plain wait that has
// the queue as its last handle. Queues are guarded by the dispatcher lock;
// classes and windows by their own lock. Window procedures are never called
// under either.
#include "winsys/window.h"

#include <algorithm>
#include <climits>
#include <deque>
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
#include "internal/modules.h"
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

// A message sent from another thread, handled by the owner.
struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
};

class QueueObject : public KernelObject {
public:
    HandleKind Kind() const override { return HandleKind::Other; }
    bool IsWaitable() const override { return true; }
    // Messages sent to the thread always wake it (they are answered while
    // it waits); posted ones only when the waiter asks for them.
    bool IsSignaled(DWORD) const override {
        return !sent.empty() || ((wakeMask & kPostedInput) && (!posted.empty() || quit));
    }
    bool Acquire(DWORD) override { return false; }  // reading the queue takes the messages

    DWORD thread = 0;
    HANDLE handle = nullptr;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    UINT_PTR nextTimerId = 1;
    DWORD wakeMask = QS_ALLINPUT;  // what the owner's current wait asks for
};

struct WindowClass {
    std::u16string name;
    WNDPROC proc;
    HINSTANCE instance;
    ATOM atom;
    int windows = 0;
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
    HWND parent = nullptr;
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

std::shared_ptr<Window> LookupWindow(HWND hwnd) {
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().windows.find(hwnd);
    return it == S().windows.end() ? nullptr : it->second;
}

// The window `hwnd` when the calling thread owns it; otherwise null with
// ERROR_INVALID_WINDOW_HANDLE or ERROR_ACCESS_DENIED.
std::shared_ptr<Window> OwnWindow(HWND hwnd) {
    auto w = LookupWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (w->owner != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return w;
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
        LRESULT result = CallHwnd(m->hwnd, m->message, m->wParam, m->lParam);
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
    bool timers = true;
};

// Takes (or looks at) the first posted message that matches, else WM_QUIT,
// else the WM_TIMER of a due timer (taking it restarts the period); under
// the dispatcher lock.
bool TakePosted(QueueObject& q, MSG* out, HWND hwnd, UINT low, UINT high, bool remove,
                Kinds kinds = Kinds()) {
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
    it->second->posted.push_back(m);
    NotifyDispatcher();
    return true;
}

ATOM Register(UINT size, WNDPROC proc, HINSTANCE instance, std::u16string name) {
    if ((size != sizeof(WNDCLASSEXW) && size != 48) || !proc || name.empty()) {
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
            HMENU menu, HINSTANCE instance, LPVOID param, LPCWSTR title) {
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
        w->parent = parent;
        if (title && !IS_INTRESOURCE(title)) w->text = title;
        ++cls->windows;
        S().windows[w->hwnd] = w;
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
    LPARAM lp = reinterpret_cast<LPARAM>(&cs);
    if (!CallProc(w, WM_NCCREATE, 0, lp) || CallProc(w, WM_CREATE, 0, lp) == -1) {
        DestroyWindow(w->hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return w->hwnd;
}

// Between tests: no message of one test reaches the next.
void ResetQueues() {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    for (auto& [thread, q] : S().queues) {
        q->posted.clear();
        q->quit = false;
        q->timers.clear();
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
    return Register(c->cbSize, c->lpfnWndProc, c->hInstance, c->lpszClassName);
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* c) {
    WINSYS_FAIL_POINT("RegisterClassExA", 0);
    if (!c || !c->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT size = c->cbSize == sizeof(WNDCLASSEXA) ? sizeof(WNDCLASSEXW) : c->cbSize;
    return Register(size, c->lpfnWndProc, c->hInstance, AnsiToWide(c->lpszClassName));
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
                            DWORD dwStyle, int, int, int, int, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam) {
    WINSYS_FAIL_POINT("CreateWindowExW", nullptr);
    if (!lpClassName) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if ((reinterpret_cast<ULONG_PTR>(lpClassName) >> 16) == 0)
        return Create(dwExStyle, nullptr,
                      static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpClassName)), dwStyle,
                      hWndParent, hMenu, hInstance, lpParam, lpWindowName);
    std::u16string name = lpClassName;
    return Create(dwExStyle, &name, 0, dwStyle, hWndParent, hMenu, hInstance, lpParam,
                  lpWindowName);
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
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (w->destroying) return TRUE;
        w->destroying = true;
    }
    CallProc(w, WM_DESTROY, 0, 0);
    CallProc(w, WM_NCDESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> guard(S().lock);
        S().windows.erase(hWnd);
        --w->cls->windows;
    }
    auto& q = MyQueue();
    std::lock_guard<std::mutex> guard(DispatcherLock());
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                  [hWnd](const MSG& m) { return m.hwnd == hWnd; }),
                   q.posted.end());
    KillWindowTimers(q.thread, hWnd);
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
            if (Msg == WM_GETTEXTLENGTH) return static_cast<LRESULT>(text.size());
            auto out = reinterpret_cast<LPWSTR>(lParam);
            if (!out || wParam == 0) return 0;
            const size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
            text.copy(out, n);
            out[n] = 0;
            return static_cast<LRESULT>(n);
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
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return Post(w->owner, hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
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
    auto m = std::make_shared<SentMessage>(SentMessage{hWnd, Msg, wParam, lParam});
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
        if (TakePosted(q, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true))
            return lpMsg->message == WM_QUIT ? 0 : 1;
        WaitDispatcherUntil(lock, NextTimerDue(q, hWnd, wMsgFilterMin, wMsgFilterMax));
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
        kinds.timers = (only & QS_TIMER) != 0;
    }
    QueueObject& q = MyQueue();
    std::unique_lock<std::mutex> lock(DispatcherLock());
    HandleSent(lock, q);
    return TakePosted(q, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0,
                      kinds)
               ? TRUE
               : FALSE;
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg) {
    return PeekMessageW(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg);
}

BOOL WINAPI TranslateMessage(const MSG*) {
    return FALSE;  // no keyboard, so no character messages to make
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
    auto w = LookupWindow(lpMsg->hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (w->owner != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return CallProc(w, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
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
    if (hWnd) {
        auto w = LookupWindow(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->owner != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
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

std::vector<ShutdownBlockCall> ShutdownBlockCalls() {
    std::lock_guard<std::mutex> guard(Blocks().lock);
    return Blocks().calls;
}

void ClearShutdownBlockCalls() {
    std::lock_guard<std::mutex> guard(Blocks().lock);
    Blocks().calls.clear();
}

}  // namespace winsys::testing
