// Forced failures for tests: a function that honours them asks
// InjectedFailure(name) first and, when it answers true, fails with the
// error already set as the thread's last error.
#pragma once

#include <atomic>

#include "winsys/base.h"

namespace winsys {

namespace fault_detail {
// How many functions have a forced failure armed.
extern std::atomic<unsigned> g_armed;
// The armed case of InjectedFailure.
bool TakeFailure(const char* function);
}  // namespace fault_detail

// The common answer (nothing armed) is one load, inline in every fail point.
inline bool InjectedFailure(const char* function) {
    if (fault_detail::g_armed.load(std::memory_order_acquire) == 0) return false;
    return fault_detail::TakeFailure(function);
}
// Whether any forced failure is armed at all: a shortcut that skips the
// fail points of the calls it stands for must not be taken while one is.
bool AnyFailureArmed();

}  // namespace winsys

#define WINSYS_FAIL_POINT(name, result)                     \
    do {                                                    \
        if (::winsys::InjectedFailure(name)) return result; \
    } while (0)
