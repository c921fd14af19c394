// Threads of the stand-in: the waitable thread object and the state each
// thread keeps for itself.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "internal/handles.h"
#include "winsys/sync.h"

namespace winsys {

// A thread, signalled once it has ended. Fields are guarded by the
// dispatcher lock.
class ThreadObject : public KernelObject {
public:
    HandleKind Kind() const override { return HandleKind::Thread; }
    bool IsWaitable() const override { return true; }
    bool IsSignaled(DWORD) const override { return ended; }

    DWORD id = 0;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    int priority = 0;
    DWORD suspendCount = 0;
    // Unnamed mutexes this thread owns; abandoned when it ends.
    std::vector<std::weak_ptr<KernelObject>> ownedMutexes;
    // Set (by the thread itself, before it first takes one) once the
    // thread has owned a named mutex: its end then looks for the named
    // mutexes it still owns.
    std::atomic<bool> ownedNamedMutex{false};
};

// The calling thread's id once GetCurrentThreadId has given it (0 before;
// a forked child's thread starts again at 0).
extern
    __attribute__((tls_model("initial-exec"), visibility("hidden"))) thread_local DWORD t_threadId;

// GetCurrentThreadId without the call through the library's exported entry
// once the id is known.
inline DWORD CurrentThreadId() {
    const DWORD id = t_threadId;
    return id ? id : GetCurrentThreadId();
}

// What a thread keeps for itself (thread-local: read and written only by
// the thread itself).
struct ThreadState {
    ~ThreadState();
    // The thread's object: set at start for threads the stand-in made,
    // made on demand for others (the main thread).
    std::shared_ptr<ThreadObject> thread;
    // The security area's impersonation token of this thread (null: the
    // thread runs as the process).
    std::shared_ptr<KernelObject> impersonationToken;
    // Exit code handed to ExitThread.
    DWORD exitCode = 0;
};

ThreadState& CurrentThreadState();

// The calling thread's object (made on demand). Takes no lock, so it may
// be called under the dispatcher lock.
std::shared_ptr<ThreadObject> CurrentThreadObject();

// Marks `thread` ended with `exitCode` (once), abandons the mutexes it
// owns and wakes its waiters.
void FinishThread(const std::shared_ptr<ThreadObject>& thread, DWORD exitCode);

// Under the dispatcher lock: gives up every mutex `thread` still owns,
// marking it abandoned (implemented with the mutexes).
void AbandonMutexesLocked(ThreadObject& thread);

}  // namespace winsys
