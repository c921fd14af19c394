// Calendar time over the C library's conversions, extended beyond the
// C library's window (1970 to early 3001) by shifting a date into a
// reference year of the same shape: 1970 for earlier dates, 3000 for later
// ones. Outside that window only the time-zone offset comes from the
// reference year; the calendar itself is computed here (proleptic
// Gregorian).
#include "core/datetime.h"

#include <cerrno>
#include <cstring>

#include "core/assert.h"

namespace Common {
namespace {

// The last second the C library's 64-bit conversions take.
constexpr LONGLONG CRT_MAX_SECONDS = 32535244799LL;
constexpr LONGLONG SECONDS_PER_DAY = 86400;
constexpr LONGLONG NS_PER_SECOND = 1000000000LL;

LONGLONG FloorDiv(LONGLONG a, LONGLONG b) {
    LONGLONG q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
LONGLONG FloorMod(LONGLONG a, LONGLONG b) {
    return a - FloorDiv(a, b) * b;
}

bool IsLeapYear(LONGLONG year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days from 1970-01-01 to year-month(1-12)-day.
LONGLONG DaysFromCivil(LONGLONG y, LONGLONG m, LONGLONG d) {
    y -= m <= 2;
    const LONGLONG era = FloorDiv(y, 400);
    const LONGLONG yoe = y - era * 400;
    const LONGLONG doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const LONGLONG doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(LONGLONG z, LONGLONG* year, int* month, int* day) {
    z += 719468;
    const LONGLONG era = FloorDiv(z, 146097);
    const LONGLONG doe = z - era * 146097;
    const LONGLONG yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const LONGLONG doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const LONGLONG mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2);
}

// The calendar fields of `seconds` read as UTC.
void UtcFields(LONGLONG seconds, std::tm* tm) {
    LONGLONG days = FloorDiv(seconds, SECONDS_PER_DAY);
    LONGLONG sod = seconds - days * SECONDS_PER_DAY;
    LONGLONG year = 0;
    int month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    std::memset(tm, 0, sizeof(*tm));
    tm->tm_sec = static_cast<int>(sod % 60);
    tm->tm_min = static_cast<int>(sod / 60 % 60);
    tm->tm_hour = static_cast<int>(sod / 3600);
    tm->tm_mday = day;
    tm->tm_mon = month - 1;
    tm->tm_year = static_cast<int>(year - 1900);
    tm->tm_wday = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
    tm->tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
    tm->tm_isdst = 0;
#ifdef __USE_MISC
    tm->tm_gmtoff = 0;
    tm->tm_zone = "UTC";
#endif
}

// Wall-clock seconds (the fields read as UTC) of a broken-down time.
LONGLONG WallSeconds(const std::tm& tm) {
    return DaysFromCivil(tm.tm_year + 1900LL, tm.tm_mon + 1, 1) * SECONDS_PER_DAY +
           (tm.tm_mday - 1LL) * SECONDS_PER_DAY + tm.tm_hour * 3600LL + tm.tm_min * 60LL +
           tm.tm_sec;
}

bool InRange(LONGLONG seconds) {
    LONGLONG since1601 = 0;
    if (__builtin_add_overflow(seconds, DateTime::EPOCH_1601, &since1601)) return false;
    return since1601 >= 0 && since1601 <= DateTime::MAX_SECONDS_1601;
}

// The reference year of `year`, and the day of that year that stands for
// day `yday` (counted from 0) of `year`: one less from 29 February on in a
// leap year, as the reference years are common years.
void ReferenceDay(LONGLONG year, LONGLONG yday, LONGLONG* refYear, LONGLONG* refDay) {
    *refYear = year <= 1970 ? 1970 : 3000;
    *refDay = (IsLeapYear(year) && yday >= 59) ? yday - 1 : yday;
}

// mktime that tells a genuine -1 from a failure.
bool MakeLocal(std::tm* tm, LONGLONG* seconds) {
    errno = 0;
    std::time_t t = std::mktime(tm);
    if (t == static_cast<std::time_t>(-1) && errno != 0) return false;
    *seconds = static_cast<LONGLONG>(t);
    return true;
}

// Local seconds of the wall-clock time `wall` (fields read as UTC), or
// false when it cannot be had.
bool LocalFromWall(LONGLONG wall, int isDst, LONGLONG* seconds) {
    std::tm fields{};
    UtcFields(wall, &fields);
    LONGLONG year = fields.tm_year + 1900LL;
    if (year >= 1970 && year <= 3001) {
        std::tm t = fields;
        t.tm_isdst = isDst;
        t.tm_wday = t.tm_yday = -1;
        LONGLONG s = 0;
        if (MakeLocal(&t, &s) && s >= 0 && s <= CRT_MAX_SECONDS) {
            *seconds = s;
            return true;
        }
        // Inside the window a failure of the C library stays a failure.
        if (year > 1970 && year <= 3000) return false;
        if (year == 1970 && (fields.tm_yday > 0)) return false;
    }
    // The same wall time in the reference year gives the offset.
    LONGLONG refYear = 0, refDay = 0;
    ReferenceDay(year, fields.tm_yday, &refYear, &refDay);
    std::tm t{};
    t.tm_year = static_cast<int>(refYear - 1900);
    t.tm_mon = 0;
    t.tm_mday = static_cast<int>(refDay + 1);
    t.tm_hour = fields.tm_hour;
    t.tm_min = fields.tm_min;
    t.tm_sec = fields.tm_sec;
    t.tm_isdst = isDst;
    t.tm_wday = t.tm_yday = -1;
    LONGLONG refSeconds = 0;
    if (!MakeLocal(&t, &refSeconds)) return false;
    LONGLONG refWall = (DaysFromCivil(refYear, 1, 1) + refDay) * SECONDS_PER_DAY +
                       fields.tm_hour * 3600LL + fields.tm_min * 60LL + fields.tm_sec;
    LONGLONG offset = refWall - refSeconds;
    return !__builtin_sub_overflow(wall, offset, seconds);
}

// Wall-clock seconds from fields that may lie outside their ranges.
bool WallFromFields(LONGLONG year, LONGLONG month0, LONGLONG mday, LONGLONG hour, LONGLONG minute,
                    LONGLONG second, LONGLONG* wall) {
    // Keep every intermediate far inside 64 bits: the range is about
    // 2.9e7 years.
    constexpr LONGLONG LIMIT = 4000000000000000LL;
    auto tooBig = [](LONGLONG v) { return v > LIMIT || v < -LIMIT; };
    if (tooBig(year) || tooBig(month0) || tooBig(mday) || tooBig(hour) || tooBig(minute) ||
        tooBig(second))
        return false;
    year += FloorDiv(month0, 12);
    LONGLONG month = FloorMod(month0, 12) + 1;
    if (year > 100000000LL || year < -100000000LL) return false;
    __int128 total =
        static_cast<__int128>(DaysFromCivil(year, month, 1) + (mday - 1)) * SECONDS_PER_DAY +
        static_cast<__int128>(hour) * 3600 + static_cast<__int128>(minute) * 60 + second;
    if (total > INT64_MAX || total < INT64_MIN) return false;
    *wall = static_cast<LONGLONG>(total);
    return true;
}

}  // namespace

bool DateTime::ToTm(int kind, LONGLONG seconds, std::tm* tm) {
    if (!InRange(seconds)) return false;
    if (kind != LOCAL) {
        UtcFields(seconds, tm);
        return true;
    }
    if (seconds >= 0 && seconds <= CRT_MAX_SECONDS) {
        std::time_t t = static_cast<std::time_t>(seconds);
        return ::localtime_r(&t, tm) != nullptr;
    }
    // Outside the C library's window: the offset of the same moment in the
    // reference year, applied to the real date.
    std::tm utc{};
    UtcFields(seconds, &utc);
    LONGLONG refYear = 0, refDay = 0;
    ReferenceDay(utc.tm_year + 1900LL, utc.tm_yday, &refYear, &refDay);
    LONGLONG secondOfDay = utc.tm_hour * 3600LL + utc.tm_min * 60LL + utc.tm_sec;
    std::time_t equivalent = static_cast<std::time_t>(
        (DaysFromCivil(refYear, 1, 1) + refDay) * SECONDS_PER_DAY + secondOfDay);
    std::tm ref{};
    if (!::localtime_r(&equivalent, &ref)) return false;
    LONGLONG offset = ref.tm_gmtoff;
    LONGLONG local = 0;
    if (__builtin_add_overflow(seconds, offset, &local)) return false;
    UtcFields(local, tm);
    tm->tm_isdst = ref.tm_isdst;
    tm->tm_gmtoff = ref.tm_gmtoff;
    tm->tm_zone = ref.tm_zone;
    return true;
}

DateTime::DateTime(int kind) : Kind_(kind) {
    SetInvalid();
}

DateTime::DateTime(int kind, LONGLONG seconds, LONG nanoseconds) : Kind_(kind) {
    if (seconds == INVALID_SECONDS) {
        SetInvalid();
        return;
    }
    LONGLONG carry = FloorDiv(nanoseconds, NS_PER_SECOND);
    LONGLONG ns = FloorMod(nanoseconds, NS_PER_SECOND);
    if (__builtin_add_overflow(seconds, carry, &seconds) || !ToTm(kind, seconds, &Tm_)) {
        SetInvalid();
        return;
    }
    Seconds_ = seconds;
    Nanoseconds_ = static_cast<LONG>(ns);
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second,
                   LONGLONG nanoseconds, int isDst, int kind)
    : Kind_(kind) {
    LONGLONG carry = FloorDiv(nanoseconds, NS_PER_SECOND);
    LONGLONG ns = FloorMod(nanoseconds, NS_PER_SECOND);
    LONGLONG wall = 0;
    if (!WallFromFields(year, month - 1LL, day, hour, minute, static_cast<LONGLONG>(second) + carry,
                        &wall)) {
        SetInvalid();
        return;
    }
    LONGLONG seconds = wall;
    if (kind == LOCAL && !LocalFromWall(wall, isDst, &seconds)) {
        SetInvalid();
        return;
    }
    if (!ToTm(kind, seconds, &Tm_)) {
        SetInvalid();
        return;
    }
    Seconds_ = seconds;
    Nanoseconds_ = static_cast<LONG>(ns);
}

void DateTime::SetInvalid() {
    std::memset(&Tm_, 0, sizeof(Tm_));
    Seconds_ = INVALID_SECONDS;
    Nanoseconds_ = 0;
}

DateTime DateTime::NowLocal() {
    std::timespec ts{};
    if (std::timespec_get(&ts, TIME_UTC) != TIME_UTC) return DateTime(LOCAL);
    return DateTime(LOCAL, ts.tv_sec, static_cast<LONG>(ts.tv_nsec / 1000000 * 1000000));
}

DateTime DateTime::NowUtc() {
    std::timespec ts{};
    if (std::timespec_get(&ts, TIME_UTC) != TIME_UTC) return DateTime(UTC);
    return DateTime(UTC, ts.tv_sec, static_cast<LONG>(ts.tv_nsec / 1000000 * 1000000));
}

DateTime DateTime::FromSystemTime(const SYSTEMTIME& st, int kind, int isDst) {
    DateTime value(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                   st.wMilliseconds * 1000000LL, isDst, kind);
    if (!value.IsSystemValid()) value.SetInvalid();
    return value;
}

bool DateTime::IsSystemValid() const {
    return IsValid() && Seconds_ + EPOCH_1601 <= MAX_SYSTEM_SECONDS_1601;
}

SYSTEMTIME DateTime::ToSystemTime() const {
    SYSTEMTIME st{};
    COMMON_ASSERT(IsSystemValid());
    if (!IsSystemValid()) return st;
    st.wYear = static_cast<WORD>(Tm_.tm_year + 1900);
    st.wMonth = static_cast<WORD>(Tm_.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(Tm_.tm_wday);
    st.wDay = static_cast<WORD>(Tm_.tm_mday);
    st.wHour = static_cast<WORD>(Tm_.tm_hour);
    st.wMinute = static_cast<WORD>(Tm_.tm_min);
    st.wSecond = static_cast<WORD>(Tm_.tm_sec);
    st.wMilliseconds = static_cast<WORD>(Nanoseconds_ / 1000000);
    return st;
}

int DateTime::GetYear() const {
    COMMON_ASSERT(IsValid());
    return Tm_.tm_year + 1900;
}
int DateTime::GetMonth() const {
    COMMON_ASSERT(IsValid());
    return Tm_.tm_mon + 1;
}
int DateTime::GetDay() const {
    COMMON_ASSERT(IsValid());
    return Tm_.tm_mday;
}
int DateTime::GetHour() const {
    COMMON_ASSERT(IsValid());
    return Tm_.tm_hour;
}
int DateTime::GetMinute() const {
    COMMON_ASSERT(IsValid());
    return Tm_.tm_min;
}
int DateTime::GetSecond() const {
    COMMON_ASSERT(IsValid());
    return Tm_.tm_sec;
}
int DateTime::GetMillisecond() const {
    COMMON_ASSERT(IsValid());
    return Nanoseconds_ / 1000000;
}

LONGLONG DateTime::DiffMilliseconds(const DateTime& rhs) const {
    COMMON_ASSERT(IsValid() && rhs.IsValid());
    if (!IsValid() || !rhs.IsValid()) return 0;
    return (Seconds_ - rhs.Seconds_) * 1000 + (Nanoseconds_ - rhs.Nanoseconds_) / 1000000;
}

void DateTime::Add(LONGLONG milliseconds) {
    COMMON_ASSERT(IsValid());
    if (!IsValid()) return;
    LONGLONG subMillisecond = Nanoseconds_ % 1000000;
    LONGLONG total = 0;
    if (__builtin_add_overflow(static_cast<LONGLONG>(Nanoseconds_ / 1000000), milliseconds,
                               &total)) {
        SetInvalid();
        return;
    }
    LONGLONG ms = FloorMod(total, 1000);
    LONGLONG carry = FloorDiv(total, 1000);
    // Each field takes its part and carries the rest, rounding down, so a
    // negative amount borrows.
    LONGLONG value = Tm_.tm_sec + carry;
    LONGLONG second = FloorMod(value, 60);
    value = Tm_.tm_min + FloorDiv(value, 60);
    LONGLONG minute = FloorMod(value, 60);
    value = Tm_.tm_hour + FloorDiv(value, 60);
    LONGLONG hour = FloorMod(value, 24);
    carry = FloorDiv(value, 24);
    LONGLONG wall = 0;
    if (!WallFromFields(Tm_.tm_year + 1900LL, Tm_.tm_mon, Tm_.tm_mday + carry, hour, minute, second,
                        &wall)) {
        SetInvalid();
        return;
    }
    LONGLONG seconds = wall;
    if (Kind_ == LOCAL) {
        // The wall clock moves, so the daylight-saving state is the one of
        // the new time; the value's own flag only decides a wall time that
        // occurs twice (the hour the clocks go back).
        int oldDst = Tm_.tm_isdst;
        if (!LocalFromWall(wall, -1, &seconds)) {
            SetInvalid();
            return;
        }
        std::tm check{};
        LONGLONG kept = 0;
        if (oldDst >= 0 && LocalFromWall(wall, oldDst, &kept) && kept != seconds &&
            ToTm(LOCAL, kept, &check) && check.tm_isdst == oldDst && WallSeconds(check) == wall)
            seconds = kept;
    }
    std::tm fields{};
    if (!ToTm(Kind_, seconds, &fields)) {
        SetInvalid();
        return;
    }
    Tm_ = fields;
    Seconds_ = seconds;
    Nanoseconds_ = static_cast<LONG>(ms * 1000000 + subMillisecond);
}

int DateTime::Compare(const DateTime& rhs) const {
    if (!IsValid() || !rhs.IsValid()) {
        if (IsValid() == rhs.IsValid()) return 0;
        return IsValid() ? 1 : -1;
    }
    if (Seconds_ != rhs.Seconds_) return Seconds_ < rhs.Seconds_ ? -1 : 1;
    if (Nanoseconds_ != rhs.Nanoseconds_) return Nanoseconds_ < rhs.Nanoseconds_ ? -1 : 1;
    return 0;
}

}  // namespace Common
