/*
 * Checks splitting text at separators, replacing tokens in text and parsing decimal numbers. A
 * recording analyzer turns the splitter's callbacks into one string, so a table can compare whole
 * event sequences, including where separators and empty tokens fall. The error cases check the
 * code, text and source location of what is thrown.
 */
#include "core/tokens.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace {

// Records the events as text: [ begin, T:x token, S:x separator, ] end.
class Recorder : public Core::TokenAnalyzer {
public:
    std::u16string log;
    void OnBegin() override { log += u"["; }
    void OnSeparator(const std::u16string& s) override { log += u" S:" + s; }
    void OnToken(const std::u16string& t) override { log += u" T:" + t; }
    void OnEnd() override { log += u" ]"; }
};

// Runs one split on a fresh recorder. An error thrown by the parser passes through to the caller,
// which BadSearchSetsThrow relies on.
std::u16string Events(const std::u16string& text, std::set<std::u16string> separators,
                      std::u16string escape = u"") {
    Recorder r;
    Core::ParseTokenSet(text, Core::TokenOptions{std::move(separators), std::move(escape)}, r);
    return r.log;
}

// At one position the longest separator wins: a::b with both : and :: splits once. The escape
// stays in the token, and a doubled one escapes itself, so the comma after it still splits. Empty
// text gives no token when there are separators, but one empty token when there are none.
TEST(Tokens, SplittingAndEscapes) {
    struct Case {
        std::u16string text;
        std::set<std::u16string> separators;
        std::u16string escape;
        std::u16string events;
    } cases[] = {
        {u"a,,b", {u","}, u"", u"[ T:a S:, T: S:, T:b ]"},
        {u"a,", {u","}, u"", u"[ T:a S:, T: ]"},
        {u"", {u","}, u"", u"[ ]"},
        {u"a::b", {u":", u"::"}, u"", u"[ T:a S::: T:b ]"},
        {u"a:b", {u":", u"::"}, u"", u"[ T:a S:: T:b ]"},
        {u"x y", {}, u"", u"[ T:x y ]"},
        {u"", {}, u"", u"[ T: ]"},
        {u"a\\,b", {u","}, u"\\", u"[ T:a\\,b ]"},
        {u"a\\\\,b", {u","}, u"\\", u"[ T:a\\\\ S:, T:b ]"},
        {u"a,b\\", {u","}, u"\\", u"[ T:a S:, T:b\\ ]"},
        {u",", {u","}, u"\\", u"[ T: S:, T: ]"},
        {u"", {u","}, u"\\", u"[ ]"},
        {u"ab", {u","}, u"\\", u"[ T:ab ]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Events(c.text, c.separators, c.escape), c.events)
            << std::string(c.text.begin(), c.text.end());
}

TEST(Tokens, BadSearchSetsThrow) {
    Recorder r;
    try {
        Core::SplitTokens(u"a", {u"", u","}, r);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00E60001u);
        EXPECT_EQ(e.GetText(), u"Empty tokens are not allowed.");
        EXPECT_STREQ(e.Head()->location.file, "enterprise/common/strings/token_parser");
    }
    try {
        Core::SplitTokens(u"a", {}, r);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00E60002u);
        EXPECT_EQ(e.GetText(),
                  u"An empty list of tokens was provided to the parser as an argument.");
    }
    EXPECT_THROW(Events(u"a", {u""}), Common::Error);
}

TEST(Tokens, Replacer) {
    Core::TokenReplacer r;
    r.SetToken(u"%A%", u"1");
    r.SetToken(u"%B%", u"0");
    // Setting %B% again replaces its value, so it expands to 22 and two separators remain.
    r.SetToken(u"%B%", u"22");
    EXPECT_EQ(r.Replace(u"x%A%y%B%"), u"x1y22");
    EXPECT_EQ(r.Replace(u"no tokens here"), u"no tokens here");
    EXPECT_EQ(r.Replace(u"%A%%A%"), u"11");
    EXPECT_EQ(r.Replace(u""), u"");
    EXPECT_EQ(r.ListTokens().separators.size(), 2u);
}

TEST(Tokens, DecimalConversions) {
    // Out-of-range values wrap: 70000 - 65536 = 4464, and -1 becomes 2^32 - 1.
    EXPECT_EQ(Core::ParseUInt16("70000"), 4464);
    EXPECT_EQ(Core::ParseUInt32("-1"), 4294967295u);
    EXPECT_EQ(Core::ParseUInt32("  12abc"), 12u);
    EXPECT_EQ(Core::ParseUInt32("abc"), 0u);
    EXPECT_EQ(Core::ParseInt64("-9000000000"), -9000000000ll);
    // Narrowed by keeping the low byte: U+0131 becomes "1".
    EXPECT_EQ(Core::ParseUInt64W(u"\u0131"
                                 u"2"),
              12u);
    // The largest 64-bit value, 2^64 - 1, still fits.
    EXPECT_EQ(Core::ParseUInt64W(u"18446744073709551615"), 18446744073709551615ull);
}

}  // namespace
