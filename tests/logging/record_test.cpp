// Records: the line layout byte for byte, texts of each kind, escapes,
// limits and the caches.
#include "logging/record.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <regex>
#include <string>

#include "logging/types.h"

using namespace Logging;

namespace {

std::string Body(DWORD flags, DWORD level, const SourceLocation* location, const char* format,
                 ...) {
    va_list args;
    va_start(args, format);
    Record record("chan", level, location, format, args);
    va_end(args);
    std::size_t length = 0;
    const char* body = record.FormatBody(flags, MessagePrefix(), &length);
    return std::string(body, length);
}

std::string TextLine(DWORD flags, DWORD level, const std::string& text, MessagePrefix prefix = {}) {
    Record record("chan", level, text.data(), text.size());
    std::vector<char> line;
    std::size_t n = record.FormatLine(flags, prefix, line);
    EXPECT_EQ(n, line.size());
    return std::string(line.begin(), line.end());
}

}  // namespace

TEST(RecordLine, DefaultFlagsGiveZonedTimestampThreadSignatureAndCrLf) {
    std::string line = TextLine(OF_DEFAULT, INFORMATION, "Installer started");
    std::string tid = std::to_string(GetCurrentThreadId());
    std::regex layout(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d:\d{3}[+-]\d\d:\d\d )" + tid +
                      " I00000000: Installer started\r\n$");
    EXPECT_TRUE(std::regex_match(line, layout)) << line;
    EXPECT_EQ(std::string(GetZoneText()), line.substr(23, 7));
}

TEST(RecordLine, PiecesInOrderWithoutSeparators) {
    std::string pname = GetProcessName();
    ASSERT_FALSE(pname.empty());
    EXPECT_EQ(std::string::npos, pname.find('.'));
    std::string pid = std::to_string(GetCurrentProcessId());
    std::string tid = std::to_string(GetCurrentThreadId());
    // Plain timestamp, process name, pid, tid, body with LF.
    std::string line =
        TextLine(OF_TIMESTAMP | OF_PNAME | OF_PID | OF_TID | OF_SIGNATURE, WARNING, "x");
    std::regex layout(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} )" + pname + "\\(" + pid + "\\) " +
                      tid + " W00000000: x\n$");
    EXPECT_TRUE(std::regex_match(line, layout)) << line;
    // No pieces, OF_NOLF: exactly the caller's bytes.
    EXPECT_EQ("raw\tbytes\x1b[1m", TextLine(OF_NOLF, INFORMATION, "raw\tbytes\x1b[1m"));
}

TEST(RecordLine, LevelLetters) {
    const char* expected[] = {" ", "D", "I", "W", "E", "C", " ", " "};
    for (DWORD level = 0; level <= 7; ++level)
        EXPECT_EQ(std::string(expected[level]) + "00000000: t\r\n",
                  TextLine(OF_SIGNATURE | OF_NATIVE_EOL, level, "t"))
            << level;
}

TEST(RecordLine, PrefixFinalOrExpandedWithTheChannel) {
    MessagePrefix final{"[{target}] ", true};
    EXPECT_EQ("[{target}] x\n", TextLine(0, INFORMATION, "x", final));
    MessagePrefix open{"{target}: ", false};
    EXPECT_EQ("chan: x\n", TextLine(0, INFORMATION, "x", open));
}

TEST(RecordText, ChannelPartAndTag) {
    Record a("file#abc", 2, "", 0);
    EXPECT_EQ("file", a.GetChannel());
    EXPECT_EQ("abc", a.GetTag());
    Record b("file#", 2, "", 0);
    EXPECT_EQ("file", b.GetChannel());
    EXPECT_EQ("", b.GetTag());
    Record c("plain", 2, "", 0);
    EXPECT_EQ("plain", c.GetChannel());
    EXPECT_EQ("", c.GetTag());
}

TEST(RecordText, EscapesStrippedUnlessKept) {
    EXPECT_EQ("red\n", Body(0, 2, nullptr, "%s", "\x1b[1;31mred\x1b[0m"));
    EXPECT_EQ("\x1b[1;31mred\x1b[0m\n", Body(OF_KEEP_ESCAPES, 2, nullptr, "\x1b[1;31mred\x1b[0m"));
    // An escape that is no colour sequence reaches no terminal: it shows.
    EXPECT_EQ("\\x1b[99mX\n", Body(0, 2, nullptr, "\x1b[99mX"));
    EXPECT_EQ("ab\n", Body(0, 2, nullptr, "ab\x1b["));    // ends right after ESC [
    EXPECT_EQ("ab\n", Body(0, 2, nullptr, "ab\x1b[1;"));  // ends after ';'
    EXPECT_EQ("a\\x1b[1b\n", Body(0, 2, nullptr, "a\x1b[1b"));
}

// Whoever wrote a record's text (a server's error text, a peer's name), no
// character of it acts on a terminal or breaks its line: tabs, line feeds,
// CR LF and the colour sequences a console applies stay, every other C0 or
// C1 character shows as an escape, in formatted and raw records alike.
TEST(RecordText, ControlCharactersShowAsEscapes) {
    struct Case {
        const char* text;
        const char* body;
    } cases[] = {
        {"\x1b]0;pwned\x07title", "\\x1b]0;pwned\\x07title"},
        {"a\rb", "a\\x0db"},
        {"line\r\nnext", "line\r\nnext"},
        {"tab\tand\nfeed", "tab\tand\nfeed"},
        {"bs\b del\x7f nul", "bs\\x08 del\\x7f nul"},
        {"c1 \xc2\x9b"
         "2J next",
         "c1 \\u009b2J next"},
        {"umlaut \xc3\xa4 and \xc2\xa0", "umlaut \xc3\xa4 and \xc2\xa0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::string(c.body) + "\n", Body(0, 2, nullptr, "%s", c.text));
        EXPECT_EQ(std::string(c.body) + "\n", Body(OF_KEEP_ESCAPES, 2, nullptr, "%s", c.text));
        EXPECT_EQ(c.body, TextLine(OF_NOLF, INFORMATION, c.text));
    }
    EXPECT_EQ("\x1b[1;31mred\x1b[0m \\x1b[2J\n",
              Body(OF_KEEP_ESCAPES, 2, nullptr, "%s", "\x1b[1;31mred\x1b[0m \x1b[2J"));
}

TEST(RecordText, LongMessageCutBeforeTheLocationSuffix) {
    std::string big(20000, 'x');
    SourceLocation where("a.cpp", "Run", 7);
    std::string body = Body(OF_DUMPLINE | OF_NOLF, 2, &where, "%s", big.c_str());
    EXPECT_EQ(16383u, body.size());
    EXPECT_EQ(std::string(16383, 'x'), body);
    std::string shorter = Body(OF_DUMPLINE | OF_DUMPFUNCTION | OF_NOLF, 2, &where, "hi");
    EXPECT_EQ("hi file: a.cpp line: 7 Run()", shorter);
    EXPECT_EQ("hi Run()", Body(OF_DUMPFUNCTION | OF_NOLF, 2, &where, "hi"));
    EXPECT_EQ("hi file: a.cpp line: 7", Body(OF_DUMPLINE | OF_NOLF, 2, &where, "hi"));
    EXPECT_EQ("hi", Body(OF_NOLF, 2, &where, "hi"));
}

TEST(RecordText, LongTextRecordUsesAHeapBody) {
    std::string big(40000, 'y');
    std::string line = TextLine(OF_SIGNATURE | OF_NATIVE_EOL, 2, big);
    EXPECT_EQ("I00000000: " + big + "\r\n", line);
}

TEST(RecordText, CachedBodyFollowsTheFlags) {
    const char* text = "abc";
    Record record("c", 3, text, 3);
    std::size_t n = 0;
    std::string a = record.FormatBody(OF_SIGNATURE, MessagePrefix(), &n);
    std::string b = record.FormatBody(OF_NATIVE_EOL, MessagePrefix(), &n);
    std::string c = record.FormatBody(OF_SIGNATURE, MessagePrefix(), &n);
    EXPECT_EQ("W00000000: abc\n", a);
    EXPECT_EQ("abc\r\n", b);
    EXPECT_EQ(a, c);
}

TEST(RecordText, ScopeTexts) {
    SourceLocation where("s.cpp", "Install", 12);
    ScopeState state;
    state.id = 41;
    va_list none{};
    {
        Record enter(Record::ScopeEnterTag{}, &where, 2, "c", &state, nullptr, none);
        EXPECT_EQ(">> Install ID=41  file: s.cpp line: 12",
                  std::string(enter.GetText(OF_DUMPLINE | OF_DUMPFUNCTION)));
    }
    EXPECT_NE(0, state.startSeconds);
    Record leave(Record::ScopeLeaveTag{}, &where, 2, "c", &state, true);
    std::string text(leave.GetText(0));
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(<< Install ID=41 exception!!! took \d+\.\d{3} seconds\.)")))
        << text;
    ScopeState empty;
    Record unfilled(Record::ScopeLeaveTag{}, &where, 2, "c", &empty, false);
    EXPECT_EQ("<< Install ID=0 ", std::string(unfilled.GetText(0)));
}

TEST(RecordText, CodedRecordShowsItsWideText) {
    Record record("c", 4, 0x1234, 0xABCD, u"Gr\u00FC\u00DFe", 0, nullptr);
    std::size_t n = 0;
    std::string body = record.FormatBody(OF_SIGNATURE, MessagePrefix(), &n);
    EXPECT_EQ(
        "E1234ABCD: Gr\xC3\xBC\xC3\x9F"
        "e\n",
        body);
}

TEST(RecordText, MaskedSecretNeverReachesTheLine) {
    std::string secret = "hunter2";
    std::string body =
        Body(OF_NOLF, 2, nullptr, "login=%s password=%s", "admin", MaskSecret(secret));
    EXPECT_EQ("login=admin password=*****", body);
    EXPECT_EQ(std::string::npos, body.find(secret));
}

TEST(Zone, OffsetTexts) {
    struct {
        long offset;
        const char* text;
    } cases[] = {{3600, "+01:00 "},  {-12600, "-03:30 "}, {0, "+00:00 "},
                 {19800, "+05:30 "}, {-1800, "-00:30 "},  {-36000, "-10:00 "}};
    for (const auto& c : cases) EXPECT_EQ(c.text, FormatZoneOffset(c.offset)) << c.offset;
}

TEST(FileNames, Expansion) {
    std::string pid = std::to_string(GetCurrentProcessId());
    std::string pname = GetProcessName();
    FileNameOptions all;
    EXPECT_EQ("app-" + pid + "-" + pname + ".log", ExpandFileName("app-{pid}-{pname}.log", all));
    EXPECT_EQ("t0.log", ExpandFileName("t{target}.log", all));
    EXPECT_EQ("{word}{x{.log", ExpandFileName("{word}{x{.log", all));
    EXPECT_TRUE(std::regex_match(ExpandFileName("{date}", all),
                                 std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d)")));
    FileNameOptions some;
    some.flags = FileNameOptions::PID;
    some.target = "T";
    DWORD missed = 0;
    EXPECT_EQ(pid + "{target}{date}", ExpandFileName("{pid}{target}{date}", some, &missed));
    EXPECT_EQ(FileNameOptions::TARGET | FileNameOptions::DATE, missed);
}

TEST(Flags, NamesAndWords) {
    EXPECT_EQ("<none>", OutputFlagsToString(0));
    EXPECT_EQ("OF_TIMESTAMP | OF_TZD | OF_TID | OF_SIGNATURE | OF_DUMPERROR | OF_NATIVE_EOL",
              OutputFlagsToString(OF_DEFAULT));
    DWORD flags = 0;
    EXPECT_TRUE(ParseOutputFlags("0x10", flags));
    EXPECT_TRUE(ParseOutputFlags("NOLF", flags));
    EXPECT_EQ(OF_TIMESTAMP | OF_NOLF, flags);
    EXPECT_FALSE(ParseOutputFlags("bogus", flags));
    EXPECT_EQ(OF_TIMESTAMP | OF_NOLF, flags);
    flags = 0;
    EXPECT_TRUE(ParseOutputFlags("0xFFFFFFFF", flags));
    EXPECT_EQ(OF_CONFIG_MASK, flags);
    flags = 0;
    EXPECT_TRUE(ParseOutputFlags("40h", flags));
    EXPECT_TRUE(ParseOutputFlags("sign", flags));
    EXPECT_EQ(OF_SIGNATURE, flags);
    EXPECT_EQ("LOGGING_RC_ENDLESS_LOOP", ReturnCodeToString(4));
    EXPECT_EQ("0", ReturnCodeToString(0));
    EXPECT_EQ("12", ReturnCodeToString(12));
    EXPECT_STREQ("", LevelToString(7));
    EXPECT_STREQ("BLOCKED", LevelToString(6));
}
