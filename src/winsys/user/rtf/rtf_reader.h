// The reader of the rich-edit control's RTF: bytes to UTF-16 text and the
// character formatting of its runs. RTF is outside text, so the reader
// never fails: what it cannot read it leaves out, input that is not RTF
// is read as plain text, and what it keeps is bounded by the input (every
// kept character costs at least one byte; groups nest at most
// kMaxRtfDepth deep, deeper ones are skipped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace winsys::rtf {

constexpr int kMaxRtfDepth = 200;
constexpr int kMaxTwips = 31680;        // 22 inches: the largest paragraph measure kept
constexpr int kDefaultHalfPoints = 24;  // RTF's default size: 12 points
constexpr int kMaxHalfPoints = 3276;    // 1638 points, the largest GDI font
constexpr int kMinHalfPoints = 2;
constexpr std::size_t kMaxTableEntries = 1024;
constexpr std::size_t kMaxFontNameLength = 256;

// The character formatting of one run.
struct CharFormat {
    std::u16string font;  // family from the font table; empty when the table has none
    int halfPoints = kDefaultHalfPoints;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::uint32_t color = 0;  // 0xRRGGBB; the table's "auto" entry is black

    bool operator==(const CharFormat&) const = default;
};

struct Run {
    std::size_t start = 0;   // in Document::text
    std::size_t length = 0;  // never 0
    CharFormat format;

    bool operator==(const Run&) const = default;
};

// The alignment of a paragraph: \ql (and \pard) left, \qc centred, \qr
// right, \qj justified.
enum class Alignment { Left, Centre, Right, Justify };

// A paragraph's formatting, in twips (1/1440 inch) as RTF gives it: the
// space before (\sb) and after (\sa) it, the indents of its left (\li)
// and right (\ri) edges and of its first line from the left one (\fi,
// negative for a hanging first line), and its line spacing (\sl): 0 for
// single lines; with \slmult1 a multiple of single spacing in 240ths
// (276: 1.15 lines); else at least that height, or exactly its magnitude
// when negative. \pard brings back the defaults.
struct ParagraphFormat {
    Alignment alignment = Alignment::Left;
    int spaceBefore = 0;
    int spaceAfter = 0;
    int leftIndent = 0;
    int rightIndent = 0;
    int firstIndent = 0;
    int lineSpacing = 0;
    bool lineMultiple = false;

    bool operator==(const ParagraphFormat&) const = default;
};

// A paragraph whose format is not the default one: its text from `start`
// up to its mark at `end` (the text's end for the last paragraph).
struct FormattedParagraph {
    std::size_t start = 0;
    std::size_t end = 0;
    ParagraphFormat format;

    bool operator==(const FormattedParagraph&) const = default;
};

// The text as the control keeps it: a paragraph mark (\par) is "\r", a
// line break (\line) "\v", a tab "\t". Adjacent runs always differ in
// format, and together they cover the text exactly. A paragraph takes the
// paragraph format in force at its mark (the last one, at the document's
// end); `formatted` lists those whose format is not the default, in text
// order.
struct Document {
    std::u16string text;
    std::vector<Run> runs;
    std::vector<FormattedParagraph> formatted;
};

// Reads RTF (input starting "{\rtf", after white space); any other input is
// plain text in code page 1252 whose line ends (CR LF, CR or LF) become
// paragraph marks. A byte escape (\'hh) and a raw byte above 0x7F are read
// in the code page of the current font's character set (0: 1252, 204:
// 1251, 238: 1250, and the double-byte 128: 932, 129: 949, 134: 936, 136:
// 950, where a lead byte and the byte after it are one character), else of
// \ansicpg, else of 1252.
Document ReadRtf(std::string_view bytes);

// Plain text as the control keeps it: CR LF, CR and LF become "\r", other
// controls than tab and line break (\v) are left out; the
// runs are one run of `format` (none for an empty text).
Document PlainDocument(std::u16string_view text, const CharFormat& format = {});

}  // namespace winsys::rtf
