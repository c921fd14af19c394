// Base64 encoding in the standard alphabet with padding, and decoding of
// the URL-safe alphabet.
#include <cstdint>
#include <vector>

#include "core/text.h"

namespace Core {

std::string Base64Encode(const void* data, std::size_t size) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    if (i < size) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (i + 1 < size) group |= std::uint32_t{bytes[i + 1]} << 8;
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

bool IsSkipped(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

int UrlValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    if (c == '.') return 0;
    return -1;
}

bool DecodeUrl(const std::string& text, std::vector<std::uint8_t>& out) {
    out.reserve((text.size() * 3 + 6) / 4);
    std::uint32_t group = 0;
    int count = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (IsSkipped(c)) continue;
        if (c == '=') break;
        const int value = UrlValue(c);
        if (value < 0) return false;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    const bool padded = i < text.size();
    if (count == 1 || (count == 0 && padded)) return false;
    if (count == 2) {
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    if (!padded) return true;
    ++i;
    if (count == 2) {
        while (i < text.size() && IsSkipped(text[i])) ++i;
        if (i < text.size() && text[i] == '=') ++i;
    }
    for (; i < text.size(); ++i)
        if (!IsSkipped(text[i])) return false;
    return true;
}

}  // namespace

bool DecodeBase64Url(const std::string& text, std::vector<std::uint8_t>& out) {
    out.clear();
    if (DecodeUrl(text, out)) return true;
    out.clear();
    return false;
}

}  // namespace Core
