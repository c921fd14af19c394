// InstSupp::StringFormat: placeholders with sub-formats, filled one
// argument at a time.
#include <cctype>
#include <clocale>
#include <cstdio>

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "soft_assert.h"

namespace InstSupp {

namespace {

// Reads a placeholder token from `from` up to the first comma or closing
// brace at nesting level 0; false when the text ends first.
bool ReadToken(const std::u16string& t, std::size_t from, std::size_t& end) {
    // Counts open inner braces so that their commas and closing braces don't end the token. In
    // "{0,a{1,b},c}", reading from position 3 passes the comma at 6 and stops at the one at 9.
    // `end` is left unchanged when the result is false.
    int level = 0;
    for (std::size_t i = from; i < t.size(); ++i) {
        char16_t c = t[i];
        if (c == u'{') {
            ++level;
        } else if (c == u'}') {
            if (level == 0) {
                end = i;
                return true;
            }
            --level;
        } else if (c == u',' && level == 0) {
            end = i;
            return true;
        }
    }
    return false;
}

// Only an empty text gives `empty`. The choice format passes the largest 64-bit value for it, so
// an empty argument equals an alternative whose number is left out.
std::uint64_t ReadNumberOr(const std::u16string& text, std::uint64_t empty) {
    if (text.empty()) return empty;
    std::uint64_t v = 0;
    Common::ParseInteger64W(v, text, 10);
    return v;
}

// The decimals of a style; an empty or non-numeric style means none.
std::uint64_t ReadDecimals(const std::u16string& style) {
    std::uint64_t v = 0;
    if (!Common::ParseInteger64W(v, Common::TrimSpacesW(style), 10)) return 0;
    return v;
}

// snprintf writes the point of the current C locale, so the cut has to look for the same
// character. Only its first byte is used, with '.' when the locale names none.
char LocaleDecimalPoint() {
    const std::lconv* lc = std::localeconv();
    return lc && lc->decimal_point && lc->decimal_point[0] ? lc->decimal_point[0] : '.';
}

// Truncates without rounding and never pads: "1.98" with 1 decimal becomes "1.9", and "1.5" with 3
// stays. Comparing before the addition keeps a huge decimals value from overflowing the new size.
template <class S>
void CutAfterPoint(S& text, typename S::value_type point, std::uint64_t decimals) {
    std::size_t at = text.find(point);
    if (at == S::npos) return;
    if (decimals < text.size() - at - 1) text.resize(at + 1 + static_cast<std::size_t>(decimals));
}

}  // namespace

int SubformatSimple::Format(const std::u16string& value, std::u16string& out,
                            const std::u16string&) {
    out = value;
    return 0;
}

// Reads the style as alternatives split by '|', each a number, one or more operators and a text,
// and picks the first that holds with a non-empty text. With "0#none|1#one|1<many" and the value
// 3, the first two fail, 1 < 3 holds, and the result is "many" with return value 4.
int SubformatChoice::Format(const std::u16string& value, std::u16string& out,
                            const std::u16string& style) {
    out.clear();
    enum Field { Number, Ops, Text } current = Number;
    std::u16string number, ops, text;
    bool quoted = false;
    const std::uint64_t v = ReadNumberOr(value, ~std::uint64_t(0));
    // The operators of one alternative are joined by "or": "5<#" holds for 5 through '#' and for 6
    // through '<'. The break keeps the text from being added twice when more than one holds.
    auto evaluate = [&]() {
        const std::uint64_t n = ReadNumberOr(number, ~std::uint64_t(0));
        for (char16_t op : ops) {
            bool holds;
            if (op == u'#' || op == 0x2264)
                holds = v == n;
            else if (op == u'<')
                holds = n < v;
            else if (op == u'>')
                holds = n > v;
            else {
                WI_SOFT_ASSERT(!"unknown choice operator");
                continue;
            }
            if (holds) {
                out += text;
                break;
            }
        }
        // A match with an empty text counts as no match, so the scan goes on to the next
        // alternative.
        return !out.empty();
    };
    for (char16_t c : style) {
        if (c == kQuoteMark) {
            quoted = !quoted;
            // A quote right after the operators already starts the text, so a quoted text may
            // begin with an operator character or contain '|'.
            if (current == Ops) current = Text;
            continue;
        }
        if (quoted) {
            (current == Number ? number : current == Ops ? ops : text) += c;
            continue;
        }
        const bool opChar = c == u'#' || c == u'<' || c == u'>' || c == 0x2264;
        if (current == Number) {
            // Spaces are dropped only before the operator; in the text they are kept.
            if (c == u' ') continue;
            if (opChar) {
                ops += c;
                current = Ops;
            } else {
                number += c;
            }
            continue;
        }
        if (c == u'|') {
            if (evaluate()) return static_cast<int>(out.size());
            number.clear();
            ops.clear();
            text.clear();
            current = Number;
            continue;
        }
        // '<' never extends a list of operators but starts the text, so "1#<b>one" yields the text
        // "<b>one". The '>' in it is plain text because the state is Text by then.
        if (current == Ops && opChar && c != u'<') {
            ops += c;
            continue;
        }
        current = Text;
        text += c;
    }
    // The last alternative has no '|' behind it and is evaluated here.
    evaluate();
    return static_cast<int>(out.size());
}

// Divides by 1024 until the number is below 1024 and uses the count of divisions to pick the
// unit's message. For 1280 bytes that is one division, giving 1.25 and the second unit; style "1"
// cuts it to "1.2".
int SubformatBytesize::Format(const std::u16string& value, std::u16string& out,
                              const std::u16string& style) {
    std::uint64_t bytes = 0;
    Common::ParseInteger64W(bytes, Common::TrimSpacesW(value), 10);
    const std::uint64_t decimals = ReadDecimals(style);
    double x = static_cast<double>(bytes);
    unsigned divisions = 0;
    while (x >= 1024.0) {
        x /= 1024.0;
        ++divisions;
    }
    static const std::uint32_t kUnits[] = {3714, 3716, 3717, 3715, 3718};
    std::u16string unit;
    // Five divisions are reached at 2^50 bytes. Past the table's end the assertion reports it and
    // the unit stays empty.
    if (divisions < 5)
        unit = Common::GetMessageText(kUnits[divisions]);
    else
        WI_SOFT_ASSERT(!"measureID < 5");
    char buf[64];
    // Writes up to 16 significant digits without trailing zeros, so 1024 bytes shows as "1" and
    // not "1.0".
    std::snprintf(buf, sizeof buf, "%.16g", x);
    std::string number = buf;
    if (divisions == 0) {
        std::size_t dot = number.find('.');
        if (dot != std::string::npos) number.resize(dot);
    } else if (decimals != 0) {
        // Skipped for 0 decimals, which leaves the fraction whole instead of removing it.
        CutAfterPoint(number, LocaleDecimalPoint(), decimals);
    }
    out = Core::WidenUtf8String(number) + u" " + unit;
    return 0;
}

// Only shortens the fraction; no symbol or grouping is added. "12.345" with style "2" becomes
// "12.34" where the locale's point is '.'.
int SubformatCurrency::Format(const std::u16string& value, std::u16string& out,
                              const std::u16string& style) {
    out = value;
    const std::uint64_t decimals = ReadDecimals(style);
    if (decimals != 0) CutAfterPoint(out, static_cast<char16_t>(LocaleDecimalPoint()), decimals);
    return 0;
}

// The text starts as the bare pattern, so a pattern without arguments reads back unchanged. The
// names registered here are those a placeholder may give as its second field.
StringFormat::StringFormat(const std::u16string& pattern) : pattern_(pattern), text_(pattern) {
    Register(u"simple", std::make_unique<SubformatSimple>());
    Register(u"choice", std::make_unique<SubformatChoice>());
    Register(u"bytesize", std::make_unique<SubformatBytesize>());
    Register(u"currency", std::make_unique<SubformatCurrency>());
}

StringFormat::~StringFormat() = default;

// Takes ownership; registering a name again replaces and destroys the earlier sub-format.
void StringFormat::Register(const std::u16string& name, std::unique_ptr<SubformatBase> subformat) {
    subformats_[name] = std::move(subformat);
}

// The order of calls gives the index: the first value fills "{0}". The text is built anew from
// pattern_ each time, not from the previous text, so braces in earlier values are never taken for
// placeholders.
StringFormat& StringFormat::AddArgument(const std::u16string& value) {
    arguments_.push_back(value);
    text_.clear();
    Render(pattern_, text_);
    return *this;
}

StringFormat& StringFormat::AddUtf8Arg(const std::string& value) {
    return AddArgument(Core::WidenUtf8String(value));
}

// Appends `pattern` to `out` with every placeholder whose argument is known
// replaced. Only the pattern is read as pattern text: an argument's value,
// and whatever a sub-format made of it, is copied as data, so a value such
// as "{1}" stays "{1}" and the text grows by at most the values' lengths
// per placeholder. The text a choice picks from its style is part of the
// pattern and is rendered the same way (its "{0}" shows the value). A
// placeholder without its argument yet stays as it is, but placeholders
// nested in its sub-format and style are filled, so a later argument finds
// them done.
void StringFormat::Render(const std::u16string& pattern, std::u16string& out) {
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = pattern.find(u'{', pos);
        std::size_t end;
        if (open == std::u16string::npos || !ReadToken(pattern, open + 1, end)) {
            // Without a closed token nothing further can be a placeholder, so the rest is copied
            // as it stands.
            out.append(pattern, pos, std::u16string::npos);
            return;
        }
        out.append(pattern, pos, open - pos);
        std::uint64_t index = 0;
        if (!Common::ParseInteger64W(index, pattern.substr(open + 1, end - open - 1), 10) ||
            index >= arguments_.size()) {
            // Copies only "{N" and goes on at the comma or brace, so inner placeholders are still
            // found. With the single argument "x", "{1,simple,{0}}" becomes "{1,simple,x}".
            out.append(pattern, open, end - open);
            pos = end;
            continue;
        }
        std::u16string name, style;
        if (pattern[end] == u',') {
            std::size_t from = end + 1;
            bool closed = ReadToken(pattern, from, end);
            if (closed) {
                name = pattern.substr(from, end - from);
                if (pattern[end] == u',') {
                    from = end + 1;
                    closed = ReadToken(pattern, from, end);
                    if (closed) style = pattern.substr(from, end - from);
                    // Fields after the style are skipped up to the closing brace, where `end` must
                    // stand for the step past the placeholder below.
                    while (closed && pattern[end] == u',')
                        closed = ReadToken(pattern, end + 1, end);
                }
            }
            if (!closed) {
                // A placeholder that never closes is copied whole, together with all that follows
                // it.
                out.append(pattern, open, std::u16string::npos);
                return;
            }
        }
        pos = end + 1;
        name = Trim(name);
        if (name.empty()) name = u"simple";
        auto it = subformats_.find(name);
        if (it == subformats_.end()) {
            WI_SOFT_ASSERT(!"unknown sub-format");
            // `pos` is already past the closing brace, so a placeholder with an unknown sub-format
            // is reported and leaves nothing in the output.
            continue;
        }
        std::u16string formatted;
        it->second->Format(arguments_[static_cast<std::size_t>(index)], formatted, style);
        // A chosen text comes from the style, a part of the pattern, and may
        // show the value itself ("1<{0} seconds").
        if (name == u"choice")
            Render(formatted, out);
        else
            out += formatted;
    }
}

std::u16string FormatString(const std::u16string& pattern, const std::u16string& arg) {
    StringFormat f(pattern);
    f.AddArgument(arg);
    return f.Text();
}

std::u16string FormatWithUtf8Arg(const std::u16string& pattern, const std::string& arg) {
    StringFormat f(pattern);
    f.AddUtf8Arg(arg);
    return f.Text();
}

std::u16string FormatWithUtf8CStr(const std::u16string& pattern, const char* arg) {
    return FormatWithUtf8Arg(pattern, arg ? std::string(arg) : std::string());
}

std::u16string Format(const std::u16string& pattern, const std::u16string& arg0,
                      const std::u16string& arg1) {
    StringFormat f(pattern);
    // After the first call "{1}" is still in the text; the second call renders the pattern again
    // with both values.
    f.AddArgument(arg0).AddArgument(arg1);
    return f.Text();
}

// Only ASCII white space counts. The range test comes first because isspace is defined only for
// unsigned char values and EOF, and wide characters may lie above that.
std::u16string Trim(const std::u16string& text) {
    return Common::TrimW(
        text, [](char16_t c) { return !(c <= 127 && std::isspace(static_cast<int>(c)) != 0); });
}

}  // namespace InstSupp
