/*
 * Checks percent-encoding and decoding of URI text against tables of expected results. Encoding is
 * driven by a flag word that names the reserved characters to leave as they are, and the table
 * runs the same inputs through the single flags and some combinations. Decoding is checked on raw
 * bytes first, then on UTF-16 text, where the decoded bytes must also form valid text. The failure
 * tests follow an error down to its cause, since the outer error carries the input and the inner
 * one the offending symbol.
 */
#include "core/uri.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/text.h"

namespace {

// Expected values computed with Python's urllib.parse.quote_from_bytes
// (safe = the always-kept set plus the flagged characters; hex digits
// lower-cased) and urllib.parse.unquote_to_bytes.
struct EncodeCase {
    // The table builds this with an explicit length, so the size of the input does not depend on
    // where a terminator stands.
    std::string text;
    // A set bit leaves its characters unescaped: 0x001 slash and backslash, 0x002 question mark,
    // 0x004 colon, 0x008 ampersand, 0x010 equals sign, 0x020 plus, 0x040 at sign, 0x080 percent
    // sign, 0x100 semicolon. Bits combine by OR, so 0x003 keeps slash, backslash and question
    // mark.
    unsigned flags;
    // Hex digits are lower case, as in %2f; a result with %2F would not match.
    std::string encoded;
};
// The 95-character input is the whole printable ASCII range, 0x20 to 0x7E, so its rows show the
// fate of each such character. Even with 0x1ff the space, quote, hash, angle brackets, square
// brackets, caret, backtick and braces are escaped. Literals are split after a hex escape because
// the compiler would take a following hex digit into it: \x3f followed directly by d would read as
// \x3fd.
const EncodeCase kEncodeCases[] = {
    {std::string("a b/c\x3f"
                 "d",
                 7),
     0x000, "a%20b%2fc%3fd"},
    {std::string("a b/c\x3f"
                 "d",
                 7),
     0x001, "a%20b/c%3fd"},
    {std::string("a b/c\x3f"
                 "d",
                 7),
     0x002,
     "a%20b%2fc\x3f"
     "d"},
    {std::string("a b/c\x3f"
                 "d",
                 7),
     0x004, "a%20b%2fc%3fd"},
    {std::string("a b/c\x3f"
                 "d",
                 7),
     0x008, "a%20b%2fc%3fd"},
    {std::string("a b/c\x3f"
                 "d",
                 7),
     0x010, "a%20b%2fc%3fd"},
    {std::string("a b/c\x3f"
                 "d",
                 7),
     0x020, "a%20b%2fc%3fd"},
    {std::string("a b/c\x3f"
                 "d",
                 7),
     0x040, "a%20b%2fc%3fd"},
    {std::string("a b/c\x3f"
                 "d",
                 7),
     0x080, "a%20b%2fc%3fd"},
    {std::string("a b/c\x3f"
                 "d",
                 7),
     0x100, "a%20b%2fc%3fd"},
    {std::string("a b/c\x3f"
                 "d",
                 7),
     0x003,
     "a%20b/c\x3f"
     "d"},
    {std::string("a b/c\x3f"
                 "d",
                 7),
     0x1ff,
     "a%20b/c\x3f"
     "d"},
    {std::string("\xc3"
                 "\xa9"
                 "",
                 2),
     0x000, "%c3%a9"},
    {std::string("\xc3"
                 "\xa9"
                 "",
                 2),
     0x001, "%c3%a9"},
    {std::string("\xc3"
                 "\xa9"
                 "",
                 2),
     0x002, "%c3%a9"},
    {std::string("\xc3"
                 "\xa9"
                 "",
                 2),
     0x004, "%c3%a9"},
    {std::string("\xc3"
                 "\xa9"
                 "",
                 2),
     0x008, "%c3%a9"},
    {std::string("\xc3"
                 "\xa9"
                 "",
                 2),
     0x010, "%c3%a9"},
    {std::string("\xc3"
                 "\xa9"
                 "",
                 2),
     0x020, "%c3%a9"},
    {std::string("\xc3"
                 "\xa9"
                 "",
                 2),
     0x040, "%c3%a9"},
    {std::string("\xc3"
                 "\xa9"
                 "",
                 2),
     0x080, "%c3%a9"},
    {std::string("\xc3"
                 "\xa9"
                 "",
                 2),
     0x100, "%c3%a9"},
    {std::string("\xc3"
                 "\xa9"
                 "",
                 2),
     0x003, "%c3%a9"},
    {std::string("\xc3"
                 "\xa9"
                 "",
                 2),
     0x1ff, "%c3%a9"},
    {std::string(" !\x22"
                 "#$%&'()*+,-./0123456789:;<=>\x3f"
                 "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c"
                 "]^_`abcdefghijklmnopqrstuvwxyz{|}~",
                 95),
     0x000,
     "%20!%22%23$%25%26'()*%2b,-.%2f0123456789%3a%3b%3c%3d%3e%3f%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5b%"
     "5c%5d%5e_%60abcdefghijklmnopqrstuvwxyz%7b|%7d~"},
    {std::string(" !\x22"
                 "#$%&'()*+,-./0123456789:;<=>\x3f"
                 "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c"
                 "]^_`abcdefghijklmnopqrstuvwxyz{|}~",
                 95),
     0x001,
     "%20!%22%23$%25%26'()*%2b,-./0123456789%3a%3b%3c%3d%3e%3f%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5b\x5c"
     "%5d%5e_%60abcdefghijklmnopqrstuvwxyz%7b|%7d~"},
    {std::string(" !\x22"
                 "#$%&'()*+,-./0123456789:;<=>\x3f"
                 "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c"
                 "]^_`abcdefghijklmnopqrstuvwxyz{|}~",
                 95),
     0x002,
     "%20!%22%23$%25%26'()*%2b,-.%2f0123456789%3a%3b%3c%3d%3e\x3f"
     "%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5b%5c%5d%5e_%60abcdefghijklmnopqrstuvwxyz%7b|%7d~"},
    {std::string(" !\x22"
                 "#$%&'()*+,-./0123456789:;<=>\x3f"
                 "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c"
                 "]^_`abcdefghijklmnopqrstuvwxyz{|}~",
                 95),
     0x004,
     "%20!%22%23$%25%26'()*%2b,-.%2f0123456789:%3b%3c%3d%3e%3f%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5b%5c%"
     "5d%5e_%60abcdefghijklmnopqrstuvwxyz%7b|%7d~"},
    {std::string(" !\x22"
                 "#$%&'()*+,-./0123456789:;<=>\x3f"
                 "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c"
                 "]^_`abcdefghijklmnopqrstuvwxyz{|}~",
                 95),
     0x008,
     "%20!%22%23$%25&'()*%2b,-.%2f0123456789%3a%3b%3c%3d%3e%3f%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5b%5c%"
     "5d%5e_%60abcdefghijklmnopqrstuvwxyz%7b|%7d~"},
    {std::string(" !\x22"
                 "#$%&'()*+,-./0123456789:;<=>\x3f"
                 "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c"
                 "]^_`abcdefghijklmnopqrstuvwxyz{|}~",
                 95),
     0x010,
     "%20!%22%23$%25%26'()*%2b,-.%2f0123456789%3a%3b%3c=%3e%3f%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5b%5c%"
     "5d%5e_%60abcdefghijklmnopqrstuvwxyz%7b|%7d~"},
    {std::string(" !\x22"
                 "#$%&'()*+,-./0123456789:;<=>\x3f"
                 "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c"
                 "]^_`abcdefghijklmnopqrstuvwxyz{|}~",
                 95),
     0x020,
     "%20!%22%23$%25%26'()*+,-.%2f0123456789%3a%3b%3c%3d%3e%3f%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5b%5c%"
     "5d%5e_%60abcdefghijklmnopqrstuvwxyz%7b|%7d~"},
    {std::string(" !\x22"
                 "#$%&'()*+,-./0123456789:;<=>\x3f"
                 "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c"
                 "]^_`abcdefghijklmnopqrstuvwxyz{|}~",
                 95),
     0x040,
     "%20!%22%23$%25%26'()*%2b,-.%2f0123456789%3a%3b%3c%3d%3e%3f@ABCDEFGHIJKLMNOPQRSTUVWXYZ%5b%5c%"
     "5d%5e_%60abcdefghijklmnopqrstuvwxyz%7b|%7d~"},
    {std::string(" !\x22"
                 "#$%&'()*+,-./0123456789:;<=>\x3f"
                 "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c"
                 "]^_`abcdefghijklmnopqrstuvwxyz{|}~",
                 95),
     0x080,
     "%20!%22%23$%%26'()*%2b,-.%2f0123456789%3a%3b%3c%3d%3e%3f%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5b%5c%"
     "5d%5e_%60abcdefghijklmnopqrstuvwxyz%7b|%7d~"},
    {std::string(" !\x22"
                 "#$%&'()*+,-./0123456789:;<=>\x3f"
                 "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c"
                 "]^_`abcdefghijklmnopqrstuvwxyz{|}~",
                 95),
     0x100,
     "%20!%22%23$%25%26'()*%2b,-.%2f0123456789%3a;%3c%3d%3e%3f%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5b%5c%"
     "5d%5e_%60abcdefghijklmnopqrstuvwxyz%7b|%7d~"},
    {std::string(" !\x22"
                 "#$%&'()*+,-./0123456789:;<=>\x3f"
                 "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c"
                 "]^_`abcdefghijklmnopqrstuvwxyz{|}~",
                 95),
     0x003,
     "%20!%22%23$%25%26'()*%2b,-./0123456789%3a%3b%3c%3d%3e\x3f"
     "%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5b\x5c"
     "%5d%5e_%60abcdefghijklmnopqrstuvwxyz%7b|%7d~"},
    {std::string(" !\x22"
                 "#$%&'()*+,-./0123456789:;<=>\x3f"
                 "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c"
                 "]^_`abcdefghijklmnopqrstuvwxyz{|}~",
                 95),
     0x1ff,
     "%20!%22%23$%&'()*+,-./0123456789:;%3c=%3e\x3f"
     "@ABCDEFGHIJKLMNOPQRSTUVWXYZ%5b\x5c"
     "%5d%5e_%60abcdefghijklmnopqrstuvwxyz%7b|%7d~"},
    {std::string("user@host:8080/p;q=1&r=2+3%", 27), 0x000,
     "user%40host%3a8080%2fp%3bq%3d1%26r%3d2%2b3%25"},
    {std::string("user@host:8080/p;q=1&r=2+3%", 27), 0x001,
     "user%40host%3a8080/p%3bq%3d1%26r%3d2%2b3%25"},
    {std::string("user@host:8080/p;q=1&r=2+3%", 27), 0x002,
     "user%40host%3a8080%2fp%3bq%3d1%26r%3d2%2b3%25"},
    {std::string("user@host:8080/p;q=1&r=2+3%", 27), 0x004,
     "user%40host:8080%2fp%3bq%3d1%26r%3d2%2b3%25"},
    {std::string("user@host:8080/p;q=1&r=2+3%", 27), 0x008,
     "user%40host%3a8080%2fp%3bq%3d1&r%3d2%2b3%25"},
    {std::string("user@host:8080/p;q=1&r=2+3%", 27), 0x010,
     "user%40host%3a8080%2fp%3bq=1%26r=2%2b3%25"},
    {std::string("user@host:8080/p;q=1&r=2+3%", 27), 0x020,
     "user%40host%3a8080%2fp%3bq%3d1%26r%3d2+3%25"},
    {std::string("user@host:8080/p;q=1&r=2+3%", 27), 0x040,
     "user@host%3a8080%2fp%3bq%3d1%26r%3d2%2b3%25"},
    {std::string("user@host:8080/p;q=1&r=2+3%", 27), 0x080,
     "user%40host%3a8080%2fp%3bq%3d1%26r%3d2%2b3%"},
    {std::string("user@host:8080/p;q=1&r=2+3%", 27), 0x100,
     "user%40host%3a8080%2fp;q%3d1%26r%3d2%2b3%25"},
    {std::string("user@host:8080/p;q=1&r=2+3%", 27), 0x003,
     "user%40host%3a8080/p%3bq%3d1%26r%3d2%2b3%25"},
    {std::string("user@host:8080/p;q=1&r=2+3%", 27), 0x1ff, "user@host:8080/p;q=1&r=2+3%"},
};

// Input and result of a decode that must succeed; texts that must throw are listed in
// BadEscapesThrowWithTheirCause.
struct DecodeCase {
    std::string text;
    // Raw bytes, not text: DecodeSymbols does not care whether they are valid UTF-8, and they may
    // hold a zero byte.
    std::string bytes;
};
// A percent sign with fewer than two characters after it is copied as it stands, so 100%, %4 and
// 50%% come back unchanged. Hex digits are accepted in both cases, and a plus sign stays a plus
// sign rather than becoming a space. The last row needs its length of 2, because a literal read up
// to its terminator would end at the leading zero byte.
const DecodeCase kDecodeCases[] = {
    {std::string("%41%62"), std::string("Ab", 2)},
    {std::string("100%"), std::string("100%", 4)},
    {std::string("%4"), std::string("%4", 2)},
    {std::string("a%2fb%2F"), std::string("a/b/", 4)},
    {std::string("%e2%82%ac"), std::string("\xe2"
                                           "\x82"
                                           "\xac"
                                           "",
                                           3)},
    {std::string("+x+"), std::string("+x+", 3)},
    {std::string("%C3%A9x"), std::string("\xc3"
                                         "\xa9"
                                         "x",
                                         3)},
    {std::string("50%%"), std::string("50%%", 4)},
    {std::string("%7e%7E"), std::string("~~", 2)},
    {std::string(""), std::string("", 0)},
    {std::string("%00x"), std::string("\x00"
                                      "x",
                                      2)},
};

// The table covers printable ASCII and one two-byte UTF-8 character; the loop after it covers the
// remaining byte values one at a time.
TEST(Uri, EncodeMatchesUrllib) {
    for (const EncodeCase& c : kEncodeCases)
        EXPECT_EQ(Common::EncodeUriComponent(c.text, c.flags), c.encoded)
            << c.text << " flags " << c.flags;
    // Controls and every byte from 0x7F on are always escaped.
    for (int b = 0; b < 256; ++b) {
        // Skips the 95 printable characters, which leaves 32 controls below 0x20 and the 129
        // values from 0x7F to 0xFF.
        if (b >= 0x20 && b < 0x7F) continue;
        // Room for the percent sign, two digits and the terminator.
        char expected[4];
        // The doubled percent sign prints one, and the width of 2 pads with a zero: 10 becomes
        // %0a.
        std::snprintf(expected, sizeof expected, "%%%02x", b);
        // The one-character string is built by count, so that b = 0 gives a string holding a zero
        // byte and not an empty one. All nine flags are set, which shows that no flag exempts
        // these bytes.
        EXPECT_EQ(Common::EncodeUriComponent(std::string(1, static_cast<char>(b)), 0x1FF),
                  expected);
    }
}

TEST(Uri, DecodeMatchesUrllibOnValidEscapes) {
    for (const DecodeCase& c : kDecodeCases) {
        EXPECT_EQ(Common::DecodeSymbols(c.text), c.bytes) << c.text;
        // And encoding the bytes (percent sign escaped) decodes back to them.
        EXPECT_EQ(Common::DecodeSymbols(Common::EncodeUriComponent(c.bytes, 0x17F)), c.bytes);
    }
}

// An escape with two characters after the percent sign must have two hex digits. The texts fail on
// the first digit (%zz, %g0, the 0xFF byte) or on the second (%4x). In a%%41 the first percent
// sign takes %4 as its digits and fails there, so a doubled percent sign is not a way to write a
// literal one.
TEST(Uri, BadEscapesThrowWithTheirCause) {
    for (const char* text : {"%zz", "%4x", "a%%41", "%g0",
                             "%\xff"
                             "0"}) {
        try {
            Common::DecodeSymbols(text);
            // Records the failure without leaving the function, so the remaining texts are still
            // tried.
            ADD_FAILURE() << text;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), 0x00260006u);
            EXPECT_EQ(e.GetText(), u"Failed to parse URL-encoded string.");
            // The outer error carries the complete input, not just the bad escape.
            EXPECT_STREQ(e.GetString("string"), text);
            EXPECT_EQ(e.GetParamNames(), "string,$module");
            // The cause is a second error with its own code, text and parameters; it names the
            // symbol where the outer one names the string.
            Common::Error cause = e.GetCause();
            EXPECT_EQ(cause.GetCode(), 0x00260005u);
            EXPECT_EQ(cause.GetText(), u"Incorrect symbol after the percent sign (%) in URI.");
            EXPECT_EQ(cause.GetParamNames(), "symbol,$module");
            // Checks that the symbol was attached, not which character it is.
            ASSERT_NE(cause.GetWideString("symbol"), nullptr);
            EXPECT_STREQ(cause.Head()->location.file, "core/common/uri/utils");
        }
    }
}

// Takes UTF-16 in and gives UTF-16 out. The two escapes C3 and A9 are joined as UTF-8 into the
// single character U+00E9, and a character already outside ASCII comes through unchanged next to
// an escape.
TEST(Uri, DecodeComponent) {
    EXPECT_EQ(Common::DecodeUriComponent(u"%C3%A9"), u"\u00e9");
    EXPECT_EQ(Common::DecodeUriComponent(u"caf\u00e9%20x"), u"caf\u00e9 x");
    try {
        // The escape itself is well formed, but 0xFF cannot occur in UTF-8, so the failure comes
        // from the conversion after decoding.
        Common::DecodeUriComponent(u"a%FF");
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00260003u);
        EXPECT_EQ(e.GetText(), u"Cannot convert the string while parsing URI.");
        // The parameter holds the decoded bytes, not the text that was passed in.
        EXPECT_STREQ(e.GetString("string"), "a\xff");
    }
    // A malformed escape is reported by an exception here too, not passed through as text.
    EXPECT_THROW(Common::DecodeUriComponent(u"%zz"), Common::Error);
    // Letters of either case count from 10: b is 11 and F is 15.
    EXPECT_EQ(UriImpl::StringToHexDigit('b'), 11);
    EXPECT_EQ(UriImpl::StringToHexDigit('F'), 15);
}

}  // namespace
