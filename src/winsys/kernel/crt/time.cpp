// The C runtime's clock over the system time of the machine.
#include "winsys/crt.h"
#include "winsys/systime.h"

namespace {
// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kUnixEpochFileTime = 116444736000000000ull;
constexpr std::uint64_t kIntervalsPerSecond = 10000000ull;
}  // namespace

std::int64_t _time64(std::int64_t* timer) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t intervals =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // Times before 1970 give negative seconds, rounded towards the past.
    const std::int64_t since =
        static_cast<std::int64_t>(intervals) - static_cast<std::int64_t>(kUnixEpochFileTime);
    std::int64_t seconds = since / static_cast<std::int64_t>(kIntervalsPerSecond);
    if (since % static_cast<std::int64_t>(kIntervalsPerSecond) < 0) --seconds;
    if (timer) *timer = seconds;
    return seconds;
}
