// The RTF documents of the wizard's rich-edit boxes, built from wide texts:
// a fixed header (six fonts, two colours), formatted runs, language lists
// and paragraph marks. Every character outside ASCII, and every brace and
// backslash, is escaped, so no text can bring control words of its own.
#pragma once

#include <cstdint>
#include <string>

namespace TolvInstaller {

// Run styles (one of them; they are not combined beyond bold and italic).
enum RtfStyle : std::uint32_t {
    kRtfPlain = 0,
    kRtfBold = 1,
    kRtfItalic = 2,
    kRtfBoldItalic = 3,
    kRtfUnderline = 4,
    kRtfStrike = 8,
};

struct RtfFormat {
    std::int32_t fontSize = 0;  // half-points; 0 leaves the size as it is
    bool centred = false;
    bool lineBreakBefore = false;
    std::uint32_t color = 0xFF000000;  // ARGB: black or pure red only
    std::uint32_t style = kRtfPlain;
};

// The font-table index for an interface language code (whole code, case
// sensitive): 0 Western, 1 Cyrillic, 2 Central European, 3 Korean,
// 4 Chinese, 5 Japanese.
int GetRtfFontIndex(const std::string& languageCode);
// The font family that draws the same texts outside RTF.
std::u16string GetRtfFontName(const std::string& languageCode);

// Formats one escape ("\'e9", "\uc1\u1046*") into a buffer of 20
// characters; returns its length. `byteEscape` asks for "\'hh" (units up
// to 0xFF only).
int FormatRtfHex(char (&buffer)[20], char16_t unit, bool byteEscape);
// The RTF form of a text, one UTF-16 unit at a time, for a run in the font
// of that font-table index. A byte escape is read in the code page of the
// font's character set, so only the Western font (1252) takes U+00A0 to
// U+00FF that way; every other unit from 0x80 up, and every such unit in
// another font, is written as its Unicode value.
std::string EscapeRtfText(const std::u16string& text, int fontIndex = 0);

class RtfString {
public:
    // The fonts of the interface language whose catalogue is in use.
    RtfString();
    explicit RtfString(const std::string& languageCode);

    // One run of text; a line feed in it is a paragraph mark.
    void Append(const std::u16string& text, const RtfFormat& format = {});
    // A heading line, then lines "code - name": the code in the Western
    // font, the name in the font of its own language. Lines without a
    // hyphen are left out.
    void AppendList(const std::u16string& text);
    void AppendParagraphEnd();
    void AppendParagraphReset();

    // The whole document, widened; the builder stays as it is.
    std::u16string ToString() const;
    // The same as bytes, as they are streamed into a rich-edit box.
    std::string ToBytes() const;

private:
    std::string Body_;
    std::string FontSelector_;
    int FontIndex_ = 0;
};

}  // namespace TolvInstaller
