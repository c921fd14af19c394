// The rich-edit control's RTF reader: text, runs, escapes and bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/winsys_rtf_target.h"
#include "rtf/rtf_reader.h"
#include "support/fuzz_replay.h"

namespace {

using winsys::rtf::CharFormat;
using winsys::rtf::Document;
using winsys::rtf::ReadRtf;

// The header the wizard's message texts start with: six fonts, red as
// colour 1.
const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 "
    "Calibri;}{\\f1\\fnil\\fcharset204 Calibri;}{\\f2\\fnil\\fcharset238 Calibri;}{\\f3\\fnil"
    "\\fcharset129 Malgun Gothic;}{\\f4\\fnil\\fcharset134 SimSun;}{\\f5\\fnil\\fcharset128 Yu "
    "Gothic;}}\n{\\colortbl ;\\red255\\green0\\blue0;}\n{\\*\\generator Riched20 "
    "10.0.19041}\\viewkind4\\uc1 \n";

std::string Wrap(const std::string& body) {
    return kHeader + body + "\n}";
}

TEST(RtfReader, TextOfTheWizardsDocuments) {
    struct Case {
        const char* name;
        std::string rtf;
        std::u16string text;
    };
    const Case cases[] = {
        {"plain run", Wrap("\\pard\\f0\\fs20 Hello"), u"Hello"},
        {"digit after the size", Wrap("\\f0\\fs20 20 files"), u"20 files"},
        {"escaped braces", Wrap("\\f0 a\\{b\\}\\\\c"), u"a{b}\\c"},
        {"byte escape", Wrap("\\f0 caf\\'e9"), u"caf\u00e9"},
        {"cp1252 byte escape", Wrap("\\f0 \\'80"), u"\u20ac"},
        {"Cyrillic font's byte escape", Wrap("\\f1 \\'e9"), u"\u0439"},
        // The CJK fonts' byte escapes are their double-byte pages: a lead
        // byte and the byte after it are one character.
        {"Korean font's pair", Wrap("\\f3 \\'c7\\'d1a"), u"\uD55Ca"},
        {"Chinese font's pair", Wrap("\\f4 \\'d6\\'d0"), u"\u4E2D"},
        {"Japanese font's pair and single byte", Wrap("\\f5 \\'93\\'fa\\'b6"), u"\u65E5\uFF76"},
        {"a pair's second byte raw", Wrap("\\f5 \\'83Ax"), u"\u30A2x"},
        {"a lead byte nothing pairs with", Wrap("\\f5 \\'93}"), u"\u30FB"},
        {"a lead byte before a group", Wrap("\\f3 \\'c7{b}"), u"?b"},
        {"unicode with stand-in", Wrap("\\f0 \\uc1\\u1046*x"), u"\u0416x"},
        {"negative unicode", Wrap("\\f0 \\uc1\\u-255*"), u"\uff01"},
        {"surrogate pair", Wrap("\\f0 \\uc1\\u-10179*\\uc1\\u-8704*"), u"\U0001F600"},
        {"two stand-ins", Wrap("\\f0 \\uc2\\u1046\\'3f\\'3fz"), u"\u0416z"},
        {"no stand-in", Wrap("\\f0 \\uc0\\u1046 z"), u"\u0416z"},
        {"group ends the stand-in", Wrap("{\\uc3\\u1046}ab"), u"\u0416ab"},
        {"paragraphs and lines", Wrap("a\\par b\\line c\\tab d"), u"a\rb\vc\td"},
        {"line end of the RTF ignored", Wrap("a\r\nb"), u"ab"},
        {"escaped line end is a paragraph", Wrap("a\\\nb"), u"a\rb"},
        {"ignorable destination", Wrap("{\\*\\unknown hidden}shown"), u"shown"},
        {"field result kept", Wrap("{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link}}"), u"link"},
        {"specials", Wrap("\\emdash\\bullet\\~\\lquote"), u"\u2014\u2022\u00a0\u2018"},
        {"text after the document ignored", Wrap("in") + "out", u"in"},
        {"binary data skipped", "{\\rtf1 a{\\pict\\bin1 }b}c}", u"ac"},
        {"binary data past the end", "{\\rtf1 a{\\pict\\bin99 }b}c}", u"a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadRtf(c.rtf).text, c.text);
    }
}

TEST(RtfReader, RunsCarryFontSizeBoldAndColour) {
    // What the builder writes for a plain, a bold and a red run.
    const Document doc = ReadRtf(
        Wrap("\\pard\\f0\\fs20 Plain \\f0\\fs20\\b1 bold\\b0\\f0\\fs20\\cf1  red\\cf0{\\f3 k}"));
    EXPECT_EQ(doc.text, u"Plain bold redk");
    ASSERT_EQ(doc.runs.size(), 4u);
    CharFormat plain;
    plain.font = u"Calibri";
    plain.halfPoints = 20;
    CharFormat bold = plain;
    bold.bold = true;
    CharFormat red = plain;
    red.color = 0xFF0000;
    CharFormat korean = plain;
    korean.font = u"Malgun Gothic";
    EXPECT_EQ(doc.runs[0], (winsys::rtf::Run{0, 6, plain}));
    EXPECT_EQ(doc.runs[1], (winsys::rtf::Run{6, 4, bold}));
    EXPECT_EQ(doc.runs[2], (winsys::rtf::Run{10, 4, red}));
    EXPECT_EQ(doc.runs[3], (winsys::rtf::Run{14, 1, korean}));
}

TEST(RtfReader, FormattingWordsAndDefaults) {
    // No font table and no size: the default font stays unnamed at 12 points.
    Document doc = ReadRtf("{\\rtf1 x{\\i\\ul\\strike y}\\plain\\b z\\b0 w}");
    ASSERT_EQ(doc.runs.size(), 4u);
    EXPECT_EQ(doc.runs[0].format, CharFormat{});
    EXPECT_TRUE(doc.runs[1].format.italic && doc.runs[1].format.underline &&
                doc.runs[1].format.strike);
    EXPECT_TRUE(doc.runs[2].format.bold);
    EXPECT_EQ(doc.runs[3].format, CharFormat{});
    // A colour index past the table is black; \deff picks the default font.
    doc = ReadRtf(
        "{\\rtf1\\deff1{\\fonttbl\\f0 A;\\f1 B;}{\\colortbl;\\red1\\green2\\blue3;}"
        "\\cf1 a\\cf7 b}");
    ASSERT_EQ(doc.runs.size(), 2u);
    EXPECT_EQ(doc.runs[0].format.color, 0x010203u);
    EXPECT_EQ(doc.runs[0].format.font, u"B");
    EXPECT_EQ(doc.runs[1].format.color, 0u);
}

// A paragraph takes the paragraph format in force at its mark; \pard
// brings back the defaults, \plain keeps the format, a group takes it back.
TEST(RtfReader, ParagraphsTakeTheFormatInForceAtTheirMark) {
    using winsys::rtf::Alignment;
    using winsys::rtf::FormattedParagraph;
    using winsys::rtf::ParagraphFormat;
    const ParagraphFormat centre{Alignment::Centre};
    // The help page's headings: 10 points after, 1.15 lines, centred.
    ParagraphFormat heading = centre;
    heading.spaceAfter = 200;
    heading.lineSpacing = 276;
    heading.lineMultiple = true;
    ParagraphFormat indents;
    indents.leftIndent = 720;
    indents.rightIndent = 360;
    indents.firstIndent = -360;
    indents.spaceBefore = 120;
    ParagraphFormat exact{Alignment::Right};
    exact.lineSpacing = -480;
    ParagraphFormat huge;
    huge.leftIndent = winsys::rtf::kMaxTwips;
    huge.spaceAfter = -winsys::rtf::kMaxTwips;
    struct Case {
        const char* name;
        std::string rtf;
        std::vector<FormattedParagraph> formatted;
    };
    const Case cases[] = {
        {"none", Wrap("\\pard a\\par b"), {}},
        {"heading",
         Wrap("\\pard\\f0\\fs36\\sa200\\sl276\\slmult1\\qc\\b1 Title\\b0\\par \\pard body"),
         {{0, 5, heading}}},
        {"indents and space before",
         Wrap("\\li720\\ri360\\fi-360\\sb120 a\\par\\pard b"),
         {{0, 1, indents}}},
        {"exact lines, right-aligned", Wrap("\\qr\\sl-480\\slmult0 a"), {{0, 1, exact}}},
        {"justified", Wrap("\\qj a\\par\\ql b"), {{0, 1, ParagraphFormat{Alignment::Justify}}}},
        {"measures are clamped", Wrap("\\li99999999\\sa-99999999 a"), {{0, 1, huge}}},
        {"line breaks stay in the paragraph",
         Wrap("a\\par\\qc b\\line c\\par\\pard d"),
         {{2, 5, centre}}},
        {"set before the mark", Wrap("a\\qc\\par\\pard b"), {{0, 1, centre}}},
        {"kept into the next paragraph",
         Wrap("\\qc a\\plain b\\par c"),
         {{0, 2, centre}, {3, 4, centre}}},
        {"the last paragraph ends with the document", Wrap("\\qc end"), {{0, 3, centre}}},
        {"a document left open", "{\\rtf1\\qc open", {{0, 4, centre}}},
        {"the group ended before the mark", Wrap("{\\qc\\sa100 a}\\par b"), {}},
        {"\\ql and \\pard bring back the left",
         Wrap("\\qc a\\ql\\par\\qr\\sb5 b\\pard\\par c"),
         {}},
        {"hidden text ends no paragraph", Wrap("\\qc a{\\*\\x \\par}b"), {{0, 2, centre}}},
        {"a lead byte left at the end is in the last paragraph",
         Wrap("\\f5\\qc a\\'93"),
         {{0, 2, centre}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadRtf(c.rtf).formatted, c.formatted);
    }
}

TEST(RtfReader, NotRtfIsPlainText) {
    const Document doc = ReadRtf("line one\r\nline two\ncaf\xe9");
    EXPECT_EQ(doc.text, u"line one\rline two\rcaf\u00e9");
    ASSERT_EQ(doc.runs.size(), 1u);
    EXPECT_EQ(doc.runs[0].length, doc.text.size());
    EXPECT_TRUE(ReadRtf("").text.empty());
    EXPECT_TRUE(ReadRtf("").runs.empty());
}

TEST(RtfReader, BadInputGivesTextOrNothing) {
    struct Case {
        const char* name;
        std::string rtf;
        std::u16string text;
        int halfPoints;  // of the last run, when there is text
    };
    const Case cases[] = {
        {"missing closing braces", "{\\rtf1{\\b a{b", u"ab", 24},
        {"extra closing braces", "{\\rtf1 a}}}b", u"a", 24},
        {"huge size", "{\\rtf1\\fs99999999999999999999 a}", u"a", winsys::rtf::kMaxHalfPoints},
        {"negative size", "{\\rtf1\\fs-20 a}", u"a", winsys::rtf::kMinHalfPoints},
        {"unicode too large", "{\\rtf1\\u65536?x}", u"?x", 24},
        {"unicode too small", "{\\rtf1\\u-32769?x}", u"?x", 24},
        {"unicode without a value", "{\\rtf1\\u x}", u"x", 24},
        {"cut byte escape at the end", "{\\rtf1 a\\'4", u"a", 24},
        {"cut byte escape before text", "{\\rtf1 a\\'4z}", u"az", 24},
        {"backslash at the end", "{\\rtf1 a\\", u"a", 24},
        {"huge stand-in count", "{\\rtf1\\uc99999999\\u1046 abc}def", u"\u0416", 24},
        {"font number out of range", "{\\rtf1{\\fonttbl\\f99999999999 X;}\\f99999999999 a}", u"a",
         24},
        {"NUL bytes", std::string("{\\rtf1 a\0b}", 11), u"ab", 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Document doc = ReadRtf(c.rtf);
        EXPECT_EQ(doc.text, c.text);
        if (!doc.runs.empty()) {
            EXPECT_EQ(doc.runs.back().format.halfPoints, c.halfPoints);
        }
    }
}

TEST(RtfReader, DeepNestingIsBoundedAndKeepsTheOuterText) {
    const int depth = 100000;
    std::string rtf = "{\\rtf1 a";
    rtf += std::string(depth, '{') + "\\b deep" + std::string(depth, '}') + "z}";
    const Document doc = ReadRtf(rtf);
    // The groups below the deepest level kept are left out, with their
    // formatting; the text around them stays.
    EXPECT_EQ(doc.text, u"az");
    ASSERT_EQ(doc.runs.size(), 1u);
    EXPECT_FALSE(doc.runs[0].format.bold);
    // Nesting within the limit is read.
    std::string shallow = "{\\rtf1" + std::string(50, '{') + "\\b x" + std::string(50, '}') + "}";
    EXPECT_EQ(ReadRtf(shallow).text, u"x");
}

TEST(RtfReader, FuzzSeedsReplay) {
    ASSERT_TRUE(fuzz_replay::Replay("winsys_rtf_reader", fuzz::RtfReader));
}

}  // namespace
