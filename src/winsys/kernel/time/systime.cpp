// System time (the host's UTC clock plus the virtual clock's offset), the
// FILETIME/SYSTEMTIME calendar, and local time. Local time comes from the
// C library under the process's TZ; GetTimeZoneInformation describes that
// zone's rules for the current year in the Windows form (the month, the
// week of the month with 5 for the last, the day of the week and the local
// hour of each change).
#include "winsys/systime.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "internal/clock.h"
#include "internal/fault.h"
#include "internal/hooks.h"
#include "text/text_internal.h"
#include "winsys/testing.h"

namespace winsys {

namespace {

constexpr LONGLONG kTicksPerSecond = 10000000;
constexpr LONGLONG kTicksPerDay = kTicksPerSecond * 86400;
constexpr LONGLONG kUnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
constexpr ULONGLONG kMaxTicks = 0x7FFFFFFFFFFFFFFFull;

ULONGLONG FromFileTime(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME ToFileTime(ULONGLONG ticks) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

bool IsLeap(LONGLONG y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(LONGLONG y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Days from 1601-01-01 to y-m-d (proleptic Gregorian).
LONGLONG DaysFromCivil(LONGLONG y, int m, int d) {
    y -= m <= 2;
    LONGLONG era = (y >= 0 ? y : y - 399) / 400;
    LONGLONG yoe = y - era * 400;
    LONGLONG doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    LONGLONG doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    LONGLONG unixDays = era * 146097 + doe - 719468;
    return unixDays + kUnixEpochSeconds / 86400;
}

void CivilFromDays(LONGLONG days1601, LONGLONG& y, int& m, int& d) {
    LONGLONG z = days1601 - kUnixEpochSeconds / 86400 + 719468;
    LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
    LONGLONG doe = z - era * 146097;
    LONGLONG yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    LONGLONG doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    LONGLONG mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// 0 = Sunday; 1601-01-01 was a Monday.
int DayOfWeek(LONGLONG days1601) {
    return static_cast<int>((days1601 + 1) % 7);
}

SYSTEMTIME TicksToSystemTime(ULONGLONG ticks) {
    SYSTEMTIME st{};
    LONGLONG days = static_cast<LONGLONG>(ticks / kTicksPerDay);
    ULONGLONG rest = ticks % kTicksPerDay;
    LONGLONG y;
    int m, d;
    CivilFromDays(days, y, m, d);
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    st.wDayOfWeek = static_cast<WORD>(DayOfWeek(days));
    st.wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
    st.wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond) % 60);
    st.wSecond = static_cast<WORD>(rest / kTicksPerSecond % 60);
    st.wMilliseconds = static_cast<WORD>(rest / 10000 % 1000);
    return st;
}

// False for a field out of range (the day of the week is not looked at).
bool SystemTimeToTicks(const SYSTEMTIME& st, ULONGLONG& ticks) {
    if (st.wYear < 1601 || st.wYear > 30828 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
        st.wSecond > 59 || st.wMilliseconds > 999)
        return false;
    LONGLONG days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    ULONGLONG t = static_cast<ULONGLONG>(days) * kTicksPerDay +
                  ((st.wHour * 60ull + st.wMinute) * 60ull + st.wSecond) * kTicksPerSecond +
                  st.wMilliseconds * 10000ull;
    if (t > kMaxTicks) return false;
    ticks = t;
    return true;
}

// A date set by testing::SetSystemTime: the ticks it set and the tick
// count (and its kind, virtual or real) at that moment. System time then
// moves on from the set date with the tick count only.
struct SetDate {
    bool on = false;
    ULONGLONG ticks = 0;
    ULONGLONG anchorMs = 0;
    bool virtualClock = false;
};

std::mutex& SetDateLock() {
    static std::mutex m;
    return m;
}

SetDate& TheSetDate() {
    static SetDate date;
    return date;
}

std::atomic<bool> g_dateSet{false};

void ResetSetDate() {
    std::lock_guard<std::mutex> g(SetDateLock());
    TheSetDate() = SetDate{};
    g_dateSet.store(false, std::memory_order_release);
}

const bool g_dateHookRegistered = (AddResetHook(&ResetSetDate), true);

ULONGLONG NowTicks() {
    if (g_dateSet.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(SetDateLock());
        const SetDate& date = TheSetDate();
        // A switch of the clock's kind since the date was set ends it.
        if (date.on && date.virtualClock == testing::VirtualClockActive()) {
            ULONGLONG now = TickCountMs();
            LONGLONG moved = now >= date.anchorMs ? static_cast<LONGLONG>(now - date.anchorMs) : 0;
            return date.ticks + static_cast<ULONGLONG>(moved) * 10000;
        }
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    LONGLONG t = (static_cast<LONGLONG>(ts.tv_sec) + kUnixEpochSeconds) * kTicksPerSecond +
                 ts.tv_nsec / 100 + VirtualOffsetMs() * 10000;
    return static_cast<ULONGLONG>(t < 0 ? 0 : t);
}

LONGLONG UnixSeconds(LONGLONG ticks) {
    LONGLONG s = ticks / kTicksPerSecond;
    if (ticks % kTicksPerSecond < 0) --s;
    return s - kUnixEpochSeconds;
}

// The C library's view of a moment: UTC offset (seconds) and DST flag.
struct LocalInfo {
    long offset = 0;
    bool dst = false;
};

LocalInfo LocalAt(LONGLONG unixSeconds) {
    tzset();
    time_t t = static_cast<time_t>(unixSeconds);
    tm parts{};
    LocalInfo info;
    if (localtime_r(&t, &parts)) {
        info.offset = parts.tm_gmtoff;
        info.dst = parts.tm_isdst > 0;
    }
    return info;
}

// --- Rules of a TIME_ZONE_INFORMATION ----------------------------------

// The local moment (ticks) at which `rule` applies in `year`.
LONGLONG RuleMoment(const SYSTEMTIME& rule, LONGLONG year) {
    int day;
    if (rule.wYear != 0) {
        day = rule.wDay;
    } else {
        LONGLONG first = DaysFromCivil(year, rule.wMonth, 1);
        int firstDow = DayOfWeek(first);
        day = 1 + (rule.wDayOfWeek - firstDow + 7) % 7 + (rule.wDay - 1) * 7;
        while (day > DaysInMonth(year, rule.wMonth)) day -= 7;
    }
    LONGLONG days = DaysFromCivil(year, rule.wMonth, day);
    return days * kTicksPerDay +
           ((rule.wHour * 60LL + rule.wMinute) * 60 + rule.wSecond) * kTicksPerSecond +
           rule.wMilliseconds * 10000LL;
}

bool HasDaylight(const TIME_ZONE_INFORMATION& tz) {
    return tz.StandardDate.wMonth != 0 && tz.DaylightDate.wMonth != 0;
}

// Whether daylight time applies at a UTC moment.
bool DaylightAtUtc(const TIME_ZONE_INFORMATION& tz, LONGLONG utc, LONGLONG year) {
    if (!HasDaylight(tz)) return false;
    LONGLONG minute = 60 * kTicksPerSecond;
    LONGLONG start = RuleMoment(tz.DaylightDate, year) + (tz.Bias + tz.StandardBias) * minute;
    LONGLONG end = RuleMoment(tz.StandardDate, year) + (tz.Bias + tz.DaylightBias) * minute;
    return start < end ? utc >= start && utc < end : utc >= start || utc < end;
}

// Whether daylight time applies at a local moment: from the start of
// daylight time (in standard time) up to its end (in daylight time), so an
// hour the change skips counts as daylight and an hour it repeats too.
bool DaylightAtLocal(const TIME_ZONE_INFORMATION& tz, LONGLONG local, LONGLONG year) {
    if (!HasDaylight(tz)) return false;
    LONGLONG start = RuleMoment(tz.DaylightDate, year);
    LONGLONG end = RuleMoment(tz.StandardDate, year);
    return start < end ? local >= start && local < end : local >= start || local < end;
}

LONGLONG YearOf(LONGLONG ticks) {
    LONGLONG y;
    int m, d;
    CivilFromDays(ticks / kTicksPerDay, y, m, d);
    return y;
}

// The rule form of a change that happens at local time `local` (ticks).
SYSTEMTIME RuleOf(LONGLONG local) {
    SYSTEMTIME st = TicksToSystemTime(static_cast<ULONGLONG>(local));
    SYSTEMTIME rule{};
    rule.wMonth = st.wMonth;
    rule.wDayOfWeek = st.wDayOfWeek;
    rule.wDay = static_cast<WORD>(
        st.wDay + 7 > DaysInMonth(st.wYear, st.wMonth) ? 5 : (st.wDay - 1) / 7 + 1);
    rule.wHour = st.wHour;
    rule.wMinute = st.wMinute;
    rule.wSecond = st.wSecond;
    return rule;
}

// The first second in (from, to] whose DST flag differs from the one at
// `from`; `from` when there is none.
LONGLONG FindChange(LONGLONG from, LONGLONG to) {
    bool flag = LocalAt(from).dst;
    LONGLONG step = 86400;
    LONGLONG t = from;
    while (t < to) {
        LONGLONG next = t + step < to ? t + step : to;
        if (LocalAt(next).dst != flag) {
            LONGLONG lo = t, hi = next;  // flag holds at lo, not at hi
            while (hi - lo > 1) {
                LONGLONG mid = lo + (hi - lo) / 2;
                (LocalAt(mid).dst == flag ? lo : hi) = mid;
            }
            return hi;
        }
        t = next;
    }
    return from;
}

void CopyName(WCHAR* out, const char* name) {
    std::u16string wide = Utf8ToUtf16(name ? name : "");
    size_t n = wide.size() < 31 ? wide.size() : 31;
    for (size_t i = 0; i < n; ++i) out[i] = wide[i];
    out[n] = 0;
}

DWORD CurrentZone(TIME_ZONE_INFORMATION& tz) {
    tz = TIME_ZONE_INFORMATION{};
    LONGLONG now = UnixSeconds(static_cast<LONGLONG>(NowTicks()));
    LocalInfo current = LocalAt(now);
    LONGLONG year = YearOf((now + kUnixEpochSeconds) * kTicksPerSecond);
    LONGLONG yearStart = DaysFromCivil(year, 1, 1) * 86400 - kUnixEpochSeconds;
    LONGLONG yearEnd = DaysFromCivil(year + 1, 1, 1) * 86400 - kUnixEpochSeconds;
    LONGLONG first = FindChange(yearStart, yearEnd);
    LONGLONG second = first != yearStart ? FindChange(first, yearEnd) : yearStart;
    CopyName(tz.StandardName, tzname[0]);
    CopyName(tz.DaylightName, tzname[1]);
    if (first == yearStart || second == first) {
        tz.Bias = static_cast<LONG>(-current.offset / 60);
        return TIME_ZONE_ID_UNKNOWN;
    }
    LONGLONG toDaylight = LocalAt(first).dst ? first : second;
    LONGLONG toStandard = toDaylight == first ? second : first;
    long standardOffset = LocalAt(toStandard).offset;
    long daylightOffset = LocalAt(toDaylight).offset;
    tz.Bias = static_cast<LONG>(-standardOffset / 60);
    tz.StandardBias = 0;
    tz.DaylightBias = static_cast<LONG>(-(daylightOffset - standardOffset) / 60);
    // Each change in the local time that was in effect just before it.
    tz.DaylightDate = RuleOf((toDaylight + standardOffset + kUnixEpochSeconds) * kTicksPerSecond);
    tz.StandardDate = RuleOf((toStandard + daylightOffset + kUnixEpochSeconds) * kTicksPerSecond);
    return current.dst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

// Local ticks of a UTC moment in the process's zone.
LONGLONG ProcessLocal(LONGLONG utc) {
    return utc + LocalAt(UnixSeconds(utc)).offset * kTicksPerSecond;
}

// UTC ticks of a local moment in the process's zone, resolved like the
// rule form: a repeated hour is read as daylight time, a skipped hour too.
LONGLONG ProcessUtc(LONGLONG local) {
    LONGLONG asUtc = UnixSeconds(local);
    LocalInfo before = LocalAt(asUtc - 43200);
    LocalInfo after = LocalAt(asUtc + 43200);
    LocalInfo candidates[2] = {before, after};
    bool valid[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        LocalInfo seen = LocalAt(asUtc - candidates[i].offset);
        valid[i] = seen.offset == candidates[i].offset;
    }
    long offset;
    if (valid[0] && valid[1] && before.offset != after.offset) {
        offset = before.dst ? before.offset : after.offset;
    } else if (valid[0] || valid[1]) {
        offset = valid[0] ? before.offset : after.offset;
    } else {
        offset = before.dst ? before.offset : after.offset;
    }
    return local - offset * kTicksPerSecond;
}

}  // namespace
}  // namespace winsys

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    if (lpSystemTimeAsFileTime) *lpSystemTimeAsFileTime = winsys::ToFileTime(winsys::NowTicks());
}

void WINAPI GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    GetSystemTimeAsFileTime(lpSystemTimeAsFileTime);
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    if (lpSystemTime) *lpSystemTime = winsys::TicksToSystemTime(winsys::NowTicks());
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    if (!lpSystemTime) return;
    auto local = winsys::ProcessLocal(static_cast<LONGLONG>(winsys::NowTicks()));
    *lpSystemTime = winsys::TicksToSystemTime(static_cast<ULONGLONG>(local < 0 ? 0 : local));
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    if (!lpFileTime || !lpSystemTime || winsys::FromFileTime(*lpFileTime) > winsys::kMaxTicks) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpSystemTime = winsys::TicksToSystemTime(winsys::FromFileTime(*lpFileTime));
    return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
    ULONGLONG ticks;
    if (!lpSystemTime || !lpFileTime || !winsys::SystemTimeToTicks(*lpSystemTime, ticks)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpFileTime = winsys::ToFileTime(ticks);
    return TRUE;
}

namespace {

// Windows shifts by the bias in effect now, whatever the date converted.
BOOL ShiftByCurrentBias(const FILETIME* in, LPFILETIME out, int direction) {
    if (!in || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LONGLONG now = winsys::UnixSeconds(static_cast<LONGLONG>(winsys::NowTicks()));
    LONGLONG shift = winsys::LocalAt(now).offset * winsys::kTicksPerSecond * direction;
    ULONGLONG ticks = winsys::FromFileTime(*in);
    if ((shift < 0 && ticks < static_cast<ULONGLONG>(-shift)) ||
        (shift > 0 && ticks + static_cast<ULONGLONG>(shift) > winsys::kMaxTicks)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *out = winsys::ToFileTime(ticks + static_cast<ULONGLONG>(shift));
    return TRUE;
}

}  // namespace

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
    return ShiftByCurrentBias(lpFileTime, lpLocalFileTime, 1);
}

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
    return ShiftByCurrentBias(lpLocalFileTime, lpFileTime, -1);
}

LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
    ULONGLONG a = winsys::FromFileTime(*lpFileTime1);
    ULONGLONG b = winsys::FromFileTime(*lpFileTime2);
    return a < b ? -1 : a > b ? 1 : 0;
}

DWORD WINAPI GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation) {
    WINSYS_FAIL_POINT("GetTimeZoneInformation", TIME_ZONE_ID_INVALID);
    if (!lpTimeZoneInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    return winsys::CurrentZone(*lpTimeZoneInformation);
}

BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                            const SYSTEMTIME* lpUniversalTime,
                                            LPSYSTEMTIME lpLocalTime) {
    ULONGLONG ticks;
    if (!lpUniversalTime || !lpLocalTime || !winsys::SystemTimeToTicks(*lpUniversalTime, ticks)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto utc = static_cast<LONGLONG>(ticks);
    LONGLONG local;
    if (!lpTimeZoneInformation) {
        local = winsys::ProcessLocal(utc);
    } else {
        const TIME_ZONE_INFORMATION& tz = *lpTimeZoneInformation;
        LONGLONG year = winsys::YearOf(utc - tz.Bias * 60 * winsys::kTicksPerSecond);
        LONG bias =
            tz.Bias + (winsys::DaylightAtUtc(tz, utc, year) ? tz.DaylightBias : tz.StandardBias);
        local = utc - bias * 60LL * winsys::kTicksPerSecond;
    }
    if (local < 0 || static_cast<ULONGLONG>(local) > winsys::kMaxTicks) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpLocalTime = winsys::TicksToSystemTime(static_cast<ULONGLONG>(local));
    return TRUE;
}

BOOL WINAPI TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                            const SYSTEMTIME* lpLocalTime,
                                            LPSYSTEMTIME lpUniversalTime) {
    ULONGLONG ticks;
    if (!lpLocalTime || !lpUniversalTime || !winsys::SystemTimeToTicks(*lpLocalTime, ticks)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto local = static_cast<LONGLONG>(ticks);
    LONGLONG utc;
    if (!lpTimeZoneInformation) {
        utc = winsys::ProcessUtc(local);
    } else {
        const TIME_ZONE_INFORMATION& tz = *lpTimeZoneInformation;
        LONGLONG year = winsys::YearOf(local);
        LONG bias = tz.Bias +
                    (winsys::DaylightAtLocal(tz, local, year) ? tz.DaylightBias : tz.StandardBias);
        utc = local + bias * 60LL * winsys::kTicksPerSecond;
    }
    if (utc < 0 || static_cast<ULONGLONG>(utc) > winsys::kMaxTicks) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpUniversalTime = winsys::TicksToSystemTime(static_cast<ULONGLONG>(utc));
    return TRUE;
}

namespace winsys::testing {

bool SetSystemTime(const SYSTEMTIME& time) {
    (void)g_dateHookRegistered;
    ULONGLONG ticks = 0;
    if (!SystemTimeToTicks(time, ticks)) return false;
    std::lock_guard<std::mutex> g(SetDateLock());
    SetDate& date = TheSetDate();
    date.on = true;
    date.ticks = ticks;
    date.anchorMs = TickCountMs();
    date.virtualClock = VirtualClockActive();
    g_dateSet.store(true, std::memory_order_release);
    return true;
}

}  // namespace winsys::testing
