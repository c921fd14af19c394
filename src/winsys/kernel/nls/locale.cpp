// Locales: the thread locale, the defaults from the machine profile, locale
// information, and dates and times written with Windows' picture language.
#include <cstdio>
#include <string>

#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "winsys/nls.h"
#include "winsys/systime.h"
#include "winsys/winerror.h"

namespace {

struct LocaleData {
    LCID lcid;
    const char16_t* name;
    const char16_t* language;
    const char16_t* country;
    UINT ansiCodePage;
    const char16_t* shortDate;
    const char16_t* longDate;
    const char16_t* time;
    const char16_t* am;
    const char16_t* pm;
    const char16_t* days[7];  // Monday first, as LOCALE_SDAYNAME1 to 7
    const char16_t* abbrevDays[7];
    const char16_t* months[12];
    const char16_t* abbrevMonths[12];
    const char16_t* decimal;  // LOCALE_SDECIMAL
};

const LocaleData kEnglish{
    0x0409,
    u"en-US",
    u"en",
    u"US",
    1252,
    u"M/d/yyyy",
    u"dddd, MMMM d, yyyy",
    u"h:mm:ss tt",
    u"AM",
    u"PM",
    {u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday", u"Sunday"},
    {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"},
    {u"January", u"February", u"March", u"April", u"May", u"June", u"July", u"August", u"September",
     u"October", u"November", u"December"},
    {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov",
     u"Dec"},
    u"."};

const LocaleData kGerman{
    0x0407,
    u"de-DE",
    u"de",
    u"DE",
    1252,
    u"dd.MM.yyyy",
    u"dddd, d. MMMM yyyy",
    u"HH:mm:ss",
    u"",
    u"",
    {u"Montag", u"Dienstag", u"Mittwoch", u"Donnerstag", u"Freitag", u"Samstag", u"Sonntag"},
    {u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa", u"So"},
    {u"Januar", u"Februar", u"M\u00e4rz", u"April", u"Mai", u"Juni", u"Juli", u"August",
     u"September", u"Oktober", u"November", u"Dezember"},
    {u"Jan", u"Feb", u"M\u00e4r", u"Apr", u"Mai", u"Jun", u"Jul", u"Aug", u"Sep", u"Okt", u"Nov",
     u"Dez"},
    u","};

// The invariant locale: English names, a fixed picture.
const LocaleData kInvariant{
    0x007F,
    u"",
    u"iv",
    u"IV",
    1252,
    u"MM/dd/yyyy",
    u"dddd, dd MMMM yyyy",
    u"HH:mm:ss",
    u"AM",
    u"PM",
    {u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday", u"Sunday"},
    {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"},
    {u"January", u"February", u"March", u"April", u"May", u"June", u"July", u"August", u"September",
     u"October", u"November", u"December"},
    {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov",
     u"Dec"},
    u"."};

thread_local LCID t_threadLocale = 0;  // 0: the user default

// Only the default sort order is known.
const LocaleData* ByLcid(LCID lcid) {
    if (lcid & 0xFFFF0000u) return nullptr;
    switch (lcid) {
        case 0x0409:
            return &kEnglish;
        case 0x0407:
            return &kGerman;
        case 0x007F:
            return &kInvariant;
        default:
            return nullptr;
    }
}

LCID Resolve(LCID lcid) {
    switch (lcid) {
        case LOCALE_USER_DEFAULT:
        case LOCALE_NEUTRAL:
            return winsys::Profile().userLocale;
        case LOCALE_SYSTEM_DEFAULT:
            return winsys::Profile().systemLocale;
        default:
            return lcid;
    }
}

// The data of a locale; the profile's locale falls back to en-US when it is
// one this stand-in has no data for.
const LocaleData* Find(LCID lcid) {
    LCID resolved = Resolve(lcid);
    if (const LocaleData* d = ByLcid(resolved)) return d;
    if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == LOCALE_NEUTRAL)
        return &kEnglish;
    return nullptr;
}

const LocaleData* FindByName(LPCWSTR name) {
    if (name == LOCALE_NAME_USER_DEFAULT) return Find(LOCALE_USER_DEFAULT);
    std::u16string n(name);
    if (n == LOCALE_NAME_SYSTEM_DEFAULT) return Find(LOCALE_SYSTEM_DEFAULT);
    auto lower = [](std::u16string s) {
        for (char16_t& c : s)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        return s;
    };
    for (const LocaleData* d : {&kEnglish, &kGerman, &kInvariant})
        if (lower(d->name) == lower(n)) return d;
    return nullptr;
}

// Copies `text` with its NUL into the caller's buffer by the size protocol.
int Deliver(const std::u16string& text, LPWSTR out, int cch) {
    int need = static_cast<int>(text.size()) + 1;
    if (cch < 0 || (cch > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cch == 0) return need;
    if (cch < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    text.copy(out, text.size());
    out[text.size()] = 0;
    return need;
}

int DeliverA(const std::u16string& text, UINT codePage, LPSTR out, int cch) {
    int need = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (need <= 0) return 0;
    if (cch < 0 || (cch > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cch == 0) return need;
    if (cch < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return WideCharToMultiByte(codePage, 0, text.c_str(), -1, out, cch, nullptr, nullptr);
}

std::u16string Number(unsigned value) {
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value);
    return s;
}

bool Info(const LocaleData& d, LCTYPE type, std::u16string* out, DWORD* number) {
    LCTYPE t = type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER);
    if (t >= LOCALE_SDAYNAME1 && t <= LOCALE_SDAYNAME7) {
        *out = d.days[t - LOCALE_SDAYNAME1];
    } else if (t >= LOCALE_SABBREVDAYNAME1 && t <= LOCALE_SABBREVDAYNAME7) {
        *out = d.abbrevDays[t - LOCALE_SABBREVDAYNAME1];
    } else if (t >= LOCALE_SMONTHNAME1 && t <= LOCALE_SMONTHNAME12) {
        *out = d.months[t - LOCALE_SMONTHNAME1];
    } else if (t >= LOCALE_SABBREVMONTHNAME1 && t <= LOCALE_SABBREVMONTHNAME12) {
        *out = d.abbrevMonths[t - LOCALE_SABBREVMONTHNAME1];
    } else {
        switch (t) {
            case LOCALE_SSHORTDATE:
                *out = d.shortDate;
                break;
            case LOCALE_SLONGDATE:
                *out = d.longDate;
                break;
            case LOCALE_STIMEFORMAT:
                *out = d.time;
                break;
            case LOCALE_S1159:
                *out = d.am;
                break;
            case LOCALE_S2359:
                *out = d.pm;
                break;
            case LOCALE_SISO639LANGNAME:
                *out = d.language;
                break;
            case LOCALE_SISO3166CTRYNAME:
                *out = d.country;
                break;
            case LOCALE_SNAME:
                *out = d.name;
                break;
            case LOCALE_SDECIMAL:
                *out = d.decimal;
                break;
            case LOCALE_ILANGUAGE: {
                // The language identifier: four hexadecimal digits as text.
                const unsigned language = d.lcid & 0xFFFFu;
                static const char16_t kHex[] = u"0123456789abcdef";
                out->clear();
                for (int shift = 12; shift >= 0; shift -= 4)
                    out->push_back(kHex[(language >> shift) & 0xF]);
                *number = language;
                return true;
            }
            case LOCALE_IDEFAULTANSICODEPAGE:
                *out = Number(d.ansiCodePage);
                *number = d.ansiCodePage;
                return true;
            default:
                return false;
        }
    }
    return true;
}

// The text or number that `type` asks of a locale; false with the last
// error set when the locale or the type is unknown.
bool LocaleValue(const LocaleData* d, LCTYPE type, std::u16string* text, DWORD* number) {
    *number = 0xFFFFFFFFu;
    if (!d || !Info(*d, type, text, number)) {
        SetLastError(d ? ERROR_INVALID_FLAGS : ERROR_INVALID_PARAMETER);
        return false;
    }
    if ((type & LOCALE_RETURN_NUMBER) && *number == 0xFFFFFFFFu) {
        SetLastError(ERROR_INVALID_FLAGS);
        return false;
    }
    return true;
}

// A LOCALE_RETURN_NUMBER answer: the 32-bit number fills four bytes of the
// buffer, least significant first (two UTF-16 units, or four characters).
template <typename Unit>
int DeliverNumber(DWORD number, Unit* out, int cch) {
    constexpr int kUnits = 4 / static_cast<int>(sizeof(Unit));
    constexpr int kBits = 8 * static_cast<int>(sizeof(Unit));
    if (cch == 0) return kUnits;
    if (cch < kUnits || !out) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (int k = 0; k < kUnits; ++k)
        out[k] = static_cast<Unit>((number >> (kBits * k)) & ((1u << kBits) - 1));
    return kUnits;
}

int LocaleInfo(const LocaleData* d, LCTYPE type, LPWSTR out, int cch) {
    std::u16string text;
    DWORD number = 0;
    if (!LocaleValue(d, type, &text, &number)) return 0;
    if (type & LOCALE_RETURN_NUMBER) return DeliverNumber(number, out, cch);
    return Deliver(text, out, cch);
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// 0 = Sunday, as SYSTEMTIME's wDayOfWeek.
int DayOfWeek(int y, int m, int d) {
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

bool ValidDate(const SYSTEMTIME& st) {
    return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 &&
           st.wDay >= 1 && st.wDay <= DaysInMonth(st.wYear, st.wMonth);
}

bool ValidTime(const SYSTEMTIME& st) {
    return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

std::u16string Padded(unsigned value, size_t width) {
    std::u16string s = Number(value);
    while (s.size() < width) s.insert(s.begin(), u'0');
    return s;
}

// Reads a quoted literal starting at picture[*i] == '\''; two apostrophes
// inside stand for one. Moves *i past the closing quote.
void Quoted(const std::u16string& picture, size_t* i, std::u16string* out) {
    size_t k = *i + 1;
    while (k < picture.size()) {
        if (picture[k] == u'\'') {
            if (k + 1 < picture.size() && picture[k + 1] == u'\'') {
                *out += u'\'';
                k += 2;
                continue;
            }
            ++k;
            break;
        }
        *out += picture[k++];
    }
    *i = k;
}

std::u16string FormatDate(const LocaleData& d, const SYSTEMTIME& st,
                          const std::u16string& picture) {
    std::u16string out;
    int weekday = DayOfWeek(st.wYear, st.wMonth, st.wDay);
    int mondayFirst = (weekday + 6) % 7;
    size_t i = 0;
    while (i < picture.size()) {
        char16_t c = picture[i];
        if (c == u'\'') {
            Quoted(picture, &i, &out);
            continue;
        }
        size_t n = 1;
        while (i + n < picture.size() && picture[i + n] == c) ++n;
        if (c == u'd') {
            if (n == 1)
                out += Number(st.wDay);
            else if (n == 2)
                out += Padded(st.wDay, 2);
            else if (n == 3)
                out += d.abbrevDays[mondayFirst];
            else
                out += d.days[mondayFirst];
        } else if (c == u'M') {
            if (n == 1)
                out += Number(st.wMonth);
            else if (n == 2)
                out += Padded(st.wMonth, 2);
            else if (n == 3)
                out += d.abbrevMonths[st.wMonth - 1];
            else
                out += d.months[st.wMonth - 1];
        } else if (c == u'y') {
            if (n == 1)
                out += Number(st.wYear % 100);
            else if (n == 2)
                out += Padded(st.wYear % 100, 2);
            else
                out += Padded(st.wYear, 4);
        } else if (c == u'g') {
            out += u"A.D.";
        } else {
            out.append(n, c);
        }
        i += n;
    }
    return out;
}

std::u16string FormatTime(const LocaleData& d, DWORD flags, const SYSTEMTIME& st,
                          const std::u16string& picture) {
    std::u16string out;
    const char16_t* marker = st.wHour < 12 ? d.am : d.pm;
    size_t i = 0;
    while (i < picture.size()) {
        char16_t c = picture[i];
        if (c == u'\'') {
            Quoted(picture, &i, &out);
            continue;
        }
        size_t n = 1;
        while (i + n < picture.size() && picture[i + n] == c) ++n;
        bool dropped = false;
        if (c == u'h' || c == u'H') {
            unsigned h = st.wHour;
            if (c == u'h' && !(flags & TIME_FORCE24HOURFORMAT)) h = h % 12 == 0 ? 12 : h % 12;
            out += n == 1 ? Number(h) : Padded(h, 2);
        } else if (c == u'm' || c == u's') {
            bool drop =
                (flags & TIME_NOMINUTESORSECONDS) || (c == u's' && (flags & TIME_NOSECONDS));
            if (drop) {
                dropped = true;
            } else {
                unsigned v = c == u'm' ? st.wMinute : st.wSecond;
                out += n == 1 ? Number(v) : Padded(v, 2);
            }
        } else if (c == u't') {
            if (flags & (TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) {
                dropped = true;
            } else if (n == 1) {
                if (*marker) out += marker[0];
            } else {
                out += marker;
            }
        } else {
            out.append(n, c);
        }
        if (dropped) {
            // The separator written before a dropped element goes with it.
            while (!out.empty() && out.back() != u' ' &&
                   !(out.back() >= u'0' && out.back() <= u'9'))
                out.pop_back();
            while (!out.empty() && out.back() == u' ') out.pop_back();
        }
        i += n;
    }
    return out;
}

int DateFormat(const LocaleData* d, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR out,
               int cch) {
    if (!d) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (format && (flags & (DATE_SHORTDATE | DATE_LONGDATE))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if ((flags & DATE_SHORTDATE) && (flags & DATE_LONGDATE)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    SYSTEMTIME st;
    if (date) {
        st = *date;
    } else {
        GetLocalTime(&st);
    }
    if (!ValidDate(st)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string picture = format                    ? std::u16string(format)
                             : (flags & DATE_LONGDATE) ? std::u16string(d->longDate)
                                                       : std::u16string(d->shortDate);
    return Deliver(FormatDate(*d, st, picture), out, cch);
}

int TimeFormat(const LocaleData* d, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR out,
               int cch) {
    if (!d) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SYSTEMTIME st;
    if (time) {
        st = *time;
    } else {
        GetLocalTime(&st);
    }
    if (!ValidTime(st)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string picture = format ? std::u16string(format) : std::u16string(d->time);
    return Deliver(FormatTime(*d, flags, st, picture), out, cch);
}

std::u16string Widen(LPCSTR s, UINT codePage) {
    int n = MultiByteToWideChar(codePage, 0, s, -1, nullptr, 0);
    if (n <= 0) return std::u16string();
    std::u16string w(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(codePage, 0, s, -1, w.data(), n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

void ResetThreadLocale() {
    t_threadLocale = 0;
}
[[maybe_unused]] const bool g_registered = (winsys::AddResetHook(&ResetThreadLocale), true);

}  // namespace

LCID WINAPI GetThreadLocale() {
    return t_threadLocale ? t_threadLocale : winsys::Profile().userLocale;
}

BOOL WINAPI SetThreadLocale(LCID Locale) {
    WINSYS_FAIL_POINT("SetThreadLocale", FALSE);
    LCID resolved = Resolve(Locale);
    if (!ByLcid(resolved)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_threadLocale = resolved;
    return TRUE;
}

LCID WINAPI GetUserDefaultLCID() {
    return winsys::Profile().userLocale;
}
LCID WINAPI GetSystemDefaultLCID() {
    return winsys::Profile().systemLocale;
}
LANGID WINAPI GetUserDefaultLangID() {
    return static_cast<LANGID>(winsys::Profile().userLocale & 0xFFFF);
}
LANGID WINAPI GetSystemDefaultLangID() {
    return static_cast<LANGID>(winsys::Profile().systemLocale & 0xFFFF);
}
LANGID WINAPI GetUserDefaultUILanguage() {
    return winsys::Profile().uiLanguage;
}

BOOL WINAPI IsValidLocale(LCID Locale, DWORD) {
    return ByLcid(Resolve(Locale)) ? TRUE : FALSE;
}

LCID WINAPI LocaleNameToLCID(LPCWSTR lpName, DWORD) {
    const LocaleData* d = FindByName(lpName);
    if (!d) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return d->lcid;
}

int WINAPI LCIDToLocaleName(LCID Locale, LPWSTR lpName, int cchName, DWORD) {
    const LocaleData* d = Find(Locale);
    if (!d) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Deliver(d->name, lpName, cchName);
}

int WINAPI GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
    WINSYS_FAIL_POINT("GetLocaleInfoW", 0);
    return LocaleInfo(Find(Locale), LCType, lpLCData, cchData);
}

int WINAPI GetLocaleInfoEx(LPCWSTR lpLocaleName, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
    WINSYS_FAIL_POINT("GetLocaleInfoEx", 0);
    return LocaleInfo(FindByName(lpLocaleName), LCType, lpLCData, cchData);
}

int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
    WINSYS_FAIL_POINT("GetLocaleInfoA", 0);
    const LocaleData* d = Find(Locale);
    std::u16string text;
    DWORD number = 0;
    if (!LocaleValue(d, LCType, &text, &number)) return 0;
    if (LCType & LOCALE_RETURN_NUMBER) return DeliverNumber(number, lpLCData, cchData);
    UINT cp = (LCType & LOCALE_USE_CP_ACP) ? CP_ACP : d->ansiCodePage;
    return DeliverA(text, cp, lpLCData, cchData);
}

int WINAPI GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat,
                          LPWSTR lpDateStr, int cchDate) {
    WINSYS_FAIL_POINT("GetDateFormatW", 0);
    return DateFormat(Find(Locale), dwFlags, lpDate, lpFormat, lpDateStr, cchDate);
}

int WINAPI GetDateFormatEx(LPCWSTR lpLocaleName, DWORD dwFlags, const SYSTEMTIME* lpDate,
                           LPCWSTR lpFormat, LPWSTR lpDateStr, int cchDate, LPCWSTR) {
    WINSYS_FAIL_POINT("GetDateFormatEx", 0);
    return DateFormat(FindByName(lpLocaleName), dwFlags, lpDate, lpFormat, lpDateStr, cchDate);
}

int WINAPI GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat,
                          LPWSTR lpTimeStr, int cchTime) {
    WINSYS_FAIL_POINT("GetTimeFormatW", 0);
    return TimeFormat(Find(Locale), dwFlags, lpTime, lpFormat, lpTimeStr, cchTime);
}

int WINAPI GetTimeFormatEx(LPCWSTR lpLocaleName, DWORD dwFlags, const SYSTEMTIME* lpTime,
                           LPCWSTR lpFormat, LPWSTR lpTimeStr, int cchTime) {
    WINSYS_FAIL_POINT("GetTimeFormatEx", 0);
    return TimeFormat(FindByName(lpLocaleName), dwFlags, lpTime, lpFormat, lpTimeStr, cchTime);
}

namespace {

// The ANSI form of a date or time format: the picture converted from the
// locale's ANSI code page, the text formatted wide and converted back.
int FormatAnsi(decltype(&DateFormat) format, LCID locale, DWORD flags, const SYSTEMTIME* time,
               LPCSTR picture, LPSTR out, int cch) {
    const LocaleData* d = Find(locale);
    UINT cp = d ? d->ansiCodePage : CP_ACP;
    std::u16string widePicture = picture ? Widen(picture, cp) : std::u16string();
    std::u16string text(256, u'\0');
    int n = format(d, flags, time, picture ? widePicture.c_str() : nullptr, text.data(),
                   static_cast<int>(text.size()));
    if (n == 0) return 0;
    text.resize(static_cast<size_t>(n - 1));
    return DeliverA(text, cp, out, cch);
}

}  // namespace

int WINAPI GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat,
                          LPSTR lpDateStr, int cchDate) {
    WINSYS_FAIL_POINT("GetDateFormatA", 0);
    return FormatAnsi(&DateFormat, Locale, dwFlags, lpDate, lpFormat, lpDateStr, cchDate);
}

int WINAPI GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat,
                          LPSTR lpTimeStr, int cchTime) {
    WINSYS_FAIL_POINT("GetTimeFormatA", 0);
    return FormatAnsi(&TimeFormat, Locale, dwFlags, lpTime, lpFormat, lpTimeStr, cchTime);
}

// --- Exports looked up at run time ------------------------------------------
// Programs that also run on systems older than Vista find GetLocaleInfoEx
// through GetProcAddress.
namespace {
const bool g_localeExports = winsys::RegisterExport("kernel32.dll", "GetLocaleInfoEx",
                                                    reinterpret_cast<void*>(&GetLocaleInfoEx));
}  // namespace
