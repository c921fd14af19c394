// Pauses the leak check of AddressSanitizer while it lives: libmsi 0.101
// keeps for good some of what it allocates while reading transforms and
// writing databases.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace winsystest {

struct LeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    LeakCheckPause() {
        __lsan_disable();
    }
    ~LeakCheckPause() {
        __lsan_enable();
    }
#endif
};

}  // namespace winsystest
