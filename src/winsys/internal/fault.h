// Forced failures for tests: a function that honours them asks
// InjectedFailure(name) first and, when it answers true, fails with the
// error already set as the thread's last error.
#pragma once

#include "winsys/base.h"

namespace winsys {

bool InjectedFailure(const char* function);
// Whether any forced failure is armed at all: a shortcut that skips the
// fail points of the calls it stands for must not be taken while one is.
bool AnyFailureArmed();

}  // namespace winsys

#define WINSYS_FAIL_POINT(name, result)                     \
    do {                                                    \
        if (::winsys::InjectedFailure(name)) return result; \
    } while (0)
