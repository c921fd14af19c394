/*
 * Answers both ids from the kernel; a thread's id is fetched once and kept.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include "winsys/base.h"

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD WINAPI GetCurrentThreadId() {
    thread_local DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
    return id;
}
