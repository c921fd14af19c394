// The system clock of the library's waits and elapsed times, in
// milliseconds (GetSystemTimeAsFileTime, so a test's virtual clock moves it).
#pragma once

#include <cstdint>

#include "winsys/systime.h"

namespace Pdx {

inline std::int64_t SystemTimeMs() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000);
}

}  // namespace Pdx
