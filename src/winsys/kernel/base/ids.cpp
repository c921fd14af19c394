#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "internal/threads.h"
#include "winsys/base.h"

DWORD WINAPI GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

namespace winsys {

// The calling thread's id, 0 until its first query. Initial-exec TLS keeps
// the hot path (every critical section asks) to one load instead of a call
// into the dynamic loader; winsys is linked at start-up, never dlopen'd.
__attribute__((tls_model("initial-exec"))) thread_local DWORD t_threadId = 0;

}  // namespace winsys

namespace {

using winsys::t_threadId;

// A forked child's one thread has a new id.
void ForgetThreadId() {
    t_threadId = 0;
}
const int g_atfork = ::pthread_atfork(nullptr, nullptr, &ForgetThreadId);

}  // namespace

DWORD WINAPI GetCurrentThreadId() {
    (void)g_atfork;
    DWORD id = t_threadId;
    if (id == 0) {
        id = static_cast<DWORD>(::syscall(SYS_gettid));
        t_threadId = id;
    }
    return id;
}
