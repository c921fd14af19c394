#include "domain/msi_properties.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace {

using EnterpriseInstaller::Base64EncodeUtf8;
using EnterpriseInstaller::DoubleQuotes;
using EnterpriseInstaller::FormatMsiProperty;
using EnterpriseInstaller::JoinQuoted;

TEST(MsiPropertyText, QuotesAreDoubledExactlyOnce) {
    struct Case {
        std::u16string text, doubled;
    } cases[] = {
        {u"", u""},
        {u"plain", u"plain"},
        {u"a\"b\"c", u"a\"\"b\"\"c"},
        {u"\"\"", u"\"\"\"\""},
        {u"x\" REMOVE=\"ALL", u"x\"\" REMOVE=\"\"ALL"},
    };
    for (const auto& c : cases) EXPECT_EQ(DoubleQuotes(c.text), c.doubled);
}

TEST(MsiPropertyText, AssignmentQuotesTheValueAndDoublesItsQuotes) {
    EXPECT_EQ(FormatMsiProperty(u"TARGETDIR", u"C:\\Program Files\\A"),
              u"TARGETDIR=\"C:\\Program Files\\A\"");
    EXPECT_EQ(FormatMsiProperty(u"EMPTY", u""), u"EMPTY=\"\"");
    EXPECT_EQ(FormatMsiProperty(u"A", u"x\" REMOVE=\"ALL"), u"A=\"x\"\" REMOVE=\"\"ALL\"");
    // Placeholder-like text in a value stays as it is.
    EXPECT_EQ(FormatMsiProperty(u"A", u"{0}{1}"), u"A=\"{0}{1}\"");
}

TEST(MsiPropertyText, Base64OfUtf8Bytes) {
    struct Case {
        std::u16string text, encoded;
    } cases[] = {
        {u"", u""},         {u"abc", u"YWJj"},    {u"p", u"cA=="},
        {u"pw", u"cHc="},   {u"\u00e9", u"w6k="}, {u"\U0001F600", u"8J+YgA=="},
        {u"a\"b", u"YSJi"},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64EncodeUtf8(c.text), c.encoded);
}

TEST(MsiPropertyText, Base64RefusesUnpairedSurrogatesWithoutShowingTheText) {
    for (const std::u16string& bad : {std::u16string(u"secret\xD800"), std::u16string(u"\xDC00x"),
                                      std::u16string(u"a\xD800\x0041")}) {
        try {
            Base64EncodeUtf8(bad);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), EnterpriseInstaller::kNotUtf16);
            EXPECT_EQ(e.GetText(), u"Failed to convert text from UTF-16 to UTF-8.");
        }
    }
}

TEST(MsiPropertyText, JoinQuoted) {
    EXPECT_EQ(JoinQuoted({}, u",", u"'"), u"");
    EXPECT_EQ(JoinQuoted({u"x"}, u",", u"'"), u"'x'");
    EXPECT_EQ(JoinQuoted({u"a", u"b", u"c"}, u",", u""), u"a,b,c");
    EXPECT_EQ(JoinQuoted({u"a", u""}, u"; ", u"\""), u"\"a\"; \"\"");
}

}  // namespace
