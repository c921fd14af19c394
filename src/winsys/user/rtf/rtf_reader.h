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

// The alignment of a paragraph: \qc centres it; \ql and \pard bring
// back the left one, and right-aligned and justified paragraphs (\qr,
// \qj) are shown left-aligned.
enum class Alignment { Left, Centre };

// A paragraph that is not left-aligned: its text from `start` up to its
// mark at `end` (the text's end for the last paragraph).
struct AlignedParagraph {
    std::size_t start = 0;
    std::size_t end = 0;
    Alignment alignment = Alignment::Left;

    bool operator==(const AlignedParagraph&) const = default;
};

// The text as the control keeps it: a paragraph mark (\par) is "\r", a
// line break (\line) "\v", a tab "\t". Adjacent runs always differ in
// format, and together they cover the text exactly. A paragraph takes the
// alignment in force at its mark (the last one, at the document's end);
// `aligned` lists those that are not left-aligned, in text order.
struct Document {
    std::u16string text;
    std::vector<Run> runs;
    std::vector<AlignedParagraph> aligned;
};

// Reads RTF (input starting "{\rtf", after white space); any other input is
// plain text in code page 1252 whose line ends (CR LF, CR or LF) become
// paragraph marks. A byte escape (\'hh) and a raw byte above 0x7F are read
// in the code page of the current font's character set (0: 1252, 204:
// 1251, 238: 1250), else of \ansicpg, else of 1252.
Document ReadRtf(std::string_view bytes);

// Plain text as the control keeps it: CR LF, CR and LF become "\r", other
// controls than tab and line break (\v) are left out; the
// runs are one run of `format` (none for an empty text).
Document PlainDocument(std::u16string_view text, const CharFormat& format = {});

}  // namespace winsys::rtf
