// The RTF builder: escaping, formatted runs, language lists and the fonts of
// the interface languages; its documents read back by unrtf (an independent
// reader) and by the stand-in's rich-edit reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/text.h"
#include "fuzz/wizard_targets.h"
#include "rtf/rtf_reader.h"
#include "support/fuzz_replay.h"
#include "wizard/framework/rtf.h"

namespace {

using TolvInstaller::RtfFormat;
using TolvInstaller::RtfString;

// The body of a document: what lies between the fixed header and the
// trailer.
std::string Body(const RtfString& rtf) {
    const std::string empty = RtfString("en").ToBytes();
    const std::string header = empty.substr(0, empty.size() - 2);
    const std::string bytes = rtf.ToBytes();
    EXPECT_EQ(bytes.compare(0, header.size(), header), 0);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\n}");
    return bytes.substr(header.size(), bytes.size() - header.size() - 2);
}

// unrtf's text output of a document, with every character it prints as a
// numeric reference ("&#N;", one per UTF-16 unit) decoded. Its stock text
// personality prints characters beyond the code page as their fallback, so
// the test gives it that personality plus a numeric form of them.
class Unrtf {
public:
    Unrtf() : dir_(std::filesystem::current_path() / ("rtf_unrtf_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
        std::ifstream stock("/usr/share/unrtf/text.conf", std::ios::binary);
        std::ofstream conf(dir_ / "text.conf", std::ios::binary);
        conf << stock.rdbuf() << "unisymbol_print\n\t&#%;\n";
    }
    ~Unrtf() { std::filesystem::remove_all(dir_); }

    std::u16string Text(const std::string& rtf) {
        {
            std::ofstream out(dir_ / "in.rtf", std::ios::binary);
            out << rtf;
        }
        const std::string command = "unrtf -P '" + dir_.string() + "' --text '" +
                                    (dir_ / "in.rtf").string() + "' 2>/dev/null";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
            EXPECT_EQ(::pclose(pipe), 0) << command;
        } else {
            ADD_FAILURE() << "cannot run " << command;
        }
        // Comment lines ("### ...") and the body's rule come first.
        const std::size_t rule = output.find("-----------------\n");
        EXPECT_NE(rule, std::string::npos) << output;
        if (rule == std::string::npos) return {};
        const std::string text = output.substr(rule + 18);
        std::u16string decoded;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, 2, "&#") == 0) {
                const std::size_t end = text.find(';', i);
                if (end != std::string::npos) {
                    decoded.push_back(
                        static_cast<char16_t>(std::stoul(text.substr(i + 2, end - i - 2))));
                    i = end;
                    continue;
                }
            }
            decoded.push_back(static_cast<unsigned char>(text[i]));
        }
        return decoded;
    }

private:
    std::filesystem::path dir_;
};

TEST(RtfEscape, EachUnitOfTheTableAndReadBackByBothReaders) {
    struct Case {
        std::u16string text;
        std::string escaped;
    };
    const Case cases[] = {
        {u"a{b}\\c", "a\\{b\\}\\\\c"},
        {u"\u00E9", "\\'e9"},
        // C1 controls are no characters of code page 1252: they keep their
        // value.
        {u"\u0080\u009F\u00A0\u00FF", "\\uc1\\u128*\\uc1\\u159*\\'a0\\'ff"},
        {u"\u0416", "\\uc1\\u1046*"},
        {u"\u0100\u7FFF", "\\uc1\\u256*\\uc1\\u32767*"},
        {u"\uFF01", "\\uc1\\u-255*"},
        {u"\u8000", "\\uc1\\u-32768*"},
        {u"\uD55C\uAD6D", "\\uc1\\u-10916*\\uc1\\u-21139*"},
        // A character beyond the first plane: each surrogate on its own.
        {u"\U0001F600", "\\uc1\\u-10179*\\uc1\\u-8704*"},
        {u"\\par \\b1 x", "\\\\par \\\\b1 x"},
        {u"plain 1", "plain 1"},
    };
    Unrtf unrtf;
    for (const Case& c : cases) {
        SCOPED_TRACE(Core::ConvertToUtf8(c.text));
        EXPECT_EQ(TolvInstaller::EscapeRtfText(c.text), c.escaped);
        RtfString rtf("en");
        rtf.Append(c.text);
        EXPECT_EQ(unrtf.Text(rtf.ToBytes()), c.text);
        EXPECT_EQ(winsys::rtf::ReadRtf(rtf.ToBytes()).text, c.text);
    }
    // Under a font of another character set a byte escape would be read in
    // that code page (\'e9 is a Cyrillic letter in 1251, a lead byte in
    // 949), so there U+00E9 keeps its Unicode value.
    for (const char* code : {"ru", "de", "ko", "zh", "ja"}) {
        SCOPED_TRACE(code);
        RtfString rtf(code);
        rtf.Append(u"caf\u00E9 \u00FC");
        EXPECT_NE(rtf.ToBytes().find("caf\\uc1\\u233* \\uc1\\u252*"), std::string::npos);
        EXPECT_EQ(winsys::rtf::ReadRtf(rtf.ToBytes()).text, u"caf\u00E9 \u00FC");
        EXPECT_EQ(unrtf.Text(rtf.ToBytes()), u"caf\u00E9 \u00FC");
    }
}

TEST(RtfRuns, ControlWordsAroundTheTextInTheirOrder) {
    RtfFormat size20;
    size20.fontSize = 20;
    RtfFormat bold;
    bold.style = TolvInstaller::kRtfBold;
    RtfFormat red;
    red.color = 0xFFFF0000;
    RtfFormat all;
    all.lineBreakBefore = true;
    all.fontSize = 28;
    all.centred = true;
    all.style = TolvInstaller::kRtfBoldItalic;
    all.color = 0xFFFF0000;
    RtfFormat underline;
    underline.style = TolvInstaller::kRtfUnderline;
    RtfFormat strike;
    strike.style = TolvInstaller::kRtfStrike;
    RtfFormat italic;
    italic.style = TolvInstaller::kRtfItalic;
    struct Case {
        std::u16string text;
        RtfFormat format;
        std::string body;
    };
    const Case cases[] = {
        {u"one\ntwo", {}, "\\f0 one\\par two"},
        {u"12 files", size20, "\\f0\\fs20 12 files"},
        {u"Bold", bold, "\\f0\\b1 Bold\\b0"},
        {u"Red", red, "\\f0\\cf1 Red\\cf0"},
        {u"x", italic, "\\f0\\i1 x\\i0"},
        {u"x", underline, "\\f0\\ul1 x\\ul0"},
        {u"x", strike, "\\f0\\strike1 x\\strike0"},
        {u"All", all, "\\line \\f0\\fs28\\sa200\\sl276\\slmult1\\qc\\b1\\i1\\cf1 All\\cf0\\i0\\b0"},
        {u"", {}, "\\f0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        RtfString rtf("en");
        rtf.Append(c.text, c.format);
        EXPECT_EQ(Body(rtf), c.body);
    }

    // The reader sees the formats asked for, and the digit stays text.
    RtfString rtf("en");
    rtf.Append(u"12", size20);
    rtf.Append(u"B", bold);
    rtf.Append(u"R", red);
    const winsys::rtf::Document doc = winsys::rtf::ReadRtf(rtf.ToBytes());
    EXPECT_EQ(doc.text, u"12BR");
    ASSERT_EQ(doc.runs.size(), 3u);
    EXPECT_EQ(doc.runs[0].format.halfPoints, 20);
    EXPECT_TRUE(doc.runs[1].format.bold);
    EXPECT_FALSE(doc.runs[2].format.bold);
    EXPECT_EQ(doc.runs[2].format.color, 0xFF0000u);
    EXPECT_EQ(doc.runs[0].format.font, u"Calibri");
}

TEST(RtfRuns, OtherColoursAreWrittenAsBlackOrRedByTheirRedPart) {
    // Not allowed colours still give a run (the assertion reports them).
    RtfFormat blue;
    blue.color = 0xFF0000FF;
    RtfFormat magenta;
    magenta.color = 0xFFFF00FF;
    RtfString rtf("en");
    rtf.Append(u"b", blue);
    rtf.Append(u"m", magenta);
    EXPECT_EQ(Body(rtf), "\\f0 b\\f0\\cf1 m\\cf0");
}

TEST(RtfFonts, InterfaceLanguagePicksTheFontOfItsScript) {
    struct Case {
        const char* code;
        int index;
        std::u16string name;
    };
    const Case cases[] = {
        {"en", 0, u"Calibri"},       {"ms", 0, u"Calibri"},    {"id", 0, u"Calibri"},
        {"xx", 0, u"Calibri"},       {"", 0, u"Calibri"},      {"DE", 0, u"Calibri"},
        {"de_AT", 0, u"Calibri"},    {"ru", 1, u"Calibri"},    {"bg", 1, u"Calibri"},
        {"de", 2, u"Calibri"},       {"pt_BR", 2, u"Calibri"}, {"tr", 2, u"Calibri"},
        {"ko", 3, u"Malgun Gothic"}, {"zh", 4, u"SimSun"},     {"zh_TW", 4, u"SimSun"},
        {"ja", 5, u"Yu Gothic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(TolvInstaller::GetRtfFontIndex(c.code), c.index);
        EXPECT_EQ(TolvInstaller::GetRtfFontName(c.code), c.name);
    }
    RtfFormat bold;
    bold.style = TolvInstaller::kRtfBold;
    RtfString korean("ko");
    korean.Append(u"\uD55C", bold);
    EXPECT_EQ(Body(korean), "\\f3\\b1 \\uc1\\u-10916*\\b0");
    const winsys::rtf::Document doc = winsys::rtf::ReadRtf(korean.ToBytes());
    ASSERT_EQ(doc.runs.size(), 1u);
    EXPECT_EQ(doc.runs[0].format.font, u"Malgun Gothic");
    // The default builder follows the catalogue in use: English here.
    RtfString current;
    current.Append(u"x");
    EXPECT_EQ(Body(current), "\\f0 x");
}

TEST(RtfList, LanguageNamesInTheFontOfTheirOwnScript) {
    RtfString rtf("ru");
    rtf.AppendList(
        u"Languages:\nde - Deutsch\nno hyphen\nko - \uD55C\uAD6D\uC5B4 - extra\n"
        u" ja\t- x\n{x} - y\n1-2\nfr -\u00E9t\u00E9\n");
    EXPECT_EQ(Body(rtf),
              "\\line \\f1Languages:\\par "
              "\\line \\f0de  - \\f2 Deutsch"
              "\\line \\f0ko  - \\f3 \\uc1\\u-10916*\\uc1\\u-21139*\\uc1\\u-14924* "
              "\\line \\f0 ja\t - \\f5 x"
              "\\line \\f0\\{x\\}  - \\f0 y"
              "\\line \\f0 1 - \\f0 2"
              "\\line \\f0fr  - \\f2\\uc1\\u233*t\\uc1\\u233*"
              "\\f1");
    // A braced code stays text, and digits never join a font number.
    const winsys::rtf::Document doc = winsys::rtf::ReadRtf(rtf.ToBytes());
    EXPECT_EQ(doc.text,
              u"\vLanguages:\r\vde  - Deutsch\vko  - \uD55C\uAD6D\uC5B4 \vja\t - x"
              u"\v{x}  - y\v1 - 2\vfr  - \u00E9t\u00E9");
    RtfString numbered("en");
    numbered.AppendList(u"2 languages");
    EXPECT_EQ(Body(numbered), "\\line \\f0 2 languages\\par \\f0");

    RtfString empty("en");
    empty.AppendList(u"");
    EXPECT_EQ(Body(empty), "\\line \\f0\\par \\f0");
}

TEST(RtfString, ParagraphMarksAndTheWideFormLeaveTheBuilderAsItIs) {
    RtfString rtf("en");
    rtf.Append(u"a");
    rtf.AppendParagraphEnd();
    rtf.AppendParagraphReset();
    rtf.Append(u"\u00E9");
    EXPECT_EQ(Body(rtf), "\\f0 a\\par \\pard\\f0 \\'e9");
    const std::u16string wide = rtf.ToString();
    EXPECT_EQ(wide, Core::ConvertFromUtf8(rtf.ToBytes()));
    EXPECT_EQ(rtf.ToString(), wide);
    EXPECT_EQ(wide.substr(0, 6), u"{\\rtf1");
    EXPECT_EQ(winsys::rtf::ReadRtf(rtf.ToBytes()).text, u"a\r\u00E9");
}

TEST(RtfFuzzSeeds, EachSeedReadsBackAsItsText) {
    ASSERT_TRUE(fuzz_replay::Replay("wizard_rtf_string", fuzz::WizardRtfString));
}

}  // namespace
