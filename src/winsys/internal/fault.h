// Forced failures for tests: a function that honours them asks
// InjectedFailure(name) first and, when it answers true, fails with the
// error already set as the thread's last error.
#pragma once

#include "winsys/base.h"

namespace winsys {

bool InjectedFailure(const char* function);

}  // namespace winsys

#define WINSYS_FAIL_POINT(name, result)                  \
    do {                                                 \
        if (::winsys::InjectedFailure(name)) return result; \
    } while (0)
