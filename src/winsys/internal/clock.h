// The clock of the stand-in: real, or virtual under
// winsys::testing::UseVirtualClock.
#pragma once

#include <chrono>
#include <mutex>

#include "winsys/base.h"

namespace winsys {

// Milliseconds since an arbitrary start; virtual when the virtual clock is on.
ULONGLONG TickCountMs();

// How far the virtual clock has moved since it was switched on (0 on the
// real clock). System time adds it, so file times and dates move with it.
LONGLONG VirtualOffsetMs();

// Under the dispatcher lock `lock`: waits on the dispatcher condition until
// it is notified or the tick count reaches `deadlineMs` (INFINITE-like
// deadlines are ULLONG_MAX). Works for both clocks.
void WaitDispatcherUntil(std::unique_lock<std::mutex>& lock, ULONGLONG deadlineMs);

}  // namespace winsys
