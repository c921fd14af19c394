// Thread-local slots.
#pragma once

#include "winsys/base.h"

namespace Common {

class Tls {
public:
    static constexpr DWORD OUT_OF_INDEXES = 0xFFFFFFFFu;

    // A new slot, or OUT_OF_INDEXES.
    static DWORD Alloc();
    static void* GetValue(DWORD key);
    static bool Free(DWORD key);
};

}  // namespace Common
