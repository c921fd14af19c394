// UTF-8 <-> UTF-16 with the system's lenient rules, and byte widening.
#include <cstring>

#include "core/error.h"
#include "core/messages.h"
#include "core/text.h"

// Two converters do the text work, one from bytes to UTF-16 units and one back, and the wrappers
// differ mainly in how they treat malformed input. The decoder substitutes and carries on,
// reporting trouble through its return value; ConvertFromUtf8 turns that into an exception, while
// the WidenUtf8 pair drops it. Both converters stop at the first NUL even inside a given length,
// unlike the byte-copy helpers in Common, which run through the whole count.
WI_SOURCE_FILE("core/common/strings/utf8");

namespace Core {

bool DecodeUtf8(std::u16string& out, const char* bytes, std::size_t length) {
    out.clear();
    if (!bytes) return true;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    bool ok = true;
    std::size_t i = 0;
    // Whether byte i exists inside the length (a NUL always ends the input).
    auto have = [&](std::size_t k) { return (length == kNulTerminated || k < length); };
    // The order of these tests bounds a NUL-terminated read: the terminator is not a continuation
    // byte, so the && chains below stop at it and do not look further.
    auto cont = [&](std::size_t k) { return have(k) && (p[k] & 0xC0) == 0x80; };
    while (have(i) && p[i] != 0) {
        unsigned char c = p[i];
        if (c < 0x80) {
            out += static_cast<char16_t>(c);
            i += 1;
        } else if ((c & 0xE0) == 0xC0 && cont(i + 1)) {
            std::uint32_t v = ((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
            // An overlong form is flagged but its value is still written: C0 80 gives v = 0, so
            // out receives a zero unit while ok turns false.
            if (v < 0x80) ok = false;
            out += static_cast<char16_t>(v);
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
            std::uint32_t v = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
            if (v < 0x800) ok = false;
            out += static_cast<char16_t>(v);
            i += 3;
        } else if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            std::uint32_t v = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) |
                              ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
            if (v <= 0xFFFF) {
                ok = false;
                out += static_cast<char16_t>(v);
            } else if (v > 0x10FFFF) {
                ok = false;
                out += static_cast<char16_t>(0xFFFD);
            } else {
                // Splits the value into a surrogate pair: F0 9F 98 80 gives 0x1F600, less 0x10000
                // is 0xF600, so the units are D83D and DE00.
                v -= 0x10000;
                out += static_cast<char16_t>(0xD800 + (v >> 10));
                out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
            }
            i += 4;
        } else {
            // A stray or cut-off sequence costs one byte, so decoding resumes at the very next
            // one: E2 82 41 gives FFFD, FFFD and then 'A'.
            ok = false;
            out += static_cast<char16_t>(0xFFFD);
            i += 1;
        }
    }
    return ok;
}

bool EncodeUtf8(std::string& out, const char16_t* units, std::size_t length) {
    out.clear();
    if (!units) return true;
    auto have = [&](std::size_t k) { return (length == kNulTerminated || k < length); };
    for (std::size_t i = 0; have(i) && units[i] != 0; ++i) {
        std::uint32_t u = units[i];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u >= 0xD800 && u <= 0xDBFF && have(i + 1) && units[i + 1] >= 0xDC00 &&
                   units[i + 1] <= 0xDFFF) {
            // Reverses the decoder's split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra ++i below skips the low half, which would otherwise be encoded again by
            // itself.
            std::uint32_t v = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            out += static_cast<char>(0xF0 | (v >> 18));
            out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (v & 0x3F));
            ++i;
        } else {
            // An unpaired surrogate lands here too and is written as three bytes, D800 as ED A0
            // 80, which DecodeUtf8 accepts and turns back into D800.
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return true;
}

std::u16string ConvertFromUtf8(const std::string& text) {
    std::u16string out;
    if (!DecodeUtf8(out, text.data(), text.size())) {
        throw Common::Error::ErrorWithText(WI_LOCATION_AT("Core::ConvertFromUtf8", 32), 0x00E60004,
                                           Common::GetMessageText(2506));
    }
    return out;
}

std::string ConvertToUtf8(const std::u16string& text) {
    std::string out;
    EncodeUtf8(out, text.data(), text.size());
    return out;
}

std::u16string WidenUtf8(const char* text) {
    std::u16string out;
    if (text) DecodeUtf8(out, text, kNulTerminated);
    return out;
}

std::u16string WidenUtf8String(const std::string& text) {
    std::u16string out;
    DecodeUtf8(out, text.data(), text.size());
    return out;
}

std::string TryConvertToUtf8(const std::u16string& text) {
    return ConvertToUtf8(text);
}

std::u16string ToWide(const std::string& text) {
    return WidenUtf8String(text);
}

}  // namespace Core

namespace Common {

std::string NarrowLossy(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    // Keeps the low byte of the unit, so 0x20AC becomes 0xAC with no error.
    for (char16_t u : text) out += static_cast<char>(u & 0xFF);
    return out;
}

// The caller owns the new[] array. count excludes the terminator added here, and zero bytes inside
// it are copied like the rest.
char16_t* WidenBytes(const char* bytes, std::size_t count) {
    if (!bytes) return nullptr;
    auto* out = new char16_t[count + 1];
    // Without the unsigned cast a signed char would be sign-extended: 0xE9 would become 0xFFE9
    // instead of 0x00E9.
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(bytes[i]);
    out[count] = 0;
    return out;
}

char* NarrowBytes(const char16_t* units, std::size_t count) {
    if (!units) return nullptr;
    auto* out = new char[count + 1];
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(units[i] & 0xFF);
    out[count] = 0;
    return out;
}

}  // namespace Common
