// The conversions between Windows file times and milliseconds since 1970.
#include "fs/file_object.h"
#include "winsys/systime.h"

namespace {

constexpr std::int64_t kEpochDifferenceMs = 11644473600000LL;
constexpr std::int64_t k1980Ms = 119600064000000LL;  // 1980-01-01 in file-time ms

// The file time that stands for "no time" on file systems that record local
// 1980-01-01 00:00 as their zero: that moment in UTC.
std::int64_t NoTimeValue() {
    static const std::int64_t value = [] {
        TIME_ZONE_INFORMATION tz{};
        const DWORD kind = GetTimeZoneInformation(&tz);
        std::int64_t bias = 0;
        switch (kind) {
            case TIME_ZONE_ID_STANDARD:
                bias = tz.Bias + tz.StandardBias;
                break;
            case TIME_ZONE_ID_DAYLIGHT:
                bias = tz.Bias + tz.DaylightBias;
                break;
            case TIME_ZONE_ID_UNKNOWN:
                bias = tz.Bias;
                break;
            default:
                bias = 0;
                break;
        }
        const std::int64_t b = 60000LL * bias;
        return (b + k1980Ms) * 1000;
    }();
    return value;
}

}  // namespace

std::int64_t UnixMsToFileTime(std::int64_t unixMs) {
    if (unixMs == 0) return 0;
    return (unixMs + kEpochDifferenceMs) * 10000;
}

std::int64_t FileTimeToUnixMs(std::int64_t fileTime) {
    if (fileTime == 0 || fileTime == NoTimeValue()) return 0;
    return fileTime / 10000 - kEpochDifferenceMs;
}
