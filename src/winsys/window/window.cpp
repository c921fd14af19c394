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

#include "internal/ansi.h"
#include "internal/clock.h"
#include "internal/fault.h"
#include "internal/handles.h"
#include "internal/hooks.h"
#include "winsys/sync.h"

namespace winsys {
namespace {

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
    bool IsSignaled(DWORD) const override { return !sent.empty() || !posted.empty() || quit; }
    bool Acquire(DWORD) override { return false; }  // reading the queue takes the messages

    DWORD thread = 0;
    HANDLE handle = nullptr;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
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
    bool destroying = false;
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

// Takes (or looks at) the first posted message that matches; under `lock`.
bool TakePosted(QueueObject& q, MSG* out, HWND hwnd, UINT low, UINT high, bool remove) {
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!Matches(*it, hwnd, low, high)) continue;
        *out = *it;
        if (remove) q.posted.erase(it);
        return true;
    }
    if (q.quit && ((low == 0 && high == 0) || (WM_QUIT >= low && WM_QUIT <= high))) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = static_cast<WPARAM>(q.quitCode);
        if (remove) q.quit = false;
        return true;
    }
    return false;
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
    }
}
const bool g_registered = (AddResetHook(&ResetQueues), true);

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
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->owner != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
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
    std::lock_guard<std::mutex> guard(DispatcherLock());
    auto& q = MyQueue();
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                  [hWnd](const MSG& m) { return m.hwnd == hWnd; }),
                   q.posted.end());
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

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
    switch (Msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            if (hWnd) DestroyWindow(hWnd);
            return 0;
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
        DispatcherCondition().wait(lock);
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
    QueueObject& q = MyQueue();
    std::unique_lock<std::mutex> lock(DispatcherLock());
    HandleSent(lock, q);
    return TakePosted(q, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0)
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
    for (;;) {
        {
            // Sent messages are handled here, as on Windows, without
            // counting as input the caller asked for.
            std::unique_lock<std::mutex> lock(DispatcherLock());
            if (!q.sent.empty()) HandleSent(lock, q);
            if (dwWakeMask == 0 && q.posted.empty() && !q.quit) {
                // Nothing of the queue counts: wait on the handles only.
                lock.unlock();
                if (nCount == 0) {
                    Sleep(dwMilliseconds);
                    return WAIT_TIMEOUT;
                }
                return WaitForMultipleObjects(nCount, handles, (dwFlags & MWMO_WAITALL) != 0,
                                              dwMilliseconds);
            }
        }
        DWORD left = INFINITE;
        if (deadline != ULLONG_MAX) {
            ULONGLONG now = TickCountMs();
            left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        DWORD r = WaitForMultipleObjects(nCount + 1, handles, FALSE, left);
        if (r != WAIT_OBJECT_0 + nCount) return r;
        std::unique_lock<std::mutex> lock(DispatcherLock());
        if (!q.posted.empty() || q.quit) return WAIT_OBJECT_0 + nCount;
        // Only sent messages: handle them and wait on.
        HandleSent(lock, q);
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
