// The text functions of MSI properties.
#include "domain/msi_properties.h"

#include "core/error.h"
#include "core/messages.h"
#include "core/text.h"

// Builds the text of MSI properties: quoted name and value pairs, joined lists and Base64 values.
// Text stays UTF-16 except in Base64EncodeUtf8, which therefore checks that its input is well
// formed before converting it.
WI_SOURCE_FILE("enterprise/installer/domain/package/msi/msi_properties");

namespace EnterpriseInstaller {

namespace {

constexpr std::uint32_t kMsgNotUtf16 = 5447;

// A high surrogate must be followed at once by a low one, and the pair is stepped over together.
// D83D DE00 passes; D83D at the end of the text, or DE00 without a high surrogate before it,
// fails.
bool IsValidUtf16(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::u16string FormatMsiProperty(const std::u16string& name, const std::u16string& value) {
    std::u16string out;
    // The 3 covers the equals sign and the two outer quotes; quotes doubled inside the value can
    // still make the string grow.
    out.reserve(name.size() + value.size() + 3);
    out += name;
    out += u"=\"";
    out += DoubleQuotes(value);
    out += u'"';
    return out;
}

// Windows Installer reads a doubled quote inside a quoted value as one literal quote, so 5" disk
// becomes 5"" disk.
std::u16string DoubleQuotes(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        out += c;
        if (c == u'"') out += c;
    }
    return out;
}

std::u16string Base64EncodeUtf8(const std::u16string& text) {
    if (!IsValidUtf16(text)) {
        throw Common::Error::ErrorWithText(
            WI_LOCATION_AT("EnterpriseInstaller::Base64EncodeUtf8", __LINE__), kNotUtf16,
            Common::GetMessageText(kMsgNotUtf16));
    }
    return Core::WidenUtf8String(Core::Base64Encode(Core::ConvertToUtf8(text)));
}

std::u16string JoinQuoted(const std::vector<std::u16string>& items, const std::u16string& separator,
                          const std::u16string& quote) {
    std::u16string out;
    // The separator goes before each item but the first: a and b with a comma and an apostrophe
    // give 'a','b', and an empty list gives an empty string.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += quote;
        out += items[i];
        out += quote;
    }
    return out;
}

}  // namespace EnterpriseInstaller
