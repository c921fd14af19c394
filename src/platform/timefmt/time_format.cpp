// Localized date and time text: formatting through the API layer, and a
// parser of Windows' picture language.
#include "platform/time_format.h"

#include <utility>
#include <vector>

#include "platform/layer.h"

namespace Common {

namespace {

// Turns dates and times into localized text and back, following Windows picture strings such as
// "dd/MM/yyyy". Formatting hands the picture to the system through the current layer. Parsing cuts
// the picture into tokens with Split, and Parser then walks the text with one cursor, each token
// consuming its share. TimeFormatWin holds the pictures and picks date, time or both by its mode.
// Locale names are looked up for the calling thread at the time of each call, whereas pictures
// taken from the locale are fixed at construction.
enum class Piece {
    Literal,
    Year4,
    Year2,
    Year,
    DayName,
    DayAbbrev,
    Day2,
    Day,
    MonthName,
    MonthAbbrev,
    Month2,
    Month,
    Hour24_2,
    Hour24,
    Hour12_2,
    Hour12,
    Minute,
    Second,
    AmPm
};

// literal is filled only for Piece::Literal; for the other pieces it stays empty.
struct Token {
    Piece piece;
    std::u16string literal;
};

// Longest token first at each position; text between apostrophes and any
// character that starts no token is literal.
std::vector<Token> Split(const std::u16string& picture) {
    // The first match wins, so longer tokens must come before their prefixes: with "yy" ahead of
    // "yyyy", a four-digit year would be read as two short ones.
    static const struct {
        const char16_t* text;
        Piece piece;
    } kTokens[] = {
        {u"yyyy", Piece::Year4},   {u"yy", Piece::Year2},       {u"y", Piece::Year},
        {u"dddd", Piece::DayName}, {u"ddd", Piece::DayAbbrev},  {u"dd", Piece::Day2},
        {u"d", Piece::Day},        {u"MMMM", Piece::MonthName}, {u"MMM", Piece::MonthAbbrev},
        {u"MM", Piece::Month2},    {u"M", Piece::Month},        {u"HH", Piece::Hour24_2},
        {u"H", Piece::Hour24},     {u"hh", Piece::Hour12_2},    {u"h", Piece::Hour12},
        {u"mm", Piece::Minute},    {u"ss", Piece::Second},      {u"tt", Piece::AmPm}};
    std::vector<Token> out;
    auto literal = [&](const std::u16string& s) {
        if (s.empty()) return;
        // Neighbouring literals are merged, so "d 'de' MMMM" yields just three tokens: the day, "
        // de " and the month name.
        if (!out.empty() && out.back().piece == Piece::Literal) {
            out.back().literal += s;
        } else {
            out.push_back({Piece::Literal, s});
        }
    };
    size_t i = 0;
    while (i < picture.size()) {
        if (picture[i] == u'\'') {
            size_t end = picture.find(u'\'', i + 1);
            // An unclosed quote runs to the end of the picture. The index then lands past the end,
            // which stops the loop.
            if (end == std::u16string::npos) end = picture.size();
            literal(picture.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        bool matched = false;
        for (const auto& t : kTokens) {
            size_t n = std::char_traits<char16_t>::length(t.text);
            // compare() clamps the length to what is left, so a token longer than the remaining
            // picture simply fails to match.
            if (picture.compare(i, n, t.text) == 0) {
                out.push_back({t.piece, {}});
                i += n;
                matched = true;
                break;
            }
        }
        if (!matched) literal(std::u16string(1, picture[i++]));
    }
    return out;
}

// Asks for the size first, then for the text. The count includes the terminator, hence the n - 1.
// Failure gives an empty string, which callers treat as "the locale has none".
std::u16string LocaleText(LCID locale, LCTYPE type) {
    Windows::LayerNT* layer = Windows::CurrentLayer();
    int n = layer->GetLocaleInfo(locale, type, nullptr, 0);
    if (n <= 0) return std::u16string();
    std::u16string text(static_cast<size_t>(n), u'\0');
    n = layer->GetLocaleInfo(locale, type, text.data(), n);
    if (n <= 0) return std::u16string();
    text.resize(static_cast<size_t>(n - 1));
    return text;
}

// The system's text of one part, or 0.
int FormatPart(bool date, const SYSTEMTIME& st, const std::u16string& picture,
               std::u16string& out) {
    Windows::LayerNT* layer = Windows::CurrentLayer();
    LCID locale = ::GetThreadLocale();
    auto call = [&](LPWSTR buffer, int size) {
        return date ? layer->GetDateFormat(locale, 0, &st, picture.c_str(), buffer, size)
                    : layer->GetTimeFormat(locale, 0, &st, picture.c_str(), buffer, size);
    };
    // The same call runs twice, first for the size and then for the text; out is written only if
    // both succeed.
    int n = call(nullptr, 0);
    if (n <= 0) return 0;
    std::u16string text(static_cast<size_t>(n), u'\0');
    n = call(text.data(), n);
    if (n <= 0) return 0;
    text.resize(static_cast<size_t>(n - 1));
    out = text;
    // The count includes the terminator: "1/2/2024" returns 9.
    return n;
}

// The difference matters to Parse: in time mode a Mismatch lets it try the next picture, while
// OutOfRange ends the search.
enum class Outcome { Ok, Mismatch, OutOfRange };

// Reads text against a picture. It keeps a reference to the text, which must therefore outlive it.
// Run resets the cursor, so one parser can try several pictures in turn.
class Parser {
public:
    Parser(const std::u16string& text) : text_(text) {}

    Outcome Run(const std::u16string& picture, SYSTEMTIME* result) {
        if (text_.empty()) return Outcome::Mismatch;
        pos_ = 0;
        while (pos_ < text_.size() && !::IsCharAlphaNumericW(text_[pos_])) ++pos_;
        // Parts that the picture or the text does not supply keep these defaults, so a time alone
        // is dated 1 January 1970.
        int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
        int ampm = 0;  // 1 AM, 2 PM
        for (const Token& t : Split(picture)) {
            // Text may stop early: "10" read with "HH:mm:ss" gives 10:00:00.
            if (pos_ >= text_.size()) break;
            Outcome o = Outcome::Ok;
            switch (t.piece) {
                case Piece::Year4:
                    o = Exact(4, &year);
                    break;
                case Piece::Year2:
                    o = Exact(2, &year);
                    if (o == Outcome::Ok) year = Century(year);
                    break;
                case Piece::Year:
                    o = Short(&year);
                    if (o == Outcome::Ok) year = Century(year);
                    break;
                case Piece::Day:
                    o = Short(&day);
                    break;
                case Piece::Day2:
                    o = Exact(2, &day);
                    break;
                case Piece::Month:
                    o = Short(&month);
                    break;
                case Piece::Month2:
                    o = Exact(2, &month);
                    break;
                case Piece::Hour24:
                case Piece::Hour24_2:
                case Piece::Hour12:
                case Piece::Hour12_2:
                    // The 12-hour pieces accept up to 23 as well; the 1 to 12 limit applies only
                    // once an AM or PM mark has been read.
                    o = Bounded(24, &hour);
                    break;
                case Piece::Minute:
                    o = Bounded(60, &minute);
                    break;
                case Piece::Second:
                    o = Bounded(60, &second);
                    break;
                case Piece::DayName:
                    // The weekday is skipped and not checked against the date. If no name matches,
                    // the cursor stays put and the next token sees the same text.
                    SkipName(LOCALE_SDAYNAME1, 7);
                    break;
                case Piece::DayAbbrev:
                    SkipName(LOCALE_SABBREVDAYNAME1, 7);
                    break;
                case Piece::MonthName:
                    MonthName(&month);
                    break;
                case Piece::MonthAbbrev: {
                    int m = SkipName(LOCALE_SABBREVMONTHNAME1, 12);
                    if (m) month = m;
                    break;
                }
                case Piece::AmPm:
                    o = AmPm(&ampm);
                    break;
                case Piece::Literal:
                    // Literals must match exactly, including case and spaces.
                    if (text_.compare(pos_, t.literal.size(), t.literal) != 0)
                        return Outcome::Mismatch;
                    pos_ += t.literal.size();
                    break;
            }
            if (o != Outcome::Ok) return o;
            // Values that name no day or month are refused here rather than
            // carried into the next month or year.
            if (day < 1 || day > 31 || month < 1 || month > 12) return Outcome::OutOfRange;
        }
        // This waits until all tokens are read, because the mark may precede the hour. 12 AM
        // becomes 0, 12 PM stays 12 and 3 PM becomes 15.
        if (ampm) {
            if (hour < 1 || hour > 12) return Outcome::OutOfRange;
            if (ampm == 1 && hour == 12) hour = 0;
            if (ampm == 2 && hour < 12) hour += 12;
        }
        // The years are the range SYSTEMTIME supports. The day is checked against its month only
        // now, when the year is known: 29 February passes for 2024 but not for 2023.
        if (year < 1601 || year > 30827 || day > DaysInMonth(year, month))
            return Outcome::OutOfRange;
        SYSTEMTIME st{};
        st.wYear = static_cast<WORD>(year);
        st.wMonth = static_cast<WORD>(month);
        st.wDay = static_cast<WORD>(day);
        st.wHour = static_cast<WORD>(hour);
        st.wMinute = static_cast<WORD>(minute);
        st.wSecond = static_cast<WORD>(second);
        *result = st;
        return Outcome::Ok;
    }

private:
    // Needs a month from 1 to 12, which Run ensures after each token. Century years are leap only
    // when divisible by 400: 2000 is, 1900 is not.
    static int DaysInMonth(int y, int m) {
        static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        return m == 2 && leap ? 29 : kDays[m - 1];
    }
    // Two-digit years: 00-49 are 2000-2049, 50-99 are 1950-1999.
    static int Century(int y) { return y < 50 ? 2000 + y : y < 100 ? 1900 + y : y; }
    // Includes the bounds check, so callers may probe one position past the end.
    bool Digit(size_t at) const {
        return at < text_.size() && text_[at] >= u'0' && text_[at] <= u'9';
    }

    Outcome Exact(size_t count, int* out) {
        // The cursor does not pass the end of the text, so the subtraction cannot wrap.
        if (text_.size() - pos_ < count) return Outcome::OutOfRange;
        int v = 0;
        for (size_t k = 0; k < count; ++k) {
            if (!Digit(pos_ + k)) return Outcome::Mismatch;
            v = v * 10 + (text_[pos_ + k] - u'0');
        }
        pos_ += count;
        *out = v;
        return Outcome::Ok;
    }

    Outcome Short(int* out) {
        if (!Digit(pos_)) return Outcome::Mismatch;
        int v = text_[pos_] - u'0';
        // A leading zero ends the number at once: "12" reads as 12, but "05" reads as 0, which Run
        // refuses for a day or month.
        if (text_[pos_] != u'0' && Digit(pos_ + 1)) {
            v = v * 10 + (text_[pos_ + 1] - u'0');
            ++pos_;
        }
        ++pos_;
        *out = v;
        return Outcome::Ok;
    }

    // Reads one or two digits and allows a leading zero, so "7" and "07" are equal. The limit is
    // exclusive: 59 minutes pass, 60 do not.
    Outcome Bounded(int limit, int* out) {
        if (!Digit(pos_)) return Outcome::Mismatch;
        int v = text_[pos_++] - u'0';
        if (Digit(pos_)) v = v * 10 + (text_[pos_++] - u'0');
        if (v >= limit) return Outcome::OutOfRange;
        *out = v;
        return Outcome::Ok;
    }

    bool Take(const std::u16string& name) {
        // An empty name must not match, because comparing nothing succeeds and would pick the
        // first name the locale fails to supply. Matching is case-sensitive.
        if (name.empty() || text_.compare(pos_, name.size(), name) != 0) return false;
        pos_ += name.size();
        return true;
    }

    // 1-based index of the name matched at the position (and skipped), 0.
    int SkipName(LCTYPE first, int count) {
        // The name constants of a kind are consecutive, so adding k to the first one walks through
        // them.
        LCID locale = ::GetThreadLocale();
        for (int k = 0; k < count; ++k)
            if (Take(LocaleText(locale, first + static_cast<LCTYPE>(k)))) return k + 1;
        return 0;
    }

    // Takes month names from formatted dates, since some languages inflect the month when a day
    // stands beside it, and the plain locale name would not match such text.
    void MonthName(int* month) {
        std::u16string december;
        for (int m = 1; m <= 12; ++m) {
            // The third field is the weekday and the fourth the day, so this is the first of month
            // m in 2006.
            SYSTEMTIME st{2006, static_cast<WORD>(m), 0, 1, 0, 0, 0, 0};
            std::u16string text;
            FormatPart(true, st, u"ddMMMM", text);
            // Drops the two day digits: "01March" leaves "March".
            std::u16string name = text.size() > 2 ? text.substr(2) : std::u16string();
            if (m == 12) december = name;
            if (Take(name)) {
                *month = m;
                return;
            }
        }
        // No December name means formatting failed, so the plain locale names are tried. A merely
        // unmatched name does not lead here.
        if (december.empty()) {
            int m = SkipName(LOCALE_SMONTHNAME1, 12);
            if (m) *month = m;
        }
    }

    Outcome AmPm(int* ampm) {
        LCID locale = ::GetThreadLocale();
        std::u16string am = LocaleText(locale, LOCALE_S1159);
        std::u16string pm = LocaleText(locale, LOCALE_S2359);
        // Locales without their own marks fall back to the English ones.
        if (Take(am.empty() ? u"AM" : am)) {
            *ampm = 1;
        } else if (Take(pm.empty() ? u"PM" : pm)) {
            *ampm = 2;
        } else {
            return Outcome::Mismatch;
        }
        return Outcome::Ok;
    }

    const std::u16string& text_;
    size_t pos_ = 0;
};

}  // namespace

TimeFormatWin::TimeFormatWin(int dateKind, int mode) : dateKind_(dateKind), mode_(mode) {
    LCID locale = ::GetThreadLocale();
    // Kind 0 takes the short date picture and 1 to 3 the long one. Any other kind leaves the date
    // picture empty, so formatting a date then fails.
    if (dateKind_ == 0) {
        datePicture_ = LocaleText(locale, LOCALE_SSHORTDATE);
    } else if (dateKind_ >= 1 && dateKind_ <= 3) {
        datePicture_ = LocaleText(locale, LOCALE_SLONGDATE);
    }
    timePicture_ = LocaleText(locale, LOCALE_STIMEFORMAT);
}

TimeFormatWin::TimeFormatWin(std::u16string datePicture, std::u16string timePicture, int mode)
    : dateKind_(0),
      datePicture_(std::move(datePicture)),
      timePicture_(std::move(timePicture)),
      mode_(mode) {}

// Returns a positive count on success and 0 on failure, with text left empty. Mode 0 gives the
// date, 1 the time, and any other mode both, separated by a space.
int TimeFormatWin::Format(const DateTime& value, std::u16string& text) {
    text.clear();
    if (!value.IsValid() || !value.IsSystemValid()) return 0;
    SYSTEMTIME st = value.ToSystemTime();
    auto part = [&](bool date, std::u16string& out) {
        const std::u16string& picture = date ? datePicture_ : timePicture_;
        if (picture.empty()) return 0;
        return FormatPart(date, st, picture, out);
    };
    if (mode_ == 0 || mode_ == 1) {
        int n = part(mode_ == 0, text);
        if (n <= 0) text.clear();
        return n > 0 ? n : 0;
    }
    std::u16string date, time;
    // Both halves must succeed; a date without its time is not returned.
    if (part(true, date) <= 0 || part(false, time) <= 0) return 0;
    text = date + u" " + time;
    return static_cast<int>(text.size());
}

// Returns 0 on success and -1 on failure, unlike Format, where 0 means failure. The value is reset
// first, so the caller's old one is lost even if parsing fails.
int TimeFormatWin::Parse(const std::u16string& text, DateTime& value) {
    value = DateTime(DateTime::LOCAL);
    Parser parser(text);
    SYSTEMTIME st{};
    Outcome outcome = Outcome::Mismatch;
    if (mode_ == 0) {
        outcome = parser.Run(datePicture_, &st);
    } else if (mode_ == 1) {
        // Fixed pictures are tried before the locale's own. "10:30 PM" fails the first at the
        // second colon, then fits "HH:mm tt" and gives 22:30.
        for (const std::u16string& picture :
             {std::u16string(u"HH:mm:ss tt"), std::u16string(u"HH:mm tt"), std::u16string(u"HH tt"),
              timePicture_}) {
            outcome = parser.Run(picture, &st);
            // A value out of range, such as hour 25, is final; other pictures are not tried.
            if (outcome != Outcome::Mismatch) break;
        }
    } else {
        outcome = parser.Run(datePicture_ + u" " + timePicture_, &st);
    }
    if (outcome != Outcome::Ok) return -1;
    value = DateTime::FromSystemTime(st, DateTime::LOCAL, -1);
    return value.IsValid() ? 0 : -1;
}

std::unique_ptr<TimeFormat> CreateTimeFormat(int dateKind, int mode) {
    return std::make_unique<TimeFormatWin>(dateKind, mode);
}

}  // namespace Common
