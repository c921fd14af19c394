// Threads: real POSIX threads behind waitable thread objects.
#include "internal/threads.h"

#include <errno.h>
#include <pthread.h>

#include <memory>

#include "internal/fault.h"
#include "internal/handles.h"
#include "winsys/crt.h"
#include "winsys/sync.h"

namespace winsys {
namespace {

struct StartBlock {
    std::shared_ptr<ThreadObject> thread;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
};

thread_local bool t_startedHere = false;

std::shared_ptr<KernelObject> ProvideCurrentThread() {
    return CurrentThreadObject();
}

const bool g_registered = (SetCurrentThreadObjectProvider(&ProvideCurrentThread), true);

// Ends the thread's object when the thread leaves its start routine, by
// return or by ExitThread (whose unwinding runs this destructor).
struct FinishOnExit {
    ~FinishOnExit() {
        ThreadState& state = CurrentThreadState();
        if (state.thread) FinishThread(state.thread, state.exitCode);
    }
};

void* ThreadMain(void* argument) {
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(argument));
    t_startedHere = true;
    ThreadState& state = CurrentThreadState();
    state.thread = block->thread;
    {
        std::unique_lock<std::mutex> lock(DispatcherLock());
        block->thread->id = GetCurrentThreadId();
        DispatcherCondition().notify_all();
        while (block->thread->suspendCount > 0 && !block->thread->ended)
            DispatcherCondition().wait(lock);
        if (block->thread->ended) return nullptr;  // terminated before it ran
    }
    FinishOnExit finish;
    state.exitCode = block->start(block->parameter);
    return nullptr;
}

std::shared_ptr<ThreadObject> LookupThread(HANDLE h) {
    auto thread = LookupHandleAs<ThreadObject>(h, HandleKind::Thread);
    if (!thread) SetLastError(ERROR_INVALID_HANDLE);
    return thread;
}

}  // namespace

ThreadState::~ThreadState() {
    // A thread the stand-in did not start ends here; its waiters wake and
    // its mutexes are abandoned.
    if (thread && !t_startedHere) FinishThread(thread, exitCode);
}

ThreadState& CurrentThreadState() {
    thread_local ThreadState state;
    return state;
}

std::shared_ptr<ThreadObject> CurrentThreadObject() {
    (void)g_registered;
    ThreadState& state = CurrentThreadState();
    if (!state.thread) {
        state.thread = std::make_shared<ThreadObject>();
        state.thread->id = GetCurrentThreadId();
    }
    return state.thread;
}

void FinishThread(const std::shared_ptr<ThreadObject>& thread, DWORD exitCode) {
    {
        std::lock_guard<std::mutex> g(DispatcherLock());
        if (thread->ended) return;
        thread->ended = true;
        thread->exitCode = exitCode;
        AbandonMutexesLocked(*thread);
    }
    NotifyDispatcher();
}

}  // namespace winsys

using namespace winsys;

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                           DWORD dwCreationFlags, LPDWORD lpThreadId) {
    WINSYS_FAIL_POINT("CreateThread", nullptr);
    if (!lpStartAddress ||
        (dwCreationFlags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>();
    thread->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;
    auto* block = new StartBlock{thread, lpStartAddress, lpParameter};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    size_t defaultStack = 0;
    pthread_attr_getstacksize(&attr, &defaultStack);
    if (dwStackSize > defaultStack) pthread_attr_setstacksize(&attr, dwStackSize);
    pthread_t id;
    int rc = pthread_create(&id, &attr, &ThreadMain, block);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        std::unique_lock<std::mutex> lock(DispatcherLock());
        while (thread->id == 0) DispatcherCondition().wait(lock);
    }
    DWORD tid = thread->id;
    HANDLE h = InsertHandle(
        std::move(thread),
        lpThreadAttributes && lpThreadAttributes->bInheritHandle ? HANDLE_FLAG_INHERIT : 0);
    if (lpThreadId) *lpThreadId = tid;
    return h;
}

void WINAPI ExitThread(DWORD dwExitCode) {
    ThreadState& state = CurrentThreadState();
    state.exitCode = dwExitCode;
    if (!t_startedHere) FinishThread(CurrentThreadObject(), dwExitCode);
    // Unwinds the thread's frames; a thread the stand-in started finishes
    // its object on the way out.
    pthread_exit(nullptr);
}

BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode) {
    WINSYS_FAIL_POINT("TerminateThread", FALSE);
    auto thread = LookupThread(hThread);
    if (!thread) return FALSE;
    if (thread == CurrentThreadState().thread) ExitThread(dwExitCode);
    FinishThread(thread, dwExitCode);
    return TRUE;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto thread = LookupThread(hThread);
    if (!thread) return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(DispatcherLock());
    *lpExitCode = thread->ended ? thread->exitCode : STILL_ACTIVE;
    return TRUE;
}

DWORD WINAPI GetThreadId(HANDLE Thread) {
    auto thread = LookupThread(Thread);
    return thread ? thread->id : 0;
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
    WINSYS_FAIL_POINT("SetThreadPriority", FALSE);
    auto thread = LookupThread(hThread);
    if (!thread) return FALSE;
    if (nPriority == THREAD_MODE_BACKGROUND_BEGIN || nPriority == THREAD_MODE_BACKGROUND_END)
        return TRUE;
    bool valid = nPriority == THREAD_PRIORITY_IDLE || nPriority == THREAD_PRIORITY_TIME_CRITICAL ||
                 (nPriority >= THREAD_PRIORITY_LOWEST && nPriority <= THREAD_PRIORITY_HIGHEST);
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(DispatcherLock());
    thread->priority = nPriority;
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
    auto thread = LookupThread(hThread);
    if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard<std::mutex> g(DispatcherLock());
    return thread->priority;
}

DWORD WINAPI ResumeThread(HANDLE hThread) {
    auto thread = LookupThread(hThread);
    if (!thread) return static_cast<DWORD>(-1);
    DWORD previous;
    {
        std::lock_guard<std::mutex> g(DispatcherLock());
        previous = thread->suspendCount;
        if (previous > 0) --thread->suspendCount;
    }
    NotifyDispatcher();
    return previous;
}

std::uintptr_t _beginthreadex(void* security, unsigned stack_size,
                              unsigned(WINAPI* start_address)(void*), void* arglist,
                              unsigned initflag, unsigned* thrdaddr) {
    if (!start_address) {
        errno = EINVAL;
        return 0;
    }
    DWORD id = 0;
    HANDLE h = CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), stack_size, start_address,
                            arglist, initflag, &id);
    if (!h) {
        errno = GetLastError() == ERROR_INVALID_PARAMETER ? EINVAL : EAGAIN;
        return 0;
    }
    if (thrdaddr) *thrdaddr = id;
    return reinterpret_cast<std::uintptr_t>(h);
}

void _endthreadex(unsigned retval) {
    ExitThread(retval);
}
