// Calendar time across its whole range: 1601, leap days, far years and
// local time around daylight-saving changes.
#include "core/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using Common::DateTime;

// Runs a test under a chosen time zone and restores the previous one.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        const char* previous = std::getenv("TZ");
        if (previous) Previous_ = previous, HadPrevious_ = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (HadPrevious_)
            ::setenv("TZ", Previous_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string Previous_;
    bool HadPrevious_ = false;
};

struct Expected {
    int year, month, day, hour, minute, second, millisecond;
    int weekday;    // 0 = Sunday
    int dayOfYear;  // from 0
    int dst;
};

std::string Describe(const DateTime& value) {
    if (!value.IsValid()) return "invalid";
    const std::tm& tm = value.GetCalendarFields();
    char text[96];
    std::snprintf(text, sizeof(text), "%d-%02d-%02d %02d:%02d:%02d.%03d wd%d yd%d dst%d",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  value.GetMillisecond(), tm.tm_wday, tm.tm_yday, tm.tm_isdst);
    return text;
}

std::string Describe(const Expected& e) {
    char text[96];
    std::snprintf(text, sizeof(text), "%d-%02d-%02d %02d:%02d:%02d.%03d wd%d yd%d dst%d", e.year,
                  e.month, e.day, e.hour, e.minute, e.second, e.millisecond, e.weekday, e.dayOfYear,
                  e.dst);
    return text;
}

TEST(DateTime, BreaksSecondsDownAcrossTheWholeRange) {
    TimeZone zone("Europe/Berlin");
    struct Case {
        const char* what;
        int kind;
        LONGLONG seconds;
        bool valid;
        Expected expected;
    } cases[] = {
        {"epoch", DateTime::UTC, 0, true, {1970, 1, 1, 0, 0, 0, 0, 4, 0, 0}},
        {"one before the epoch", DateTime::UTC, -1, true, {1969, 12, 31, 23, 59, 59, 0, 3, 364, 0}},
        {"first second", DateTime::UTC, -11644473600LL, true, {1601, 1, 1, 0, 0, 0, 0, 1, 0, 0}},
        {"before the first second", DateTime::UTC, -11644473601LL, false, {}},
        {"last of the C window",
         DateTime::UTC,
         32535244799LL,
         true,
         {3001, 1, 1, 7, 59, 59, 0, 4, 0, 0}},
        {"first past the C window",
         DateTime::UTC,
         32535244800LL,
         true,
         {3001, 1, 1, 8, 0, 0, 0, 4, 0, 0}},
        {"leap day before 1970",
         DateTime::UTC,
         -310521600LL,
         true,
         {1960, 2, 29, 0, 0, 0, 0, 1, 59, 0}},
        {"day after it", DateTime::UTC, -310435200LL, true, {1960, 3, 1, 0, 0, 0, 0, 2, 60, 0}},
        {"1600 rule: 2000-02-29",
         DateTime::UTC,
         951782400LL,
         true,
         {2000, 2, 29, 0, 0, 0, 0, 2, 59, 0}},
        {"leap day after 3000",
         DateTime::UTC,
         33266073600LL,
         true,
         {3024, 2, 29, 0, 0, 0, 0, 0, 59, 0}},
        {"3100 is no leap year",
         DateTime::UTC,
         35664451200LL,
         true,
         {3100, 3, 1, 0, 0, 0, 0, 4, 59, 0}},
        {"end of SYSTEMTIME",
         DateTime::UTC,
         922314988799LL - 11644473600LL,
         true,
         {30827, 12, 31, 23, 59, 59, 0, 5, 364, 0}},
        {"last second",
         DateTime::UTC,
         922337189107199LL,
         true,
         {29229671, 12, 31, 23, 59, 59, 0, 4, 364, 0}},
        {"past the last second", DateTime::UTC, 922337189107200LL, false, {}},
        {"invalid marker", DateTime::UTC, DateTime::INVALID_SECONDS, false, {}},
        // Local time in Berlin (CET/CEST).
        {"local epoch", DateTime::LOCAL, 0, true, {1970, 1, 1, 1, 0, 0, 0, 4, 0, 0}},
        {"local before the epoch", DateTime::LOCAL, -1, true, {1970, 1, 1, 0, 59, 59, 0, 4, 0, 0}},
        {"local first second",
         DateTime::LOCAL,
         -11644473600LL,
         true,
         {1601, 1, 1, 1, 0, 0, 0, 1, 0, 0}},
        {"local leap day evening 1960",
         DateTime::LOCAL,
         -310440600LL,
         true,
         {1960, 2, 29, 23, 30, 0, 0, 1, 59, 0}},
        {"summer 2024", DateTime::LOCAL, 1719835200LL, true, {2024, 7, 1, 14, 0, 0, 0, 1, 182, 1}},
        {"summer of 3500 (rules of 3000)",
         DateTime::LOCAL,
         48297808800LL,
         true,
         {3500, 7, 1, 12, 0, 0, 0, 0, 181, 1}},
    };
    for (const auto& c : cases) {
        DateTime value(c.kind, c.seconds, 0);
        EXPECT_EQ(value.IsValid(), c.valid) << c.what;
        EXPECT_EQ(value.GetKind(), c.kind) << c.what;
        if (c.valid) {
            EXPECT_EQ(Describe(value), Describe(c.expected)) << c.what;
            EXPECT_EQ(value.GetSeconds(), c.seconds) << c.what;
        } else {
            EXPECT_EQ(value.GetSeconds(), DateTime::INVALID_SECONDS) << c.what;
            EXPECT_EQ(value.GetCalendarFields().tm_mday, 0) << c.what;
        }
    }
}

TEST(DateTime, FieldsAndSecondsRoundTripInBothKindsAndZones) {
    for (const char* zoneName : {"UTC0", "Europe/Berlin", "America/New_York", "Asia/Kolkata"}) {
        TimeZone zone(zoneName);
        for (LONGLONG seconds : {-11644473600LL, -310440600LL, -1LL, 0LL, 1711846800LL,
                                 1729990800LL, 32535244800LL, 48297808800LL, 922337189107199LL}) {
            for (int kind : {DateTime::LOCAL, DateTime::UTC}) {
                DateTime value(kind, seconds, 123000000);
                ASSERT_TRUE(value.IsValid()) << zoneName << " " << seconds;
                const std::tm& tm = value.GetCalendarFields();
                DateTime back(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              tm.tm_sec, 123000000, tm.tm_isdst, kind);
                EXPECT_EQ(back.GetSeconds(), seconds) << zoneName << " " << seconds << " " << kind;
                EXPECT_EQ(back.GetMillisecond(), 123);
            }
        }
    }
}

TEST(DateTime, LocalTimeAcrossDaylightSavingChanges) {
    TimeZone zone("Europe/Berlin");
    struct Case {
        const char* what;
        Expected start;  // dst is the flag given
        LONGLONG addMs;
        Expected end;
    } cases[] = {
        {"a day over the spring change keeps the wall clock",
         {2024, 3, 30, 12, 0, 0, 0, 0, 0, 0},
         86400000LL,
         {2024, 3, 31, 12, 0, 0, 0, 0, 90, 1}},
        {"a day over the autumn change keeps the wall clock",
         {2024, 10, 26, 12, 0, 0, 0, 0, 0, 1},
         86400000LL,
         {2024, 10, 27, 12, 0, 0, 0, 0, 300, 0}},
        {"inside the repeated hour the value's own flag decides",
         {2024, 10, 27, 2, 30, 0, 0, 0, 0, 1},
         60000LL,
         {2024, 10, 27, 2, 31, 0, 0, 0, 300, 1}},
        {"the second pass of the repeated hour",
         {2024, 10, 27, 2, 30, 0, 0, 0, 0, 0},
         60000LL,
         {2024, 10, 27, 2, 31, 0, 0, 0, 300, 0}},
        {"backwards over the spring change",
         {2024, 3, 31, 12, 0, 0, 0, 0, 0, 1},
         -86400000LL,
         {2024, 3, 30, 12, 0, 0, 0, 6, 89, 0}},
    };
    for (const auto& c : cases) {
        DateTime value(c.start.year, c.start.month, c.start.day, c.start.hour, c.start.minute,
                       c.start.second, 0, c.start.dst, DateTime::LOCAL);
        ASSERT_TRUE(value.IsValid()) << c.what;
        value.Add(c.addMs);
        EXPECT_EQ(Describe(value), Describe(c.end)) << c.what;
    }
    // The two passes of 02:30 on the autumn change are an hour apart.
    DateTime summer(2024, 10, 27, 2, 30, 0, 0, 1, DateTime::LOCAL);
    DateTime winter(2024, 10, 27, 2, 30, 0, 0, 0, DateTime::LOCAL);
    EXPECT_EQ(winter.DiffMilliseconds(summer), 3600000);
}

TEST(DateTime, AddCarriesAndBorrowsOnTheWallClock) {
    struct Case {
        Expected start;
        LONGLONG addMs;
        Expected end;
    } cases[] = {
        {{2024, 1, 1, 23, 59, 59, 600, 0, 0, 0}, 1500, {2024, 1, 2, 0, 0, 1, 100, 2, 1, 0}},
        {{2024, 1, 2, 0, 0, 0, 200, 0, 0, 0}, -500, {2024, 1, 1, 23, 59, 59, 700, 1, 0, 0}},
        {{1960, 2, 28, 23, 0, 0, 0, 0, 0, 0}, 3600000, {1960, 2, 29, 0, 0, 0, 0, 1, 59, 0}},
        {{1601, 1, 1, 0, 0, 0, 500, 0, 0, 0}, -400, {1601, 1, 1, 0, 0, 0, 100, 1, 0, 0}},
        {{3000, 12, 31, 23, 59, 59, 0, 0, 0, 0}, 1000, {3001, 1, 1, 0, 0, 0, 0, 4, 0, 0}},
        {{2024, 3, 1, 0, 0, 0, 0, 0, 0, 0}, -86400000LL * 366, {2023, 3, 1, 0, 0, 0, 0, 3, 59, 0}},
    };
    for (const auto& c : cases) {
        DateTime value(c.start.year, c.start.month, c.start.day, c.start.hour, c.start.minute,
                       c.start.second, c.start.millisecond * 1000000LL, 0, DateTime::UTC);
        value.Add(c.addMs);
        EXPECT_EQ(Describe(value), Describe(c.end)) << Describe(c.start) << " + " << c.addMs;
    }
    // The sub-millisecond part stays.
    DateTime value(DateTime::UTC, 0, 1234567);
    value.Add(1);
    EXPECT_EQ(value.GetNanoseconds(), 2234567);
    // Before the first second the value becomes invalid.
    DateTime first(DateTime::UTC, -11644473600LL, 0);
    first.Add(-1);
    EXPECT_FALSE(first.IsValid());
}

TEST(DateTime, FieldConstructionNormalisesOutOfRangeFields) {
    struct Case {
        int year, month, day, hour, minute, second;
        LONGLONG ns;
        Expected expected;
    } cases[] = {
        {2023, 13, 1, 0, 0, 0, 0, {2024, 1, 1, 0, 0, 0, 0, 1, 0, 0}},
        {2024, 0, 1, 0, 0, 0, 0, {2023, 12, 1, 0, 0, 0, 0, 5, 334, 0}},
        {2024, 2, 30, 0, 0, 0, 0, {2024, 3, 1, 0, 0, 0, 0, 5, 60, 0}},
        {2024, 1, 1, 0, 0, 0, 1500000000LL, {2024, 1, 1, 0, 0, 1, 500, 1, 0, 0}},
        {2024, 1, 1, 0, 0, -1, 0, {2023, 12, 31, 23, 59, 59, 0, 0, 364, 0}},
        {1601, 1, 1, 0, 0, 0, -1, {}},
    };
    for (const auto& c : cases) {
        DateTime value(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ns, 0, DateTime::UTC);
        if (c.expected.year == 0) {
            EXPECT_FALSE(value.IsValid());
        } else {
            EXPECT_EQ(Describe(value), Describe(c.expected));
        }
    }
    // Far outside every range: invalid, never an overflow.
    EXPECT_FALSE(DateTime(2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647,
                          INT64_MAX, 0, DateTime::UTC)
                     .IsValid());
    EXPECT_FALSE(DateTime(DateTime::UTC, INT64_MAX, 999999999).IsValid());
}

TEST(DateTime, SystemTimeConversionAndItsRange) {
    SYSTEMTIME st{2024, 2, 4, 29, 13, 14, 15, 678};
    DateTime value = DateTime::FromSystemTime(st, DateTime::UTC, -1);
    ASSERT_TRUE(value.IsSystemValid());
    SYSTEMTIME back = value.ToSystemTime();
    EXPECT_EQ(back.wYear, 2024);
    EXPECT_EQ(back.wMonth, 2);
    EXPECT_EQ(back.wDayOfWeek, 4);
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wHour, 13);
    EXPECT_EQ(back.wMinute, 14);
    EXPECT_EQ(back.wSecond, 15);
    EXPECT_EQ(back.wMilliseconds, 678);

    // A value of the year 40000 is valid, but no SYSTEMTIME holds it.
    DateTime far(40000, 1, 1, 0, 0, 0, 0, 0, DateTime::UTC);
    EXPECT_TRUE(far.IsValid());
    EXPECT_FALSE(far.IsSystemValid());
    SYSTEMTIME zero = far.ToSystemTime();
    EXPECT_EQ(zero.wYear, 0);
    EXPECT_EQ(zero.wDay, 0);
    SYSTEMTIME last{30827, 12, 0, 31, 23, 59, 59, 999};
    EXPECT_TRUE(DateTime::FromSystemTime(last, DateTime::UTC, -1).IsValid());
    SYSTEMTIME past{30827, 12, 0, 31, 23, 59, 60, 0};
    EXPECT_FALSE(DateTime::FromSystemTime(past, DateTime::UTC, -1).IsValid());
}

TEST(DateTime, CompareAndDifference) {
    DateTime invalid(DateTime::UTC);
    DateTime a(DateTime::UTC, 100, 500000000);
    DateTime b(DateTime::UTC, 100, 600000000);
    DateTime first(DateTime::UTC, -11644473600LL, 0);
    EXPECT_EQ(invalid.Compare(first), -1);
    EXPECT_EQ(first.Compare(invalid), 1);
    EXPECT_EQ(invalid.Compare(DateTime(DateTime::LOCAL)), 0);
    EXPECT_EQ(a.Compare(b), -1);
    EXPECT_EQ(b.Compare(a), 1);
    EXPECT_EQ(a.Compare(DateTime(DateTime::LOCAL, 100, 500000000)), 0);
    EXPECT_EQ(b.DiffMilliseconds(a), 100);
    EXPECT_EQ(first.DiffMilliseconds(a), (-11644473600LL - 100) * 1000 - 500);
}

TEST(DateTime, NowIsValidAndLocalAndUtcAgree) {
    DateTime local = DateTime::NowLocal();
    DateTime utc = DateTime::NowUtc();
    ASSERT_TRUE(local.IsValid());
    ASSERT_TRUE(utc.IsValid());
    EXPECT_EQ(local.GetKind(), DateTime::LOCAL);
    EXPECT_LT(std::llabs(utc.DiffMilliseconds(local)), 5000);
    EXPECT_EQ(utc.GetNanoseconds() % 1000000, 0);
}

}  // namespace
