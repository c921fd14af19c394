// Localized dates and times: formatting with the locale's pictures and
// parsing them back.
#include "platform/time_format.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "platform_fixture.h"
#include "winsys/windows.h"

namespace {

using Common::DateTime;

class TimeFormatTest : public ::testing::Test {
protected:
    void TearDown() override { SetThreadLocale(0x0409); }
};

std::string Utf8(const std::u16string& s) {
    return Core::ConvertToUtf8(s);
}

TEST_F(TimeFormatTest, EnglishShortDateParses) {
    auto f = Common::CreateTimeFormat(0, 0);
    struct Case {
        const char16_t* text;
        int year, month, day;  // year 0: refused
    } cases[] = {
        {u"12/31/2024", 2024, 12, 31},
        {u"  ,12/31/2024", 2024, 12, 31},  // leading non-alphanumerics skipped
        {u"12/31", 1970, 12, 31},          // the rest of the picture is ignored
        {u"1/5/2001", 2001, 1, 5},
        {u"2/29/2024", 2024, 2, 29},
        // Dates that do not exist are refused, not carried into the next
        // month or year.
        {u"13/1/2024", 0, 0, 0},
        {u"14/1/2024", 0, 0, 0},
        {u"2/30/2024", 0, 0, 0},
        {u"2/29/2023", 0, 0, 0},
        {u"0/10/2024", 0, 0, 0},
        {u"12/32/2024", 0, 0, 0},
        {u"12-31-2024", 0, 0, 0},
        {u"12/31/24", 0, 0, 0},  // yyyy needs four digits
        {u"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        DateTime value;
        int rc = f->Parse(c.text, value);
        if (c.year == 0) {
            EXPECT_EQ(-1, rc) << Utf8(c.text);
            EXPECT_FALSE(value.IsValid()) << Utf8(c.text);
            continue;
        }
        ASSERT_EQ(0, rc) << Utf8(c.text);
        EXPECT_EQ(DateTime::LOCAL, value.GetKind());
        EXPECT_EQ(c.year, value.GetYear()) << Utf8(c.text);
        EXPECT_EQ(c.month, value.GetMonth()) << Utf8(c.text);
        EXPECT_EQ(c.day, value.GetDay()) << Utf8(c.text);
        EXPECT_EQ(0, value.GetHour());
    }
}

TEST_F(TimeFormatTest, TimeOnlyTriesTheFixedPicturesFirst) {
    auto f = Common::CreateTimeFormat(0, 1);
    struct Case {
        const char16_t* text;
        int hour, minute, second;  // hour -1: refused
    } cases[] = {
        {u"10:30 PM", 22, 30, 0}, {u"22:30", 22, 30, 0},     {u"12:00:05 AM", 0, 0, 5},
        {u"12 PM", 12, 0, 0},     {u"1:02:03 PM", 13, 2, 3}, {u"25:00", -1, 0, 0},
        {u"13:00 PM", -1, 0, 0},  {u"10:61", -1, 0, 0},      {u"noon", -1, 0, 0},
    };
    for (const Case& c : cases) {
        DateTime value;
        int rc = f->Parse(c.text, value);
        if (c.hour < 0) {
            EXPECT_EQ(-1, rc) << Utf8(c.text);
            continue;
        }
        ASSERT_EQ(0, rc) << Utf8(c.text);
        EXPECT_EQ(1970, value.GetYear());
        EXPECT_EQ(c.hour, value.GetHour()) << Utf8(c.text);
        EXPECT_EQ(c.minute, value.GetMinute()) << Utf8(c.text);
        EXPECT_EQ(c.second, value.GetSecond()) << Utf8(c.text);
    }
}

TEST_F(TimeFormatTest, FormatsWithTheLocalePictures) {
    DateTime value(2024, 12, 31, 21, 5, 9, 0, -1, DateTime::LOCAL);
    std::u16string text;
    struct Case {
        LCID locale;
        int kind, mode;
        const char* expected;
    } cases[] = {
        {0x0409, 0, 0, "12/31/2024"}, {0x0409, 1, 0, "Tuesday, December 31, 2024"},
        {0x0409, 0, 1, "9:05:09 PM"}, {0x0409, 0, 2, "12/31/2024 9:05:09 PM"},
        {0x0407, 0, 0, "31.12.2024"}, {0x0407, 2, 2, "Dienstag, 31. Dezember 2024 21:05:09"},
        {0x0409, 5, 0, ""},  // no date picture
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetThreadLocale(c.locale));
        auto f = Common::CreateTimeFormat(c.kind, c.mode);
        int n = f->Format(value, text);
        EXPECT_EQ(c.expected, Utf8(text)) << c.kind << " " << c.mode;
        EXPECT_EQ(text.empty(), n == 0);
    }
    auto f = Common::CreateTimeFormat(0, 0);
    text = u"stale";
    EXPECT_EQ(0, f->Format(DateTime(), text));
    EXPECT_TRUE(text.empty());
    text = u"stale";
    EXPECT_EQ(0, f->Format(DateTime(40000, 1, 1, 0, 0, 0, 0, -1, DateTime::UTC), text));
    EXPECT_TRUE(text.empty());
}

TEST_F(TimeFormatTest, NamesAndTwoDigitYearsParse) {
    ASSERT_TRUE(SetThreadLocale(0x0407));
    auto longDate = Common::CreateTimeFormat(1, 0);  // "dddd, d. MMMM yyyy"
    DateTime value;
    ASSERT_EQ(0, longDate->Parse(u"Dienstag, 31. M\u00e4rz 2026", value));
    EXPECT_EQ(3, value.GetMonth());
    EXPECT_EQ(31, value.GetDay());
    // An unknown name consumes nothing; the literal after it then decides.
    EXPECT_EQ(-1, longDate->Parse(u"Dienstag, 31. Brumaire 2026", value));

    auto both = Common::CreateTimeFormat(0, 2);  // "dd.MM.yyyy HH:mm:ss"
    ASSERT_EQ(0, both->Parse(u"01.02.2003 04:05:06", value));
    EXPECT_EQ(2003, value.GetYear());
    EXPECT_EQ(4, value.GetHour());
    EXPECT_EQ(6, value.GetSecond());

    // A picture with a two-digit year reads it with a century (00-49 in
    // this century, 50-99 in the last), so such pictures are usable.
    SetThreadLocale(0x0409);
    struct Case {
        const char16_t* text;
        int year;
    } years[] = {
        {u"31/12/24", 2024}, {u"01/01/49", 2049}, {u"01/01/50", 1950}, {u"01/01/99", 1999}};
    Common::TimeFormatWin picture(u"dd/MM/yy", u"HH:mm", 0);
    for (const Case& c : years) {
        ASSERT_EQ(0, picture.Parse(c.text, value)) << Utf8(c.text);
        EXPECT_EQ(c.year, value.GetYear()) << Utf8(c.text);
    }
    // Quoted literals and the abbreviated names.
    Common::TimeFormatWin quoted(u"'on' ddd MMM d yyyy", u"", 0);
    ASSERT_EQ(0, quoted.Parse(u"on Tue Dec 31 2024", value));
    EXPECT_EQ(12, value.GetMonth());
    EXPECT_EQ(31, value.GetDay());
    EXPECT_EQ(-1, quoted.Parse(u"at Tue Dec 31 2024", value));
}

}  // namespace
