// Text conversion between UTF-8 and UTF-16 with their exact leniency,
// trimming, case mapping, splitting, number reading and writing, the
// four-part version and environment variables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Core {

constexpr std::size_t kNulTerminated = static_cast<std::size_t>(-1);

// UTF-8 to UTF-16; false when something had to be replaced (the output is
// complete either way). A NUL byte ends the input.
bool DecodeUtf8(std::u16string& out, const char* bytes, std::size_t length);
// UTF-16 to UTF-8; unpaired surrogates become three-byte sequences.
bool EncodeUtf8(std::string& out, const char16_t* units, std::size_t length);
// Throws Common::Error 0x00E60004 on bad UTF-8.
std::u16string ConvertFromUtf8(const std::string& text);
std::string ConvertToUtf8(const std::u16string& text);
std::u16string WidenUtf8(const char* text);
std::u16string WidenUtf8String(const std::string& text);
std::string TryConvertToUtf8(const std::u16string& text);
std::u16string ToWide(const std::string& text);

// Text from outside (a server's error text, a peer's description) made
// safe to print: every C0 control character (line breaks and tabs
// included), DEL, every C1 control character and the Unicode line and
// paragraph separators become visible escapes ("\x1b", "\u0085",
// "\u2028"), so that the text stays on its line and sends no command to a
// terminal. Other bytes, also those that are no UTF-8, are kept.
std::string EscapeControls(const std::string& utf8);
std::u16string EscapeControls(const std::u16string& text);

// Base64 of `size` bytes in the standard alphabet, padded with "=" to a
// multiple of four characters, without line breaks.
std::string Base64Encode(const void* data, std::size_t size);
inline std::string Base64Encode(const std::string& bytes) {
    return Base64Encode(bytes.data(), bytes.size());
}

// Decodes Base64 text in the URL-safe alphabet ('-' and '_' for 62 and 63;
// '.' decodes as 0) into `out`. Tab, line feed, carriage return and space
// are skipped. The data ends at the first '=' or at the end of the text;
// a final group of two or three values gives one or two more bytes, after
// '=' a second '=' may follow, and only skipped characters may follow the
// padding. False (and `out` empty) for any other character, for a final
// group of one value and for '=' after a complete group.
bool DecodeBase64Url(const std::string& text, std::vector<std::uint8_t>& out);

}  // namespace Core

namespace Common {

std::string NarrowLossy(const std::u16string& text);
// Buffer-returning helpers; free the result with delete[].
char16_t* WidenBytes(const char* bytes, std::size_t count);
char* NarrowBytes(const char16_t* units, std::size_t count);
bool MultiByteToWide(unsigned codePage, const char* bytes, std::size_t count, std::u16string& out);

std::string Trim(const std::string& text, const std::function<bool(char)>& keep);
std::u16string TrimW(const std::u16string& text, const std::function<bool(char16_t)>& keep);
std::string TrimSpaces(const std::string& text);
std::u16string TrimSpacesW(const std::u16string& text);
std::u16string TrimRightChars(const std::u16string& text, const std::u16string& set);

bool MapStringCase(std::u16string& text, std::uint32_t flags);
bool ToLowerInPlace(std::u16string& text);
bool ToUpperInPlace(std::u16string& text);

void Split(const std::string& text, char separator, std::vector<std::string>& pieces);

bool ParseInteger64W(std::uint64_t& out, const std::u16string& text, unsigned base = 10);
bool ParseInteger64(std::uint64_t& out, const std::string& text, unsigned base = 10);

constexpr unsigned kFormatBlankPad = 0x01;
constexpr unsigned kFormatBlank5 = 0x02;
constexpr unsigned kFormatTerminate = 0x04;
constexpr unsigned kFormatUpperMarks = 0x10;
constexpr unsigned kFormatPrefix0x = 0x20;
constexpr unsigned kFormatSuffixH = 0x40;
// Each writes into `buffer` and returns the number of units written
// (without the terminating 0). The buffer must hold 12 units.
std::size_t FormatHex8(char16_t* buffer, std::uint8_t value, unsigned flags);
std::size_t FormatHex32(char16_t* buffer, std::uint32_t value, unsigned flags);
std::size_t FormatDecimal32(char16_t* buffer, std::uint32_t value, unsigned flags);

class Version {
public:
    Version() = default;
    static Version FromString(const std::string& text);
    static Version FromWString(const std::u16string& text);
    void Set(std::uint32_t major, std::uint32_t minor, std::uint32_t build, std::uint32_t revision);
    int Compare(const Version& other) const;
    std::u16string ToWString() const;
    const std::string& Text() const { return text_; }
    std::uint32_t Major() const { return parts_[0]; }
    std::uint32_t Minor() const { return parts_[1]; }
    std::uint32_t Build() const { return parts_[2]; }
    std::uint32_t Revision() const { return parts_[3]; }

private:
    std::string text_;
    std::uint32_t parts_[4] = {0, 0, 0, 0};
};

std::u16string GetEnvironmentVariable(const std::u16string& name);

}  // namespace Common
