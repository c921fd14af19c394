/*
 * Builds an RTF document in memory from UTF-16 text. Each append call adds escaped text and
 * control words to one body string, and ToBytes puts the fixed header and closing brace around it.
 * The language code picks a font number, which must agree with the header's font table and also
 * decides how non-ASCII characters are escaped.
 */
#include "wizard/framework/rtf.h"

#include <cstdio>
#include <vector>

#include "app/scope_guard.h"
#include "app/system_utilities.h"
#include "core/assert.h"
#include "core/resource.h"
#include "core/text.h"

namespace TolvInstaller {

namespace {

// The order of the fonts is what GetRtfFontIndex returns, 0 to 5, so both must change together.
// The colour table has an empty entry 0 for the default colour and red as entry 1, which Append
// selects with \cf1. The outer group stays open until kTrailer.
constexpr const char kHeader[] =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl"
    "{\\f0\\fnil\\fcharset0 Calibri;}{\\f1\\fnil\\fcharset204 Calibri;}"
    "{\\f2\\fnil\\fcharset238 Calibri;}{\\f3\\fnil\\fcharset129 Malgun Gothic;}"
    "{\\f4\\fnil\\fcharset134 SimSun;}{\\f5\\fnil\\fcharset128 Yu Gothic;}}\n"
    "{\\colortbl ;\\red255\\green0\\blue0;}\n"
    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \n";
constexpr const char kTrailer[] = "\n}";

std::string FontSelectorFor(const std::string& languageCode) {
    return "\\f" + IntToString(GetRtfFontIndex(languageCode));
}

// Text that follows a control word directly: a leading digit would join
// the word's number ("\f0" and "2" read as "\f02"), so a delimiter goes
// before it.
std::string AfterControlWord(const std::string& escaped) {
    if (!escaped.empty() && escaped[0] >= '0' && escaped[0] <= '9') return " " + escaped;
    return escaped;
}

const char* StyleOpening(std::uint32_t style) {
    // Styles are compared as whole values, not bit by bit; a value without a case gets no control
    // words here or in StyleClosing.
    switch (style) {
        case kRtfBold:
            return "\\b1";
        case kRtfItalic:
            return "\\i1";
        case kRtfBoldItalic:
            return "\\b1\\i1";
        case kRtfUnderline:
            return "\\ul1";
        case kRtfStrike:
            return "\\strike1";
        default:
            return "";
    }
}

const char* StyleClosing(std::uint32_t style) {
    switch (style) {
        case kRtfStrike:
            return "\\strike0";
        case kRtfUnderline:
            return "\\ul0";
        case kRtfBoldItalic:
            // Closes in the reverse order of opening.
            return "\\i0\\b0";
        case kRtfItalic:
            return "\\i0";
        case kRtfBold:
            return "\\b0";
        default:
            return "";
    }
}

// The text split at every line feed; empty pieces stay.
std::vector<std::u16string> SplitLines(const std::u16string& text, char16_t separator) {
    // Starting with one piece means the result is never empty: empty text gives one empty piece,
    // and "a--b" split at '-' gives "a", "" and "b".
    std::vector<std::u16string> pieces(1);
    for (char16_t c : text) {
        if (c == separator)
            pieces.emplace_back();
        else
            pieces.back().push_back(c);
    }
    return pieces;
}

}  // namespace

// The match is exact and case-sensitive. Codes not listed get font 0, the only one for which
// EscapeRtfText writes byte escapes.
int GetRtfFontIndex(const std::string& code) {
    static const char* const kCentralEuropean[] = {"cs",    "da", "de", "es", "fi", "fr",
                                                   "hu",    "it", "nl", "nb", "pl", "pt",
                                                   "pt_BR", "sr", "sv", "tr"};
    if (code == "bg" || code == "ru") return 1;
    for (const char* c : kCentralEuropean)
        if (code == c) return 2;
    if (code == "ko") return 3;
    if (code == "zh" || code == "zh_TW") return 4;
    if (code == "ja") return 5;
    return 0;
}

std::u16string GetRtfFontName(const std::string& code) {
    if (code == "ko") return u"Malgun Gothic";
    if (code == "zh" || code == "zh_TW") return u"SimSun";
    if (code == "ja") return u"Yu Gothic";
    return u"Calibri";
}

int FormatRtfHex(char (&buffer)[20], char16_t unit, bool byteEscape) {
    if (byteEscape && unit <= 0xFF)
        return std::snprintf(buffer, sizeof buffer, "\\'%02x", static_cast<unsigned>(unit));
    const int value = unit >= 0x8000 ? static_cast<int>(unit) - 65536 : static_cast<int>(unit);
    return std::snprintf(buffer, sizeof buffer, "\\uc1\\u%d*", value);
}

std::string EscapeRtfText(const std::u16string& text, int fontIndex) {
    std::string out;
    out.reserve(text.size());
    char buffer[20];
    for (char16_t u : text) {
        if (u == u'\\' || u == u'{' || u == u'}') {
            out.push_back('\\');
            out.push_back(static_cast<char>(u));
        } else if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else {
            const bool byteEscape = fontIndex == 0 && u >= 0xA0 && u <= 0xFF;
            out.append(buffer, static_cast<std::size_t>(FormatRtfHex(buffer, u, byteEscape)));
        }
    }
    return out;
}

RtfString::RtfString() : RtfString(Common::GetMessageCatalogueLanguage()) {}

RtfString::RtfString(const std::string& languageCode)
    : FontSelector_(FontSelectorFor(languageCode)), FontIndex_(GetRtfFontIndex(languageCode)) {}

void RtfString::Append(const std::u16string& text, const RtfFormat& format) {
    // The top byte is ignored, so 0xFFFF0000 counts as pure red.
    const std::uint32_t rgb = format.color & 0xFFFFFFu;
    if (rgb != 0 && rgb != 0xFF0000u)
        Common::AssertFailed(
            "(color & 0xFFFFFF) == 0 || (color & 0xFFFFFF) == 0xFF0000 && \"Only black or pure "
            "red color are supported!\"",
            __FILE__, __LINE__);
    const bool red = ((format.color >> 16) & 0xFFu) == 0xFFu;
    std::string run;
    if (format.lineBreakBefore) run += "\\line ";
    run += FontSelector_;
    // RTF counts font sizes in half points: 24 gives 12-point text. Zero writes nothing and leaves
    // the current size in force.
    if (format.fontSize != 0) run += "\\fs" + IntToString(format.fontSize);
    if (format.centred) run += "\\sa200\\sl276\\slmult1\\qc";
    run += StyleOpening(format.style);
    if (red) run += "\\cf1";
    // This space ends the last control word and is not shown, so the text may begin with a digit
    // or letter.
    run += ' ';
    // Line feeds are replaced after escaping; the other way round, the backslash of \par would
    // itself be escaped and appear as text.
    run += InstSupp::ReplaceAll(EscapeRtfText(text, FontIndex_), std::string("\n"),
                                std::string("\\par "));
    if (red) run += "\\cf0";
    run += StyleClosing(format.style);
    Body_ += run;
}

// The first line is a heading in the document's font. Each later line is split at '-' into a
// language code and a text: "ru-abc" becomes "\line \f0ru - \f1abc". Lines without a hyphen are
// skipped.
void RtfString::AppendList(const std::u16string& text) {
    std::string list;
    const std::vector<std::u16string> lines = SplitLines(text, u'\n');
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 0) {
            list += "\\line " + FontSelector_ +
                    AfterControlWord(EscapeRtfText(lines[0], FontIndex_)) + "\\par ";
            continue;
        }
        const std::vector<std::u16string> pieces = SplitLines(lines[i], u'-');
        if (pieces.size() < 2) continue;
        const std::string code = Core::ConvertToUtf8(Common::TrimSpacesW(pieces[0]));
        // The code is escaped like every other text: it comes from the
        // catalogue, and a brace in it must not open a group.
        const int index = GetRtfFontIndex(code);
        // The index given to EscapeRtfText must be that of the font just selected, because byte
        // escapes are only valid under font 0.
        list += "\\line \\f0" + AfterControlWord(EscapeRtfText(pieces[0], 0)) + " - \\f" +
                IntToString(index) + AfterControlWord(EscapeRtfText(pieces[1], index));
    }
    // Returns to the document's font after the last entry's own.
    list += FontSelector_;
    Body_ += list;
}

void RtfString::AppendParagraphEnd() {
    Body_ += "\\par ";
}

void RtfString::AppendParagraphReset() {
    // Ends paragraph settings such as the centring from Append, which \par alone would carry into
    // the next paragraph.
    Body_ += "\\pard";
}

std::string RtfString::ToBytes() const {
    return kHeader + Body_ + kTrailer;
}

std::u16string RtfString::ToString() const {
    // Escaping leaves only ASCII in the body, so reading the bytes as UTF-8 loses nothing.
    return Core::ConvertFromUtf8(ToBytes());
}

}  // namespace TolvInstaller
