// Locales: defaults from the profile, the thread locale, locale
// information and the date and time picture language.
#include "winsys/nls.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "winsys/module.h"
#include "winsys/testing.h"
#include "winsys/winerror.h"

namespace {

// Checks locale lookups and date and time formatting for US English and German, mostly through
// tables of inputs and expected text. Info, Date and Time each make one call with a 128-character
// buffer, drop the terminator that the returned count includes, and turn a zero return into
// "<fail>", so that a table can list failures beside results. Counts, short buffers and error
// codes are checked by direct calls. Tests that change the profile or thread locale set it back at
// the end, since either would outlast them.
std::u16string Info(LCID lcid, LCTYPE type) {
    WCHAR buffer[128] = {};
    int n = GetLocaleInfoW(lcid, type, buffer, 128);
    return n > 0 ? std::u16string(buffer, static_cast<size_t>(n - 1)) : u"<fail>";
}

// A null picture selects the locale's own format, short or long according to flags. The time is
// always given here, so the case without one has to call the function directly.
std::u16string Date(LCID lcid, DWORD flags, const SYSTEMTIME& st, const char16_t* picture) {
    WCHAR buffer[128] = {};
    int n = GetDateFormatW(lcid, flags, &st, picture, buffer, 128);
    return n > 0 ? std::u16string(buffer, static_cast<size_t>(n - 1)) : u"<fail>";
}

// An empty result has a count of 1 and comes back as an empty string, which keeps it apart from a
// failure.
std::u16string Time(LCID lcid, DWORD flags, const SYSTEMTIME& st, const char16_t* picture) {
    WCHAR buffer[128] = {};
    int n = GetTimeFormatW(lcid, flags, &st, picture, buffer, 128);
    return n > 0 ? std::u16string(buffer, static_cast<size_t>(n - 1)) : u"<fail>";
}

TEST(Nls, DefaultsComeFromTheProfile) {
    EXPECT_EQ(0x0409u, GetUserDefaultLCID());
    EXPECT_EQ(0x0409u, GetThreadLocale());
    // The user and system locales differ on purpose, which shows which of the two each call
    // follows: the thread locale goes with the user's, 0x0407.
    winsys::testing::LoadProfile(
        "locale:\n  user_locale: 0x0407\n  system_locale: 0x0409\n  ui_language: 0x0407\n");
    EXPECT_EQ(0x0407u, GetUserDefaultLCID());
    EXPECT_EQ(0x0407, GetUserDefaultLangID());
    EXPECT_EQ(0x0409, GetSystemDefaultLangID());
    EXPECT_EQ(0x0407, GetUserDefaultUILanguage());
    EXPECT_EQ(0x0407u, GetThreadLocale());
    // LOCALE_USER_DEFAULT stands for whatever the profile names, so these are the German forms.
    EXPECT_EQ(std::u16string(u"dd.MM.yyyy"), Info(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE));
    EXPECT_EQ(std::u16string(u","), Info(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL));
    winsys::testing::LoadProfile("");
}

TEST(Nls, ThreadLocale) {
    EXPECT_TRUE(SetThreadLocale(0x0407));
    EXPECT_EQ(0x0407u, GetThreadLocale());
    EXPECT_FALSE(SetThreadLocale(0x0411));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    // The refused locale must leave the earlier one in place.
    EXPECT_EQ(0x0407u, GetThreadLocale());
    // The thread locale stays set after the test ends, so it goes back to the value the other
    // tests start from.
    EXPECT_TRUE(SetThreadLocale(0x0409));
}

TEST(Nls, LocaleInformation) {
    // One lookup per row. LOCALE_NOUSEROVERRIDE is a flag of the type: combined with the type it
    // changes nothing here, combined with the locale it makes an unknown locale. German has no
    // morning marker, so that row expects an empty string, not a failure.
    struct Case {
        LCID lcid;
        LCTYPE type;
        const char16_t* expected;
    } cases[] = {
        {0x0409, LOCALE_SSHORTDATE, u"M/d/yyyy"},
        {0x0409, LOCALE_SLONGDATE, u"dddd, MMMM d, yyyy"},
        {0x0409, LOCALE_STIMEFORMAT, u"h:mm:ss tt"},
        {0x0409, LOCALE_S1159, u"AM"},
        {0x0409, LOCALE_S2359, u"PM"},
        {0x0409, LOCALE_SDAYNAME1, u"Monday"},
        {0x0409, LOCALE_SDAYNAME7, u"Sunday"},
        {0x0409, LOCALE_SABBREVDAYNAME3, u"Wed"},
        {0x0409, LOCALE_SMONTHNAME12, u"December"},
        {0x0409, LOCALE_SABBREVMONTHNAME9, u"Sep"},
        {0x0409, LOCALE_SISO639LANGNAME, u"en"},
        {0x0409, LOCALE_SISO3166CTRYNAME, u"US"},
        {0x0409, LOCALE_SNAME, u"en-US"},
        {0x0409, LOCALE_IDEFAULTANSICODEPAGE, u"1252"},
        {0x0407, LOCALE_STIMEFORMAT, u"HH:mm:ss"},
        {0x0407, LOCALE_S1159, u""},
        {0x0407, LOCALE_SMONTHNAME3, u"M\u00e4rz"},
        {0x0407, LOCALE_SABBREVDAYNAME2, u"Di"},
        {0x0409, LOCALE_SDECIMAL, u"."},
        {0x0407, LOCALE_SDECIMAL, u","},
        {0x0407 | LOCALE_NOUSEROVERRIDE, LOCALE_SNAME, u"<fail>"},  // not a locale
        {0x0409, LOCALE_SNAME | LOCALE_NOUSEROVERRIDE, u"en-US"},
        {0x0411, LOCALE_SNAME, u"<fail>"},
        {0x0409, 0x7777, u"<fail>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(c.expected), Info(c.lcid, c.type)) << c.lcid << " " << c.type;

    // The size protocol.
    EXPECT_EQ(9, GetLocaleInfoW(0x0409, LOCALE_SSHORTDATE, nullptr, 0));
    // "M/d/yyyy" has 8 characters and needs 9 with its terminator, so 4 must fail with 0 instead
    // of giving a shortened text.
    WCHAR small[4];
    EXPECT_EQ(0, GetLocaleInfoW(0x0409, LOCALE_SSHORTDATE, small, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    DWORD number = 0;
    // With LOCALE_RETURN_NUMBER the call writes a DWORD instead of text. Sizes are still counted
    // in WCHARs, so the 4 bytes are passed and returned as 2.
    EXPECT_EQ(2, GetLocaleInfoW(0x0409, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                                reinterpret_cast<LPWSTR>(&number), 2));
    EXPECT_EQ(1252u, number);
    WCHAR name[LOCALE_NAME_MAX_LENGTH];
    // The name is found without regard to case and comes back in its standard spelling: 5
    // characters and a terminator make 6.
    EXPECT_EQ(6, GetLocaleInfoEx(u"de-de", LOCALE_SNAME, name, LOCALE_NAME_MAX_LENGTH));
    EXPECT_EQ(std::u16string(u"de-DE"), name);
    char ansi[16];
    // In the ANSI form the umlaut is the single byte E4, so the four letters and the terminator
    // make 5 bytes.
    EXPECT_EQ(5, GetLocaleInfoA(0x0407, LOCALE_SMONTHNAME3, ansi, 16));
    EXPECT_EQ(std::string("M\xe4rz"), ansi);
}

// Programs find GetLocaleInfoEx at run time; the language identifier comes
// as a number or as four hexadecimal digits.
TEST(Nls, LanguageIdentifierThroughGetProcAddress) {
    using Function = int(WINAPI*)(LPCWSTR, LCTYPE, LPWSTR, int);
    // The cast must match the real signature and calling convention, as the compiler cannot check
    // a function found by name.
    const auto getLocaleInfoEx = reinterpret_cast<Function>(
        GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "GetLocaleInfoEx"));
    ASSERT_NE(getLocaleInfoEx, nullptr);
    // The same identifier is asked for twice per locale, once as a number and once as text.
    struct Case {
        const char16_t* name;
        DWORD language;
    } cases[] = {{u"de-DE", 0x0407}, {u"en-US", 0x0409}};
    for (const Case& c : cases) {
        DWORD value = 0;
        EXPECT_EQ(getLocaleInfoEx(c.name, LOCALE_ILANGUAGE | LOCALE_RETURN_NUMBER,
                                  reinterpret_cast<LPWSTR>(&value), 2),
                  2)
            << c.language;
        EXPECT_EQ(value, c.language) << c.language;
        WCHAR text[8] = {};
        // Four hexadecimal digits and the terminator.
        EXPECT_EQ(getLocaleInfoEx(c.name, LOCALE_ILANGUAGE, text, 8), 5) << c.language;
    }
    WCHAR text[8] = {};
    EXPECT_EQ(getLocaleInfoEx(u"en-US", LOCALE_ILANGUAGE, text, 8), 5);
    EXPECT_EQ(std::u16string(text), u"0409");
    DWORD value = 0;
    // An unknown locale name returns 0, where a known one returns 2.
    EXPECT_EQ(getLocaleInfoEx(u"xx-XX", LOCALE_ILANGUAGE | LOCALE_RETURN_NUMBER,
                              reinterpret_cast<LPWSTR>(&value), 2),
              0);
}

TEST(Nls, DatePictures) {
    // The third field is the day of the week. It says 0, Sunday, although the date is a Tuesday,
    // so the day names in the table already depend on a computed weekday.
    SYSTEMTIME st{2024, 3, 0, 5, 7, 8, 9, 0};  // Tuesday 2024-03-05 07:08:09
    // Repeating a letter selects the form: for the 5th, d gives 5, dd gives 05, ddd Tue and dddd
    // Tuesday. Text in single quotes is copied, and a doubled quote inside it stands for one
    // quote, so 'd''M' d becomes d'M 5. Letters without a meaning, such as x, pass through.
    struct Case {
        LCID lcid;
        DWORD flags;
        const char16_t* picture;
        const char16_t* expected;
    } cases[] = {
        {0x0409, 0, nullptr, u"3/5/2024"},
        {0x0409, DATE_LONGDATE, nullptr, u"Tuesday, March 5, 2024"},
        {0x0407, 0, nullptr, u"05.03.2024"},
        {0x0407, DATE_LONGDATE, nullptr, u"Dienstag, 5. M\u00e4rz 2024"},
        {0x0409, 0, u"yyyy yy y", u"2024 24 24"},
        {0x0409, 0, u"dddd ddd dd d", u"Tuesday Tue 05 5"},
        {0x0409, 0, u"MMMM MMM MM M", u"March Mar 03 3"},
        {0x0409, 0, u"'d''M' d", u"d'M 5"},
        {0x0409, 0, u"d-x-M", u"5-x-3"},
        {0x0409, DATE_SHORTDATE, u"d", u"<fail>"},  // flags with a picture
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(c.expected), Date(c.lcid, c.flags, st, c.picture))
            << (c.picture ? std::string(c.picture, c.picture + 1) : "default");

    // The day of the week is computed, not taken from the record.
    SYSTEMTIME wrongDay = st;
    // 6 would be Saturday; the answer must still be Tue.
    wrongDay.wDayOfWeek = 6;
    EXPECT_EQ(std::u16string(u"Tue"), Date(0x0409, 0, wrongDay, u"ddd"));

    // Impossible dates are refused.
    for (SYSTEMTIME bad :
         {SYSTEMTIME{2024, 13, 0, 1, 0, 0, 0, 0}, SYSTEMTIME{2023, 2, 0, 29, 0, 0, 0, 0},
          SYSTEMTIME{2024, 0, 0, 1, 0, 0, 0, 0}, SYSTEMTIME{1600, 12, 0, 31, 0, 0, 0, 0}}) {
        // The four dates have a month 13, a 29 February in a year that is not a leap year, a month
        // 0, and the last day of 1600, one day before the range of SYSTEMTIME dates begins.
        WCHAR buffer[32];
        EXPECT_EQ(0, GetDateFormatW(0x0409, 0, &bad, nullptr, buffer, 32));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    }
    // Length first, then a buffer of that size; a short one fails.
    int n = GetDateFormatW(0x0409, 0, &st, nullptr, nullptr, 0);
    // "3/5/2024" is 8 characters, and the count includes the terminator.
    EXPECT_EQ(9, n);
    WCHAR exact[9];
    EXPECT_EQ(9, GetDateFormatW(0x0409, 0, &st, nullptr, exact, 9));
    // 8 would hold the text but not its terminator, so it is refused.
    EXPECT_EQ(0, GetDateFormatW(0x0409, 0, &st, nullptr, exact, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    WCHAR ex[32];
    EXPECT_EQ(9, GetDateFormatEx(u"en-US", 0, &st, nullptr, ex, 32, nullptr));
}

TEST(Nls, TimePictures) {
    // The 12-hour clock turns hour 0 into 12 AM, hour 12 into 12 PM and hour 19 into 7 PM.
    // Dropping the seconds drops their separator too, and forcing 24 hours gives 19:08:09 without
    // a marker.
    struct Case {
        LCID lcid;
        WORD hour, minute, second;
        DWORD flags;
        const char16_t* picture;
        const char16_t* expected;
    } cases[] = {
        {0x0409, 0, 5, 9, 0, nullptr, u"12:05:09 AM"},
        {0x0409, 12, 0, 0, 0, nullptr, u"12:00:00 PM"},
        {0x0409, 23, 59, 59, 0, nullptr, u"11:59:59 PM"},
        {0x0407, 7, 8, 9, 0, nullptr, u"07:08:09"},
        {0x0409, 7, 8, 9, 0, u"HH H hh h", u"07 7 07 7"},
        {0x0409, 19, 8, 9, 0, u"t tt", u"P PM"},
        {0x0409, 19, 8, 9, 0, u"m:s", u"8:9"},
        {0x0409, 19, 8, 9, 0, u"'h' h", u"h 7"},
        {0x0409, 19, 8, 9, TIME_NOSECONDS, nullptr, u"7:08 PM"},
        {0x0409, 19, 8, 9, TIME_FORCE24HOURFORMAT, nullptr, u"19:08:09"},
        {0x0409, 19, 8, 9, TIME_NOTIMEMARKER, nullptr, u"7:08:09"},
    };
    for (const Case& c : cases) {
        // The date is fixed and valid, since only the time fields matter to these pictures.
        SYSTEMTIME st{2024, 1, 0, 1, c.hour, c.minute, c.second, 0};
        EXPECT_EQ(std::u16string(c.expected), Time(c.lcid, c.flags, st, c.picture)) << c.hour;
    }
    for (SYSTEMTIME bad :
         {SYSTEMTIME{2024, 1, 0, 1, 24, 0, 0, 0}, SYSTEMTIME{2024, 1, 0, 1, 1, 60, 0, 0},
          SYSTEMTIME{2024, 1, 0, 1, 1, 1, 60, 0}, SYSTEMTIME{2024, 1, 0, 1, 1, 1, 1, 1000}}) {
        // Each record has one field just past its range: hour 24, minute 60, second 60 or
        // millisecond 1000.
        WCHAR buffer[32];
        EXPECT_EQ(0, GetTimeFormatW(0x0409, 0, &bad, nullptr, buffer, 32));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    }
    // The length asked for first counts the hour's digits.
    for (const auto& [hour, length] : {std::pair{9, 11}, std::pair{10, 12}, std::pair{12, 12},
                                       std::pair{13, 11}, std::pair{22, 12}}) {
        // In "h:mm:ss tt", 9:30:00 AM has 10 characters and gives 11 with the terminator, while
        // 10:30:00 AM gives 12. Hour 13 is shown as 1 and is back at 11; hour 22 is shown as 10
        // and gives 12.
        SYSTEMTIME st{2024, 1, 0, 1, static_cast<WORD>(hour), 30, 0, 0};
        EXPECT_EQ(length, GetTimeFormatW(0x0409, 0, &st, nullptr, nullptr, 0)) << hour;
    }
    // No time: the local time now, whatever it is ("h:mm:ss tt").
    int now = GetTimeFormatW(0x0409, 0, nullptr, nullptr, nullptr, 0);
    // The clock decides between a one-digit and a two-digit hour, so both lengths are right.
    EXPECT_TRUE(now == 11 || now == 12) << now;
    WCHAR buffer[32] = {};
    // The clock may move on between the two calls, so this length is not compared with the one
    // before.
    ASSERT_GT(GetTimeFormatW(0x0409, 0, nullptr, nullptr, buffer, 32), 0);
    std::u16string text = buffer;
    // Makes sure that size() - 3 below cannot wrap around on a short text.
    ASSERT_GE(text.size(), 10u);
    EXPECT_TRUE(text.substr(text.size() - 3) == u" AM" || text.substr(text.size() - 3) == u" PM")
        << std::string(text.begin(), text.end());
}

}  // namespace
