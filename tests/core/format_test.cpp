#include "core/format.h"

#include <gtest/gtest.h>

#include "core/messages.h"

namespace {

TEST(Format, PlainPlaceholders) {
    struct Case {
        std::u16string pattern;
        std::vector<std::u16string> args;
        std::u16string result;
    } cases[] = {
        {u"{0} of {1}", {u"3", u"5"}, u"3 of 5"},
        {u"{0} {1} {0}", {u"a"}, u"a {1} {0}"},  // stops at the first index out of range
        {u"{x} {} { 0} {0}", {u"a"}, u"{x} {} { 0} a"},
        {u"{0}{0}", {u"{0}"}, u"{0}{0}"},  // inserted text is not scanned again
        {u"{1}{0}", {u"a", u"b"}, u"ba"},
        {u"{00}", {u"z"}, u"z"},
        {u"{4294967296}", {u"z"}, u"z"},  // the index is cut to 32 bits
        {u"{0", {u"z"}, u"{0"},
        {u"{{0}}", {u"z"}, u"{z}"},
        {u"", {u"z"}, u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Common::FormatW(c.pattern, c.args), c.result);
        std::vector<std::string> narrow;
        for (const auto& a : c.args) narrow.push_back(std::string(a.begin(), a.end()));
        std::string pattern(c.pattern.begin(), c.pattern.end());
        EXPECT_EQ(Common::Format(pattern, narrow), std::string(c.result.begin(), c.result.end()));
    }
    std::uint32_t index = 0;
    std::size_t length = 0;
    EXPECT_EQ(Common::FindPlaceholderW(u"ab{12}", 0, index, length), 2);
    EXPECT_EQ(index, 12u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(Common::FindPlaceholderW(u"ab{12}", 3, index, length), -1);
}

TEST(Format, FormatMessageDecodesNarrowArguments) {
    EXPECT_EQ(Common::FormatMessage(u"{0}-{1}", std::string("caf\xc3\xa9"), u"w"), u"caf\u00e9-w");
    EXPECT_EQ(Common::FormatMessage(u"{0}{1}{2}", "a", std::u16string(u"b"), "c"), u"abc");
}

std::u16string SF(const std::u16string& pattern, const std::vector<std::u16string>& args) {
    InstSupp::StringFormat f(pattern);
    for (const auto& a : args) f.AddArgument(a);
    return f.Text();
}

TEST(StringFormat, SubFormats) {
    const std::u16string seconds = u"{0, choice, 0#|1#1 second|1<{0} seconds}";
    const std::u16string kb = Common::GetMessageText(3716);
    const std::u16string bytes = Common::GetMessageText(3714);
    struct Case {
        std::u16string pattern;
        std::vector<std::u16string> args;
        std::u16string result;
    } cases[] = {
        {seconds, {u"0"}, u""},
        {seconds, {u"1"}, u"1 second"},
        {seconds, {u"7"}, u"7 seconds"},
        {u"{0,choice,5#five|6#six}", {u"9"}, u""},
        {u"{0, choice, 0#<bold>}", {u"0"}, u"<bold>"},
        {u"{0, choice, 2>small|2#two}", {u"1"}, u"small"},
        {u"{0, choice, 3\u2264three}", {u"3"}, u"three"},
        {u"{0, choice, 0#|0# empty first}", {u"0"}, u" empty first"},
        {u"{0, choice, 0#\uf800a|b\uf800}", {u"0"}, u"a|b"},
        {u"{0, bytesize, 2}", {u"1536"}, u"1.5 " + kb},
        {u"{0, bytesize, 2}", {u"1023"}, u"1023 " + bytes},
        {u"{0, bytesize, 1}", {u"1100000"}, u"1.0 " + std::u16string(Common::GetMessageText(3717))},
        {u"{0, bytesize, 0}", {u"1536"}, u"1.5 " + kb},
        {u"{0, bytesize}", {u"2048"}, u"2 " + kb},        // empty style: no decimals given
        {u"{0, bytesize, x}", {u"junk"}, u"0 " + bytes},  // defined for bad input
        {u"{0, currency, 2}", {u"12.3456"}, u"12.34"},
        {u"{0, currency, 0}", {u"12.3456"}, u"12.3456"},
        {u"{0, currency, 2}", {u"12"}, u"12"},
        {u"{0}+{1}", {u"a", u"b"}, u"a+b"},
        {u"{0,simple}|{0, simple ,}", {u"v"}, u"v|v"},
        {u"{3, choice, 1#\n\n{4}}", {u"", u"", u"", u"1", u"tail"}, u"\n\ntail"},
        {u"{0, choice, 1#a", {u"1"}, u"{0, choice, 1#a"},  // style never closes
        {u"{1} {0}", {u"x"}, u"{1} x"},
        {u"{0, nosuch}", {u"x"}, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SF(c.pattern, c.args), c.result)
            << std::string(c.pattern.begin(), c.pattern.end());
    EXPECT_EQ(InstSupp::FormatString(u"[{0}]", u"x"), u"[x]");
    EXPECT_EQ(InstSupp::Format(u"{1}{0}", u"a", u"b"), u"ba");
    EXPECT_EQ(InstSupp::Trim(u" \t x \u00a0"), u"x \u00a0");
}

// An argument's value is data: the placeholders it names are never filled,
// whether the pattern or a chosen sub-format text brings it in, so the text
// grows by the values only.
TEST(StringFormat, ValuesAreNotPatternText) {
    const std::u16string bytes = Common::GetMessageText(3714);
    const std::u16string braces(u"{1}{1}{1}{1}");
    struct Case {
        std::u16string pattern;
        std::vector<std::u16string> args;
        std::u16string result;
    } cases[] = {
        {u"{0} {1}", {u"{1}", u"x"}, u"{1} x"},
        {u"{1} {0}", {u"{0}", u"{1}"}, u"{1} {0}"},
        {u"{0}{0}{0}{0}", {braces, u"{2}{2}{2}{2}", u"x"}, braces + braces + braces + braces},
        {u"{0,choice,1#one {1}|2#two}", {u"1", u"{0}"}, u"one {0}"},
        // a placeholder nested in a later placeholder's style
        {u"{1,choice,0#zero {0}|1#one}", {u"{1}", u"0"}, u"zero {1}"},
        // a value cannot add branches to a style it lands in
        {u"{1,choice,0#{0}}", {u"|1#b", u"1"}, u""},
        {u"{1,choice,0#{0}}", {u"|1#b", u"0"}, u"|1#b"},
        // the chosen text is pattern text, with the full placeholder syntax
        {u"{0,choice,1#{0,bytesize}}", {u"1"}, u"1 " + bytes},
        {u"{0}", {u"\uf800{0}\uf800"}, u"\uf800{0}\uf800"},
        {u"{0, choice, 0#\uf800{1}\uf800}", {u"0", u"{0}"}, u"{0}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SF(c.pattern, c.args), c.result)
            << std::string(c.pattern.begin(), c.pattern.end());

    // The text after each argument shows the placeholders still open; the
    // next argument fills them from the pattern, not from that text.
    InstSupp::StringFormat f(u"{1,choice,0#{0}|1#b} {0}");
    f.AddArgument(u"|0#{1}");
    EXPECT_EQ(f.Text(), u"{1,choice,0#|0#{1}|1#b} |0#{1}");
    f.AddArgument(u"0");
    EXPECT_EQ(f.Text(), u"|0#{1} |0#{1}");
}

TEST(StringFormat, Utf8ArgumentAndHugeValue) {
    InstSupp::StringFormat f(u"{0} / {1, bytesize, 2}");
    f.AddUtf8Arg("caf\xc3\xa9").AddArgument(u"18446744073709551615");
    // 2^64 bytes is beyond TB: the unit stays empty (after a failed
    // expectation) instead of reading past the unit table.
    EXPECT_EQ(f.Text(), u"caf\u00e9 / 16 ");
}

// The one-argument helpers widen UTF-8 (not byte by byte) and take a null C
// string as an empty argument; the value is data, never pattern text.
TEST(StringFormat, OneUtf8Argument) {
    EXPECT_EQ(InstSupp::FormatWithUtf8Arg(u"'{0}'", "caf\xc3\xa9"), u"'caf\u00e9'");
    EXPECT_EQ(InstSupp::FormatWithUtf8Arg(u"{0}{0}", "{0}"), u"{0}{0}");
    EXPECT_EQ(InstSupp::FormatWithUtf8CStr(u"[{0}]", "x y"), u"[x y]");
    EXPECT_EQ(InstSupp::FormatWithUtf8CStr(u"[{0}]", nullptr), u"[]");
}

}  // namespace
