// Trimming, case mapping, splitting, number reading and writing, the
// four-part version and environment variables.
#include <winsys/windows.h>

#include <cctype>
#include <cstdio>
#include <limits>

#include "core/text.h"

namespace Common {

namespace {

bool IsWindows9x() {
    return (GetVersion() & 0x80000000u) != 0;
}

template <class S, class P>
S TrimImpl(const S& text, const P& keep) {
    std::size_t b = 0, e = text.size();
    while (b < e && !keep(text[b])) ++b;
    while (e > b && !keep(text[e - 1])) --e;
    return text.substr(b, e - b);
}

bool IsSpaceUnit(unsigned u) {
    return u < 0x80 && std::isspace(static_cast<int>(u)) != 0;
}

}  // namespace

std::string Trim(const std::string& text, const std::function<bool(char)>& keep) {
    return TrimImpl(text, keep);
}

std::u16string TrimW(const std::u16string& text, const std::function<bool(char16_t)>& keep) {
    return TrimImpl(text, keep);
}

std::string TrimSpaces(const std::string& text) {
    return TrimImpl(text, [](char c) { return !IsSpaceUnit(static_cast<unsigned char>(c)); });
}

std::u16string TrimSpacesW(const std::u16string& text) {
    return TrimImpl(text, [](char16_t c) { return !IsSpaceUnit(c); });
}

std::u16string TrimRightChars(const std::u16string& text, const std::u16string& set) {
    std::size_t e = text.size();
    while (e > 0 && set.find(text[e - 1]) != std::u16string::npos) --e;
    return text.substr(0, e);
}

bool MapStringCase(std::u16string& text, std::uint32_t flags) {
    if (text.empty()) return true;
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    int n = static_cast<int>(text.size());
    if (IsWindows9x()) {
        int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
        if (bytes <= 0) return false;
        std::string narrow(static_cast<std::size_t>(bytes), '\0');
        WideCharToMultiByte(CP_ACP, 0, text.data(), n, narrow.data(), bytes, nullptr, nullptr);
        std::string mapped(narrow.size(), '\0');
        if (LCMapStringA(0, flags, narrow.data(), bytes, mapped.data(), bytes) != bytes)
            return false;
        int units = MultiByteToWideChar(CP_ACP, 0, mapped.data(), bytes, nullptr, 0);
        if (units <= 0) return false;
        std::u16string wide(static_cast<std::size_t>(units), u'\0');
        MultiByteToWideChar(CP_ACP, 0, mapped.data(), bytes, wide.data(), units);
        text = wide;
        return true;
    }
    std::u16string out(text.size(), u'\0');
    if (LCMapStringW(0, flags, text.data(), n, out.data(), n) != n) return false;
    text = out;
    return true;
}

bool ToLowerInPlace(std::u16string& text) {
    return MapStringCase(text, LCMAP_LOWERCASE);
}
bool ToUpperInPlace(std::u16string& text) {
    return MapStringCase(text, LCMAP_UPPERCASE);
}

bool MultiByteToWide(unsigned codePage, const char* bytes, std::size_t count, std::u16string& out) {
    out.clear();
    if (count == 0) return true;
    if (!bytes || count > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    int n = static_cast<int>(count);
    int units = MultiByteToWideChar(codePage, 0, bytes, n, nullptr, 0);
    if (units <= 0) return false;
    out.assign(static_cast<std::size_t>(units), u'\0');
    if (MultiByteToWideChar(codePage, 0, bytes, n, out.data(), units) != units) {
        out.clear();
        return false;
    }
    return true;
}

void Split(const std::string& text, char separator, std::vector<std::string>& pieces) {
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string::npos) break;
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    pieces.push_back(text.substr(start));
}

namespace {

template <class S>
bool ParseIntegerImpl(std::uint64_t& out, const S& text, unsigned base) {
    if (base < 2 || base > 36) return false;
    if (base == 10 && text.empty()) return false;
    out = 0;
    std::size_t i = 0, end = text.size();
    while (i < end && text[i] == ' ') ++i;
    bool decimalAsked = base == 10;
    if (decimalAsked) {
        std::size_t last = end;
        while (last > i && text[last - 1] == ' ') --last;
        if (last > i && (text[last - 1] == 'h' || text[last - 1] == 'H')) {
            base = 16;
            end = last - 1;  // the suffix is consumed here; only blanks follow it
            decimalAsked = false;
        }
    }
    const std::size_t first = i;
    std::uint64_t value = 0;
    unsigned digits = 0;
    for (; i < end; ++i) {
        unsigned c = static_cast<unsigned>(text[i]);
        if (c == ' ') {
            while (i < end && text[i] == ' ') ++i;
            if (i < end) return false;
            break;
        }
        if (decimalAsked && i == first + 1 && digits == 1 && value == 0 && (c == 'x' || c == 'X')) {
            base = 16;
            digits = 0;  // "0x" alone is not a number
            decimalAsked = false;
            continue;
        }
        unsigned d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 10;
        else
            return false;
        if (d >= base) return false;
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / base) return false;
        value = value * base + d;
        out = value;
        ++digits;
    }
    return digits > 0;
}

}  // namespace

bool ParseInteger64W(std::uint64_t& out, const std::u16string& text, unsigned base) {
    return ParseIntegerImpl(out, text, base);
}

bool ParseInteger64(std::uint64_t& out, const std::string& text, unsigned base) {
    return ParseIntegerImpl(out, text, base);
}

namespace {

std::size_t FormatHex(char16_t* buffer, std::uint32_t value, int digits, unsigned flags) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::size_t n = 0;
    bool upper = (flags & kFormatUpperMarks) != 0;
    if (flags & (kFormatPrefix0x | kFormatSuffixH)) buffer[n++] = u'0';
    if (flags & kFormatPrefix0x) buffer[n++] = upper ? u'X' : u'x';
    for (int k = digits - 1; k >= 0; --k) buffer[n++] = kDigits[(value >> (4 * k)) & 0xF];
    if (flags & kFormatSuffixH) buffer[n++] = upper ? u'H' : u'h';
    if (flags & kFormatTerminate) buffer[n] = 0;
    return n;
}

}  // namespace

std::size_t FormatHex8(char16_t* buffer, std::uint8_t value, unsigned flags) {
    return FormatHex(buffer, value, 2, flags);
}

std::size_t FormatHex32(char16_t* buffer, std::uint32_t value, unsigned flags) {
    return FormatHex(buffer, value, 8, flags);
}

std::size_t FormatDecimal32(char16_t* buffer, std::uint32_t value, unsigned flags) {
    char16_t digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::size_t n = 0;
    if (flags & kFormatBlank5)
        for (int k = 0; k < 5; ++k) buffer[n++] = u' ';
    if (flags & kFormatBlankPad)
        for (int k = count; k < 10; ++k) buffer[n++] = u' ';
    while (count > 0) buffer[n++] = digits[--count];
    if (flags & kFormatTerminate) buffer[n] = 0;
    return n;
}

Version Version::FromString(const std::string& text) {
    Version v;
    v.text_ = text;
    unsigned p[4] = {0, 0, 0, 0};
    std::sscanf(text.c_str(), "%u.%u.%u.%u", &p[0], &p[1], &p[2], &p[3]);
    for (int i = 0; i < 4; ++i) v.parts_[i] = p[i];
    return v;
}

Version Version::FromWString(const std::u16string& text) {
    std::string narrow;
    for (char16_t u : text) narrow += static_cast<char>(u & 0xFF);
    return FromString(narrow);
}

void Version::Set(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                  std::uint32_t revision) {
    parts_[0] = major;
    parts_[1] = minor;
    parts_[2] = build;
    parts_[3] = revision;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", major, minor, build, revision);
    text_ = buf;
}

int Version::Compare(const Version& other) const {
    for (int i = 0; i < 4; ++i) {
        if (parts_[i] < other.parts_[i]) return -1;
        if (parts_[i] > other.parts_[i]) return 1;
    }
    return 0;
}

std::u16string Version::ToWString() const {
    std::u16string out;
    for (char c : text_) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

std::u16string GetEnvironmentVariable(const std::u16string& name) {
    const WCHAR* value = _wgetenv(name.c_str());
    return value ? std::u16string(value) : std::u16string();
}

}  // namespace Common
