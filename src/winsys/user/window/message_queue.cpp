// The message queue of every thread: posted, sent and input messages,
// timers, WM_QUIT and the waits on them, and tasks of the stand-in run on a
// window's thread.
//
// A thread's queue is a waitable object in the handle table, signalled while
// it holds a message, so MsgWaitForMultipleObjects is a plain wait that has
// the queue as its last handle. Queues are guarded by the dispatcher lock.
#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/ansi.h"
#include "internal/clock.h"
#include "internal/fault.h"
#include "internal/handles.h"
#include "internal/hooks.h"
#include "internal/window_tasks.h"
#include "window_state.h"
#include "winsys/sync.h"
#include "winsys/window.h"

using namespace winsys;
using namespace winsys::wnd;

namespace winsys::wnd {
namespace {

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

}  // namespace
}  // namespace winsys::wnd

namespace winsys::wnd {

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

}  // namespace winsys::wnd

namespace winsys::wnd {

// The cursor position of the last message the thread took.
thread_local POINT t_messagePos{};

}  // namespace winsys::wnd

namespace winsys::wnd {
namespace {

// Handles every message sent to this thread, with `lock` held on entry and
// on return; the procedures run without it.
//
// A sent message always completes: when its procedure (or task) throws,
// the sender gets 0 and the exception goes on in this thread, out of the
// call that handled the message (GetMessageW, PeekMessageW, SendMessageW or
// MsgWaitForMultipleObjectsEx), as one of a dispatched message leaves
// DispatchMessageW. Messages still queued wait for the next such call.
void HandleSent(std::unique_lock<std::mutex>& lock, QueueObject& q) {
    while (!q.sent.empty()) {
        auto m = q.sent.front();
        q.sent.pop_front();
        lock.unlock();
        LRESULT result = 0;
        std::exception_ptr thrown;
        try {
            if (m->task)
                m->task();
            else
                result = CallHwnd(m->hwnd, m->message, m->wParam, m->lParam);
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        m->result = result;
        m->done = true;
        NotifyDispatcher();
        if (thrown) std::rethrow_exception(thrown);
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

}  // namespace
}  // namespace winsys::wnd

namespace winsys::wnd {
namespace {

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

}  // namespace
}  // namespace winsys::wnd

namespace winsys::wnd {

// Kills the timers of `hwnd` on the queue of `thread`.
void KillWindowTimers(DWORD thread, HWND hwnd) {
    auto it = S().queues.find(thread);
    if (it == S().queues.end()) return;
    auto& timers = it->second->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [hwnd](const Timer& t) { return t.hwnd == hwnd; }),
                 timers.end());
}

}  // namespace winsys::wnd

namespace winsys::wnd {
namespace {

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

}  // namespace
}  // namespace winsys::wnd

namespace winsys::wnd {
namespace {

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
const bool g_queuesReset = (AddResetHook(&ResetQueues), true);

}  // namespace
}  // namespace winsys::wnd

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
            if (input) {
                ActivateOnClick(*lpMsg);
                AimKeyAtFocus(*lpMsg);
            }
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
    if (input) AimKeyAtFocus(*lpMsg);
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
