#include "core/command_line.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/command_line_errors.h"
#include "core/error.h"

namespace {

using Tokens = std::vector<std::u16string>;

Tokens Tokenize(const std::u16string& text) {
    std::unique_ptr<Common::TokenEnumerator> e(Common::TokenizeCommandLine(text));
    Tokens out;
    for (; e->HasMore(); e->Next()) out.push_back(e->GetToken());
    return out;
}

TEST(CommandLine, SplitsByTheRuntimeRules) {
    // Q stands for a double quote, B for a blank.
    struct Case {
        std::u16string text;
        Tokens tokens;
    } cases[] = {
        {u"a b  c", {u"a", u"b", u"c"}},
        {u"  a\tb  ", {u"a", u"b"}},
        {u"", {}},
        {u" \t ", {}},
        {u"\"a b\" c", {u"a b", u"c"}},
        {u"a\\\"b", {u"a\"b"}},
        {u"a\\\\\"b c\"", {u"a\\b c"}},
        {u"a\\\\\\\"b", {u"a\\\"b"}},
        {u"a\\b", {u"a\\b"}},
        {u"a\\\\b\\", {u"a\\\\b\\"}},
        {u"\"a\"\"b\"", {u"a\"b"}},
        {u"x\"y z\"w", {u"xy zw"}},
        {u"'a b'", {u"'a", u"b'"}},
        {u"\"\"", {u""}},
        {u"a \"\" b", {u"a", u"", u"b"}},
        {u"\"C:\\Program Files\\\\\" next", {u"C:\\Program Files\\", u"next"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tokenize(c.text), c.tokens) << std::string(c.text.begin(), c.text.end());
}

TEST(CommandLine, UnterminatedQuoteAndExhaustedEnumerator) {
    for (std::u16string bad : {u"\"abc", u"a \"b c", u"\"a\"\""}) {
        try {
            Tokenize(bad);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), 10u);
            EXPECT_EQ(e.GetText(), u"Failed to parse command line.");
            EXPECT_STREQ(e.Head()->location.function,
                         "`anonymous-namespace'::Tokenizer::ReadUntilQuote");
            EXPECT_EQ(e.Head()->location.line, 377u);
        }
    }
    std::unique_ptr<Common::TokenEnumerator> e(Common::TokenizeCommandLine(u"one"));
    ASSERT_TRUE(e->HasMore());
    e->Next();
    EXPECT_FALSE(e->HasMore());
    try {
        e->GetToken();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& err) {
        EXPECT_EQ(err.GetCode(), 11u);
        EXPECT_EQ(err.GetText(), u"Failed to get data. No data is available.");
        EXPECT_EQ(err.Head()->location.line, 96u);
    }
    try {
        e->Next();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& err) {
        EXPECT_EQ(err.GetCode(), 11u);
        EXPECT_EQ(err.Head()->location.line, 105u);
    }
}

// The expected lines were computed with Python's subprocess.list2cmdline,
// which writes arguments for the same runtime rules.
TEST(CommandLine, JoiningMatchesTheReferenceQuotingAndSplitsBack) {
    struct Case {
        Tokens args;
        std::u16string line;
    } cases[] = {
        {{u"a"}, u"a"},
        {{u"a b"}, u"\"a b\""},
        {{u""}, u"\"\""},
        {{u"a", u"", u"b"}, u"a \"\" b"},
        {{u"a\"b"}, u"a\\\"b"},
        {{u"a\\b"}, u"a\\b"},
        {{u"a\\"}, u"a\\"},
        {{u"a b\\"}, u"\"a b\\\\\""},
        {{u"a b\\\\"}, u"\"a b\\\\\\\\\""},
        {{u"\\\"a"}, u"\\\\\\\"a"},
        {{u"a\\\"b c"}, u"\"a\\\\\\\"b c\""},
        {{u"\" & calc \""}, u"\"\\\" & calc \\\"\""},
        {{u"x\" y"}, u"\"x\\\" y\""},
        {{u"tab\there"}, u"\"tab\there\""},
        {{u"C:\\Program Files\\App\\", u"two words", u"", u"word"},
         u"\"C:\\Program Files\\App\\\\\" \"two words\" \"\" word"},
        {{u"\\\\server\\share"}, u"\\\\server\\share"},
        {{u"a&b|c"}, u"a&b|c"},
        {{u"%PATH%"}, u"%PATH%"},
        {{u"\"\""}, u"\\\"\\\""},
        {{u"a\\\\\"b"}, u"a\\\\\\\\\\\"b"},
        {{u"\\\\\\"}, u"\\\\\\"},
        {{u" "}, u"\" \""},
        {{u"'a", u"b'"}, u"'a b'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Common::JoinCommandLineArguments(c.args), c.line)
            << std::string(c.line.begin(), c.line.end());
        EXPECT_EQ(Tokenize(c.line), c.args) << std::string(c.line.begin(), c.line.end());
    }
}

// A quote inside an argument can never end its quotes early and add an
// argument of its own.
TEST(CommandLine, EmbeddedQuotesCannotAddArguments) {
    Tokens hostile[] = {
        {u"prog", u"\" --admin \""},
        {u"prog", u"x\\\" --admin \\\"y"},
        {u"prog", u"\\\\\" --admin"},
        {u"prog", u"a\\", u"--admin"},
    };
    for (const auto& args : hostile)
        EXPECT_EQ(Tokenize(Common::JoinCommandLineArguments(args)), args);
}

TEST(CommandLine, LaunchErrorKindsCarryTheirParameters) {
    Common::ErrorLocation at{1, "f", "fn", 2};
    auto e = Common::ErrorWithLaunchCall(at, 0x025D0002, u"t", "CreateProcessW", nullptr, u"a b",
                                         u"C:\\w");
    EXPECT_EQ(e.GetParamNames(), "token,cmdline,pwd,$module");
    EXPECT_STREQ(e.GetString("token"), "CreateProcessW");
    EXPECT_EQ(std::u16string(e.GetWideString("cmdline")), u"a b");
    EXPECT_EQ(std::u16string(e.GetWideString("pwd")), u"C:\\w");
    EXPECT_EQ(Common::ErrorWithLaunchCall(at, 1, u"t", "CreateFileW", u"NUL", nullptr, nullptr)
                  .GetParamNames(),
              "token,file,$module");
    EXPECT_EQ(Common::ErrorWithLaunchCall(at, 1, u"t", "CreatePipe", nullptr, nullptr, nullptr)
                  .GetParamNames(),
              "token,$module");
    EXPECT_EQ(Common::ErrorWithLaunchCall(at, 1, u"t", "CreateProcessW", nullptr, u"x", nullptr)
                  .GetParamNames(),
              "token,cmdline,$module");
    EXPECT_EQ(Common::ErrorWithCommandLine(at, 1, u"t", u"x").GetParamNames(), "cmdline,$module");
}

}  // namespace
