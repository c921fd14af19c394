// The MS C runtime functions of the stand-in.
#pragma once

#include <cstdint>

#include "winsys/base.h"
#include "winsys/sync.h"

// --- Threads ---------------------------------------------------------------
// A thread made by CreateThread; returns its handle (close it with
// CloseHandle), or 0 with errno set (EINVAL for a null start routine,
// EAGAIN when no thread can be made).
std::uintptr_t _beginthreadex(void* security, unsigned stack_size,
                              unsigned(WINAPI* start_address)(void*), void* arglist,
                              unsigned initflag, unsigned* thrdaddr);
[[noreturn]] void _endthreadex(unsigned retval);
