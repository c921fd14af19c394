#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

ULONGLONG Ticks(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME Ft(ULONGLONG t) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(t);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return ft;
}

std::string Text(const SYSTEMTIME& st) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow%u", st.wYear, st.wMonth,
                  st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek);
    return buf;
}

// Runs a test under another TZ and restores the previous one after.
class Zone : public ::testing::Test {
protected:
    void Use(const char* tz) {
        const char* old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        if (old) oldTz_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", oldTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST(FileTime, CalendarConversions) {
    struct Case {
        ULONGLONG ticks;
        const char* text;
    } cases[] = {
        {0, "1601-01-01 00:00:00.000 dow1"},
        {116444736000000000ull, "1970-01-01 00:00:00.000 dow4"},
        {125911584000000000ull + 1234 * 10000ull, "2000-01-01 00:00:01.234 dow6"},
        {0x7FFFFFFFFFFFFFFFull, "30828-09-14 02:48:05.477 dow4"},
    };
    for (const Case& c : cases) {
        SYSTEMTIME st;
        FILETIME ft = Ft(c.ticks);
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(Text(st), c.text);
        FILETIME back;
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
        EXPECT_EQ(Ticks(back), c.ticks - c.ticks % 10000);  // milliseconds only
    }
    // Past the largest FILETIME.
    FILETIME big = Ft(0x8000000000000000ull);
    SYSTEMTIME st;
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&big, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(FileTime, SystemTimeValidation) {
    SYSTEMTIME leap = St(2024, 2, 29, 23, 59, 59, 999);
    leap.wDayOfWeek = 6;  // wrong on purpose: ignored
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&leap, &ft));
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wDayOfWeek, 4);  // a Thursday
    SYSTEMTIME bad[] = {
        St(2023, 2, 29),          St(1600, 12, 31),
        St(2024, 13, 1),          St(2024, 0, 1),
        St(2024, 4, 31),          St(2024, 1, 0),
        St(2024, 1, 1, 24),       St(2024, 1, 1, 0, 60),
        St(2024, 1, 1, 0, 0, 60), St(2024, 1, 1, 0, 0, 0, 1000),
        St(30828, 9, 14, 3),
    };
    for (const SYSTEMTIME& s : bad) {
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&s, &ft)) << Text(s);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(FileTime, CompareAndCurrentTime) {
    FILETIME a = Ft(5), b = Ft(0x100000000ull), c = Ft(5);
    EXPECT_EQ(CompareFileTime(&a, &b), -1);
    EXPECT_EQ(CompareFileTime(&b, &a), 1);
    EXPECT_EQ(CompareFileTime(&a, &c), 0);

    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    LONGLONG unix = static_cast<LONGLONG>(Ticks(now) / 10000000ull) - 11644473600LL;
    EXPECT_LE(std::llabs(unix - static_cast<LONGLONG>(std::time(nullptr))), 2);
    SYSTEMTIME st;
    GetSystemTime(&st);
    FILETIME fromSt;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &fromSt));
    LONGLONG gap = static_cast<LONGLONG>(Ticks(fromSt)) - static_cast<LONGLONG>(Ticks(now));
    EXPECT_GE(gap, -10000);  // SYSTEMTIME keeps milliseconds only
    EXPECT_LE(gap, 20000000);
}

TEST_F(Zone, BerlinAcrossTheChanges) {
    Use("Europe/Berlin");
    struct Case {
        SYSTEMTIME utc;
        SYSTEMTIME local;
    } cases[] = {
        {St(2024, 1, 15, 12), St(2024, 1, 15, 13)},
        {St(2024, 3, 31, 0, 59, 59), St(2024, 3, 31, 1, 59, 59)},  // last second of CET
        {St(2024, 3, 31, 1), St(2024, 3, 31, 3)},                  // first of CEST
        {St(2024, 7, 1, 22, 30), St(2024, 7, 2, 0, 30)},           // across midnight
        {St(2024, 10, 27, 0, 30), St(2024, 10, 27, 2, 30)},        // the repeated hour, CEST
        {St(2024, 10, 27, 1, 30), St(2024, 10, 27, 2, 30)},        // and again in CET
        {St(2024, 10, 27, 2), St(2024, 10, 27, 3)},
    };
    TIME_ZONE_INFORMATION tz;
    ASSERT_NE(GetTimeZoneInformation(&tz), TIME_ZONE_ID_INVALID);
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.utc));
        SYSTEMTIME local;
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
        SYSTEMTIME expected = c.local;
        expected.wDayOfWeek = local.wDayOfWeek;
        EXPECT_EQ(Text(local), Text(expected));
        SYSTEMTIME viaRules;
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tz, &c.utc, &viaRules));
        EXPECT_EQ(Text(viaRules), Text(local));
    }
    // Local to UTC: a repeated hour reads as daylight time, a skipped hour too.
    struct Back {
        SYSTEMTIME local;
        SYSTEMTIME utc;
    } back[] = {
        {St(2024, 1, 15, 13), St(2024, 1, 15, 12)},
        {St(2024, 10, 27, 2, 30), St(2024, 10, 27, 0, 30)},
        {St(2024, 10, 27, 3, 0), St(2024, 10, 27, 2, 0)},
        {St(2024, 3, 31, 2, 30), St(2024, 3, 31, 0, 30)},
        {St(2024, 3, 31, 3, 0), St(2024, 3, 31, 1, 0)},
        {St(2024, 8, 1, 12), St(2024, 8, 1, 10)},
    };
    for (const Back& b : back) {
        SCOPED_TRACE(Text(b.local));
        SYSTEMTIME utc;
        ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &b.local, &utc));
        SYSTEMTIME expected = b.utc;
        expected.wDayOfWeek = utc.wDayOfWeek;
        EXPECT_EQ(Text(utc), Text(expected));
        SYSTEMTIME viaRules;
        ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(&tz, &b.local, &viaRules));
        EXPECT_EQ(Text(viaRules), Text(utc));
    }
}

TEST_F(Zone, BerlinZoneInformation) {
    Use("Europe/Berlin");
    TIME_ZONE_INFORMATION tz;
    DWORD id = GetTimeZoneInformation(&tz);
    EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(tz.Bias, -60);
    EXPECT_EQ(tz.StandardBias, 0);
    EXPECT_EQ(tz.DaylightBias, -60);
    // Daylight time from the last Sunday of March at 02:00, standard time
    // from the last Sunday of October at 03:00.
    EXPECT_EQ(tz.DaylightDate.wMonth, 3);
    EXPECT_EQ(tz.DaylightDate.wDay, 5);
    EXPECT_EQ(tz.DaylightDate.wDayOfWeek, 0);
    EXPECT_EQ(tz.DaylightDate.wHour, 2);
    EXPECT_EQ(tz.StandardDate.wMonth, 10);
    EXPECT_EQ(tz.StandardDate.wDay, 5);
    EXPECT_EQ(tz.StandardDate.wDayOfWeek, 0);
    EXPECT_EQ(tz.StandardDate.wHour, 3);
    EXPECT_EQ(std::u16string(tz.StandardName), u"CET");
    EXPECT_EQ(std::u16string(tz.DaylightName), u"CEST");
    // The rules give the same answer as the C library for every hour of
    // 2024 (not the year the rules were read from).
    for (ULONGLONG t = 133485408000000000ull; t < 133485408000000000ull + 366ull * 864000000000ull;
         t += 36000000000ull) {
        FILETIME ft = Ft(t);
        SYSTEMTIME utc, a, b;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &utc));
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &a));
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tz, &utc, &b));
        ASSERT_EQ(Text(a), Text(b)) << Text(utc);
    }
}

TEST_F(Zone, SouthernHemisphereRules) {
    // Daylight time from the first Sunday of October to the first Sunday of April.
    Use("Australia/Sydney");
    TIME_ZONE_INFORMATION tz;
    ASSERT_NE(GetTimeZoneInformation(&tz), TIME_ZONE_ID_INVALID);
    EXPECT_EQ(tz.Bias, -600);
    EXPECT_EQ(tz.DaylightBias, -60);
    EXPECT_EQ(tz.DaylightDate.wMonth, 10);
    EXPECT_EQ(tz.DaylightDate.wDay, 1);
    EXPECT_EQ(tz.StandardDate.wMonth, 4);
    EXPECT_EQ(tz.StandardDate.wDay, 1);
    SYSTEMTIME summer = St(2024, 1, 10, 0), winter = St(2024, 7, 10, 0), local;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tz, &summer, &local));
    EXPECT_EQ(local.wHour, 11);
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tz, &winter, &local));
    EXPECT_EQ(local.wHour, 10);
}

TEST_F(Zone, UtcHasNoDaylightTime) {
    Use("UTC");
    TIME_ZONE_INFORMATION tz;
    EXPECT_EQ(GetTimeZoneInformation(&tz), TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(tz.Bias, 0);
    EXPECT_EQ(tz.StandardDate.wMonth, 0);
    SYSTEMTIME st = St(2024, 6, 1, 12), local;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tz, &st, &local));
    EXPECT_EQ(local.wHour, 12);
}

TEST_F(Zone, LocalFileTimeUsesTheCurrentBias) {
    // As on Windows: the bias in effect now, whatever the date converted, so
    // a January and a July time move by the same amount.
    Use("Europe/Berlin");
    time_t now = std::time(nullptr);
    tm parts{};
    localtime_r(&now, &parts);
    LONGLONG shift = static_cast<LONGLONG>(parts.tm_gmtoff) * 10000000LL;
    SYSTEMTIME jan = St(2024, 1, 15, 12), jul = St(2024, 7, 15, 12);
    for (const SYSTEMTIME& s : {jan, jul}) {
        FILETIME utc, local, back;
        ASSERT_TRUE(SystemTimeToFileTime(&s, &utc));
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
        EXPECT_EQ(static_cast<LONGLONG>(Ticks(local) - Ticks(utc)), shift);
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
        EXPECT_EQ(Ticks(back), Ticks(utc));
    }
    SYSTEMTIME lt, ut;
    GetLocalTime(&lt);
    GetSystemTime(&ut);
    FILETIME a, b;
    ASSERT_TRUE(SystemTimeToFileTime(&lt, &a));
    ASSERT_TRUE(SystemTimeToFileTime(&ut, &b));
    LONGLONG diff = static_cast<LONGLONG>(Ticks(a)) - static_cast<LONGLONG>(Ticks(b)) - shift;
    EXPECT_LE(std::llabs(diff), 20000000LL);
}

}  // namespace

// A date set for a test is the system time; it moves with the virtual clock
// only, and a clock switch or the reset between tests ends it.
TEST(FileTime, ATestSetsTheSystemTime) {
    winsys::testing::UseVirtualClock(true);
    EXPECT_FALSE(winsys::testing::SetSystemTime(St(2024, 2, 30)));
    ASSERT_TRUE(winsys::testing::SetSystemTime(St(2024, 3, 5, 7, 8, 9)));
    SYSTEMTIME now{};
    GetSystemTime(&now);
    EXPECT_EQ(Text(now), "2024-03-05 07:08:09.000 dow2");
    winsys::testing::AdvanceClock(61000);
    GetSystemTime(&now);
    EXPECT_EQ(Text(now), "2024-03-05 07:09:10.000 dow2");
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(Text(back), Text(now));
    winsys::testing::UseVirtualClock(false);
    GetSystemTime(&now);
    EXPECT_NE(Text(now), "2024-03-05 07:09:10.000 dow2");
}

TEST(FileTime, TheRuntimeClockFollowsTheSystemTime) {
    winsys::testing::UseVirtualClock(true);
    struct Case {
        SYSTEMTIME time;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {St(1970, 1, 1), 0},
        {St(2024, 3, 5, 7, 8, 9, 999), 1709622489},
        {St(1969, 12, 31, 23, 59, 59, 500), -1},
        {St(1601, 1, 1), -11644473600},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(winsys::testing::SetSystemTime(c.time)) << Text(c.time);
        std::int64_t stored = 7;
        EXPECT_EQ(_time64(&stored), c.seconds) << Text(c.time);
        EXPECT_EQ(stored, c.seconds);
    }
    ASSERT_TRUE(winsys::testing::SetSystemTime(St(2024, 3, 5, 7, 8, 9)));
    winsys::testing::AdvanceClock(900500);
    EXPECT_EQ(_time64(nullptr), 1709622489 + 900);
    winsys::testing::UseVirtualClock(false);
}
