// Percent-encoding of URI components and its lenient decoding.
#include "core/error.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/uri.h"
#include "soft_assert.h"

WI_SOURCE_FILE("core/common/uri/utils");

namespace {

constexpr std::uint32_t kMsgBadSymbol = 5006;    // "Incorrect symbol after the percent sign ..."
constexpr std::uint32_t kMsgBadEncoding = 5007;  // "Failed to parse URL-encoded string."
constexpr std::uint32_t kMsgBadUtf8 = 5008;      // "Cannot convert the string while parsing URI."

bool AlwaysKept(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    switch (c) {
        case '!':
        case '$':
        case '\'':
        case '(':
        case ')':
        case '*':
        case ',':
        case '-':
        case '.':
        case '_':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

unsigned FlagOf(unsigned char c) {
    switch (c) {
        case '/':
        case '\\':
            return 0x001;
        case '?':
            return 0x002;
        case ':':
            return 0x004;
        case '&':
            return 0x008;
        case '=':
            return 0x010;
        case '+':
            return 0x020;
        case '@':
            return 0x040;
        case '%':
            return 0x080;
        case ';':
            return 0x100;
        default:
            return 0;
    }
}

char HexDigit(unsigned v) {
    WI_SOFT_ASSERT(v <= 15);
    return "0123456789abcdef"[v & 0xF];
}

}  // namespace

namespace UriImpl {

int StringToHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    const char16_t symbol[2] = {static_cast<char16_t>(static_cast<unsigned char>(c)), 0};
    throw Common::ErrorWithSymbol(WI_LOCATION_AT("UriImpl::StringToHexDigit", 23), 0x00260005,
                                  Common::GetMessageText(kMsgBadSymbol), symbol);
}

std::u16string ToString(const std::string& bytes) {
    std::u16string out;
    if (!Core::DecodeUtf8(out, bytes.data(), bytes.size()))
        throw Common::ErrorWithString(WI_LOCATION_AT("UriImpl::ToString", 41), 0x00260003,
                                      Common::GetMessageText(kMsgBadUtf8), bytes.c_str());
    return out;
}

}  // namespace UriImpl

namespace Common {

std::string EncodeUriComponent(const std::string& text, unsigned flags) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        unsigned flag = FlagOf(c);
        if (AlwaysKept(c) || (flag && (flags & flag))) {
            out += ch;
        } else {
            out += '%';
            out += HexDigit(c >> 4);
            out += HexDigit(c & 0xF);
        }
    }
    return out;
}

std::string DecodeSymbols(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || text.size() - i < 3) {
            out += text[i];
            continue;
        }
        try {
            int hi = UriImpl::StringToHexDigit(text[i + 1]);
            int lo = UriImpl::StringToHexDigit(text[i + 2]);
            out += static_cast<char>(hi * 16 + lo);
        } catch (const Error& cause) {
            Error e = ErrorWithString2(WI_LOCATION_AT("Common::DecodeSymbols", 67), 0x00260006,
                                       GetMessageText(kMsgBadEncoding), text.c_str());
            e.AddCause(cause);
            throw e;
        }
        i += 2;
    }
    return out;
}

std::u16string DecodeUriComponent(const std::u16string& text) {
    return UriImpl::ToString(DecodeSymbols(Core::ConvertToUtf8(text)));
}

}  // namespace Common
