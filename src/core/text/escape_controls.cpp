// Control characters of outside text as visible escapes (see core/text.h).
#include <cstdint>

#include "core/text.h"

namespace Core {
namespace {

const char kHexDigits[] = "0123456789abcdef";

bool IsControlUnit(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

template <class Text>
void AppendEscape(Text& out, std::uint32_t c) {
    using Unit = typename Text::value_type;
    out += static_cast<Unit>('\\');
    if (c < 0x80) {
        out += static_cast<Unit>('x');
    } else {
        out += static_cast<Unit>('u');
        out += static_cast<Unit>(kHexDigits[(c >> 12) & 0xF]);
        out += static_cast<Unit>(kHexDigits[(c >> 8) & 0xF]);
    }
    out += static_cast<Unit>(kHexDigits[(c >> 4) & 0xF]);
    out += static_cast<Unit>(kHexDigits[c & 0xF]);
}

unsigned char At(const std::string& text, std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

}  // namespace

std::string EscapeControls(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = At(utf8, i);
        if (c < 0x20 || c == 0x7F) {
            AppendEscape(out, c);
        } else if (c == 0xC2 && At(utf8, i + 1) >= 0x80 && At(utf8, i + 1) <= 0x9F) {
            AppendEscape(out, At(utf8, i + 1));  // U+0080..U+009F
            ++i;
        } else if (c == 0xE2 && At(utf8, i + 1) == 0x80 &&
                   (At(utf8, i + 2) == 0xA8 || At(utf8, i + 2) == 0xA9)) {
            AppendEscape(out, 0x2000u + At(utf8, i + 2) - 0x80u);  // U+2028, U+2029
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::u16string EscapeControls(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (IsControlUnit(c))
            AppendEscape(out, c);
        else
            out += c;
    }
    return out;
}

}  // namespace Core
