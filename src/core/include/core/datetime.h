// Calendar time: seconds and nanoseconds since 1970-01-01 00:00:00 UTC
// with their broken-down calendar fields, as local time or as UTC, valid
// from 1601-01-01 on.
#pragma once

#include <ctime>

#include "winsys/base.h"

namespace Common {

class DateTime {
public:
    enum Kind { LOCAL = 1, UTC = 2 };

    // The seconds of the invalid value.
    static constexpr LONGLONG INVALID_SECONDS = static_cast<LONGLONG>(0x8000000000000000ull);
    // Seconds from 1601-01-01 to 1970-01-01.
    static constexpr LONGLONG EPOCH_1601 = 11644473600LL;
    // The last second (counted from 1601) of the range, and of what
    // SYSTEMTIME and FILETIME hold (30827-12-31 23:59:59).
    static constexpr LONGLONG MAX_SECONDS_1601 = 922348833580799LL;
    static constexpr LONGLONG MAX_SYSTEM_SECONDS_1601 = 922314988799LL;

    // The invalid value.
    explicit DateTime(int kind = UTC);
    // A point in time; invalid when the seconds are out of range.
    DateTime(int kind, LONGLONG seconds, LONG nanoseconds);
    // From calendar fields (month 1-12); fields out of their range carry
    // into the next larger one. `isDst` -1 lets the system decide.
    DateTime(int year, int month, int day, int hour, int minute, int second, LONGLONG nanoseconds,
             int isDst, int kind);

    static DateTime NowLocal();
    static DateTime NowUtc();
    // Invalid when the result lies outside what SYSTEMTIME can hold.
    static DateTime FromSystemTime(const SYSTEMTIME& st, int kind, int isDst);
    // All zeros (after an assertion) outside what SYSTEMTIME can hold.
    SYSTEMTIME ToSystemTime() const;

    bool IsValid() const { return Seconds_ != INVALID_SECONDS; }
    bool IsSystemValid() const;

    int GetYear() const;
    int GetMonth() const;  // 1-12
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetMillisecond() const;
    // The calendar fields (C library layout: month 0-11, year - 1900,
    // weekday 0 = Sunday, day of year 0-365, daylight-saving flag).
    const std::tm& GetCalendarFields() const { return Tm_; }

    LONGLONG GetSeconds() const { return Seconds_; }
    LONG GetNanoseconds() const { return Nanoseconds_; }
    int GetKind() const { return Kind_; }

    // (this - other) in milliseconds.
    LONGLONG DiffMilliseconds(const DateTime& rhs) const;
    // Adds milliseconds on the wall clock of the value's kind.
    void Add(LONGLONG milliseconds);
    // -1, 0 or 1; the invalid value sorts before every valid one.
    int Compare(const DateTime& rhs) const;

    // Breaks `seconds` down in the given kind; false when out of range.
    static bool ToTm(int kind, LONGLONG seconds, std::tm* tm);

private:
    void SetInvalid();
    // Computes the seconds from the calendar fields (weekday and day of
    // year ignored) and breaks them down again; invalid on failure.
    void FromFields(std::tm fields, LONGLONG nanoseconds, int kind);

    std::tm Tm_{};
    LONGLONG Seconds_ = INVALID_SECONDS;
    LONG Nanoseconds_ = 0;
    int Kind_ = UTC;
};

}  // namespace Common
