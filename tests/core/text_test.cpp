#include "core/text.h"

#include <gtest/gtest.h>
#include <winsys/windows.h>

#include "core/error.h"

namespace {

struct DecodeCase {
    std::string bytes;
    std::u16string text;
    bool ok;
};

TEST(Utf8, DecodeFollowsTheLenientRules) {
    const DecodeCase cases[] = {
        {"caf\xc3\xa9", u"caf\u00e9", true},
        {std::string("\xc0\x80", 2), std::u16string(1, u'\0'), false},  // overlong NUL
        {"\x80", u"\ufffd", false},                                     // stray continuation
        {"\xf0\x9f\x98\x80", u"\U0001F600", true},
        {"\xed\xa0\x80", std::u16string(1, char16_t(0xD800)), true},  // encoded surrogate kept
        {"\xe0\x80\xaf", u"/", false},                                // overlong 3-byte
        {"\xf0\x80\x80\xaf", u"/", false},                            // 4-byte up to FFFF
        {"\xf4\x90\x80\x80", u"\ufffd", false},                       // above 10FFFF
        {"\xc3", u"\ufffd", false},                                   // cut lead byte
        {"\xe2\x82", u"\ufffd\ufffd", false},                         // each byte replaced
        {"\xc3\x41", u"\ufffdA", false},                              // bad continuation
        {"\xf8\x88\x80\x80\x80", u"\ufffd\ufffd\ufffd\ufffd\ufffd", false},
        {"", u"", true},
        {std::string("a\0b", 3), u"a", true},  // a NUL ends the input
    };
    for (const DecodeCase& c : cases) {
        std::u16string out = u"junk";
        EXPECT_EQ(Core::DecodeUtf8(out, c.bytes.data(), c.bytes.size()), c.ok) << c.bytes;
        EXPECT_EQ(out, c.text) << c.bytes;
    }
    // The length cuts a sequence short.
    std::u16string out;
    EXPECT_FALSE(Core::DecodeUtf8(out, "\xc3\xa9", 1));
    EXPECT_EQ(out, u"\ufffd");
    EXPECT_TRUE(Core::DecodeUtf8(out, "ab", Core::kNulTerminated));
    EXPECT_EQ(out, u"ab");
}

TEST(Utf8, EncodeKeepsUnpairedSurrogates) {
    struct Case {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"A\u00e9\u20ac", "A\xc3\xa9\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xD800)), "\xed\xa0\x80"},
        {std::u16string(1, char16_t(0xDC00)) + u"x", "\xed\xb0\x80x"},
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xed\xb0\x80\xed\xa0\x80"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(Core::EncodeUtf8(out, c.text.data(), c.text.size()));
        EXPECT_EQ(out, c.bytes);
        // Back again: the decoder accepts encoded surrogates as they are.
        std::u16string back;
        Core::DecodeUtf8(back, out.data(), out.size());
        EXPECT_EQ(back, c.text);
    }
    // A pair cut by the length: the high unit alone.
    std::u16string pair = u"\U0001F600";
    std::string out;
    Core::EncodeUtf8(out, pair.data(), 1);
    EXPECT_EQ(out, "\xed\xa0\xbd");
}

TEST(Utf8, ConvertFromUtf8Throws) {
    try {
        Core::ConvertFromUtf8("a\xff");
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00E60004u);
        EXPECT_EQ(e.GetText(), u"Failed to convert text from UTF-8 to UTF-16.");
        EXPECT_STREQ(e.Head()->location.function, "Core::ConvertFromUtf8");
        EXPECT_EQ(e.Head()->location.line, 32u);
    }
    EXPECT_EQ(Core::ConvertFromUtf8("caf\xc3\xa9"), u"caf\u00e9");
    EXPECT_EQ(Core::WidenUtf8(nullptr), u"");
    EXPECT_EQ(Core::WidenUtf8("a\xff"), u"a\ufffd");
}

TEST(Bytes, WidenAndNarrow) {
    EXPECT_EQ(Common::NarrowLossy(u"a\u0141b"), "aAb");
    char16_t* w = Common::WidenBytes("\xe9x", 2);
    EXPECT_EQ(std::u16string(w), u"\u00e9x");
    delete[] w;
    char* n = Common::NarrowBytes(u"\u0141z", 2);
    EXPECT_STREQ(n, "Az");
    delete[] n;
    EXPECT_EQ(Common::WidenBytes(nullptr, 3), nullptr);
    EXPECT_EQ(Common::NarrowBytes(nullptr, 3), nullptr);
}

TEST(Strings, TrimAndSplit) {
    EXPECT_EQ(Common::TrimSpaces(" \t a b \n"), "a b");
    EXPECT_EQ(Common::TrimSpaces("\xa0x\xa0"), "\xa0x\xa0");
    EXPECT_EQ(Common::TrimSpacesW(u"\u00a0 x "), u"\u00a0 x");
    EXPECT_EQ(Common::TrimRightChars(u"path\\\\/", u"\\/"), u"path");
    EXPECT_EQ(Common::Trim("xxaxx", [](char c) { return c != 'x'; }), "a");

    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {{"a,,b", {"a", "", "b"}}, {"", {""}}, {"abc", {"abc"}}, {",", {"", ""}}};
    for (const Case& c : cases) {
        std::vector<std::string> v;
        Common::Split(c.text, ',', v);
        EXPECT_EQ(v, c.pieces) << c.text;
    }
    std::vector<std::string> v = {"kept"};
    Common::Split("x", ',', v);
    EXPECT_EQ(v, (std::vector<std::string>{"kept", "x"}));
}

TEST(Strings, ParseInteger64) {
    struct Case {
        std::string text;
        unsigned base;
        bool ok;
        std::uint64_t value;
    } cases[] = {
        {"42", 10, true, 42},
        {"0x1F", 10, true, 31},
        {"0X1f", 10, true, 31},
        {"1Fh", 10, true, 31},
        {"1fH ", 10, true, 31},
        {" 12 ", 10, true, 12},
        {"1 2", 10, false, 1},
        {"18446744073709551615", 10, true, 18446744073709551615ull},
        {"18446744073709551616", 10, false, 1844674407370955161ull},
        {"0x", 10, false, 0},
        {"   ", 10, false, 0},
        {"12a", 10, false, 12},
        {"1-", 10, false, 1},
        {"ff", 16, true, 255},
        {"zz", 36, true, 1295},
        {"102", 2, false, 2},
    };
    for (const Case& c : cases) {
        std::uint64_t v = 77;
        EXPECT_EQ(Common::ParseInteger64(v, c.text, c.base), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        std::uint64_t w = 77;
        EXPECT_EQ(Common::ParseInteger64W(w, Core::WidenUtf8String(c.text), c.base), c.ok);
        EXPECT_EQ(w, c.value);
    }
    std::uint64_t untouched = 77;
    EXPECT_FALSE(Common::ParseInteger64(untouched, "", 10));
    EXPECT_EQ(untouched, 77u);
}

TEST(Strings, FixedWidthWriters) {
    char16_t buf[32];
    struct Case {
        int kind;  // 8, 32 or 10
        std::uint32_t value;
        unsigned flags;
        std::u16string text;
    } cases[] = {
        {32, 0xBEEF, 0x24, u"0x0000BEEF"},
        {32, 0xBEEF, 0x30, u"0X0000BEEF"},
        {8, 0x0A, 0x40, u"00Ah"},
        {8, 0x0A, 0x50, u"00AH"},
        {8, 0xFF, 0x00, u"FF"},
        {10, 0, 0, u"0"},
        {10, 4096, 0, u"4096"},
        {10, 42, 0x01, u"        42"},
        {10, 42, 0x02, u"     42"},
        {10, 4294967295u, 0x01, u"4294967295"},
    };
    for (const Case& c : cases) {
        for (char16_t& u : buf) u = u'#';
        std::size_t n =
            c.kind == 8 ? Common::FormatHex8(buf, static_cast<std::uint8_t>(c.value), c.flags | 4)
            : c.kind == 32 ? Common::FormatHex32(buf, c.value, c.flags | 4)
                           : Common::FormatDecimal32(buf, c.value, c.flags | 4);
        EXPECT_EQ(std::u16string(buf, n), c.text);
        EXPECT_EQ(buf[n], 0);
    }
    for (char16_t& u : buf) u = u'#';
    std::size_t n = Common::FormatHex8(buf, 1, 0);
    EXPECT_EQ(buf[n], u'#');  // no terminator without flag 0x04
}

TEST(Strings, VersionParseCompareAndPrint) {
    auto a = Common::Version::FromString("10.0.17763.1");
    auto b = Common::Version::FromWString(u"10.0.9600.0");
    EXPECT_EQ(a.Compare(b), 1);
    EXPECT_EQ(b.Compare(a), -1);
    EXPECT_EQ(a.Compare(a), 0);
    auto c = Common::Version::FromString("5.2");
    EXPECT_EQ(c.Major(), 5u);
    EXPECT_EQ(c.Minor(), 2u);
    EXPECT_EQ(c.Build(), 0u);
    EXPECT_EQ(c.ToWString(), u"5.2");
    c.Set(1, 2, 3, 4294967295u);
    EXPECT_EQ(c.Text(), "1.2.3.4294967295");
    EXPECT_EQ(Common::Version().Compare(Common::Version::FromString("0.0.0.0")), 0);
}

}  // namespace

namespace {

TEST(Strings, CaseMappingThroughTheSystem) {
    std::u16string s = u"Stra\u00dfe \u00c9t\u00c9 ABC";
    ASSERT_TRUE(Common::ToLowerInPlace(s));
    EXPECT_EQ(s, u"stra\u00dfe \u00e9t\u00e9 abc");
    ASSERT_TRUE(Common::ToUpperInPlace(s));
    EXPECT_EQ(s.size(), std::u16string(u"Stra\u00dfe \u00c9t\u00c9 ABC").size());  // same length
    EXPECT_EQ(s.substr(7), u"\u00c9T\u00c9 ABC");
    std::u16string empty;
    EXPECT_TRUE(Common::ToUpperInPlace(empty));
}

TEST(Strings, EnvironmentAndCodePages) {
    ASSERT_EQ(_wputenv_s(u"WI_CORE_TEST_VAR", u"caf\u00e9"), 0);
    EXPECT_EQ(Common::GetEnvironmentVariable(u"WI_CORE_TEST_VAR"), u"caf\u00e9");
    EXPECT_EQ(Common::GetEnvironmentVariable(u"WI_CORE_TEST_MISSING"), u"");

    std::u16string out;
    ASSERT_TRUE(Common::MultiByteToWide(CP_UTF8, "caf\xc3\xa9", 5, out));
    EXPECT_EQ(out, u"caf\u00e9");
    ASSERT_TRUE(Common::MultiByteToWide(1252, "\x80\xe9", 2, out));
    EXPECT_EQ(out, u"\u20ac\u00e9");
    // Double-byte pages read their pairs: Japanese, Chinese, Korean.
    ASSERT_TRUE(Common::MultiByteToWide(932, "\x93\xFA\x96\x7B", 4, out));
    EXPECT_EQ(out, u"\u65E5\u672C");
    ASSERT_TRUE(Common::MultiByteToWide(936, "\xD6\xD0", 2, out));
    EXPECT_EQ(out, u"\u4E2D");
    ASSERT_TRUE(Common::MultiByteToWide(949, "\xC7\xD1", 2, out));
    EXPECT_EQ(out, u"\uD55C");
    EXPECT_TRUE(Common::MultiByteToWide(CP_UTF8, "", 0, out));
    EXPECT_EQ(out, u"");
}

// Outside text stays on its line and sends no command to a terminal, in
// UTF-8 and UTF-16 alike; everything else, other scripts included, stays.
TEST(EscapeControls, ControlCharactersBecomeVisibleEscapes) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
        {"a\r\n[Result] Success", "a\\x0d\\x0a[Result] Success"},
        {"tab\there", "tab\\x09here"},
        {"nul\0end"s, "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x85 \xc2\x9b", "c1 \\u0085 \\u009b"},
        {"ls \xe2\x80\xa8 ps \xe2\x80\xa9", "ls \\u2028 ps \\u2029"},
        {"kept: \xc3\xa4 \xc2\xa0 \xe2\x80\xa6 C:\\users",
         "kept: \xc3\xa4 \xc2\xa0 \xe2\x80\xa6 C:\\users"},
        {"cut \xc2", "cut \xc2"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(out);
        EXPECT_EQ(Core::EscapeControls(in), out);
        // Widening ends at a NUL: that case is checked in UTF-16 below.
        if (in.find('\0') == std::string::npos) {
            EXPECT_EQ(Core::ConvertToUtf8(Core::EscapeControls(Core::WidenUtf8String(in))),
                      Core::ConvertToUtf8(Core::WidenUtf8String(out)));
        }
    }
    EXPECT_EQ(Core::EscapeControls(u"nul\0end"s), u"nul\\x00end");
}

}  // namespace
