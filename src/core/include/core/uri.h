// Percent-encoding of URI components and its lenient decoding.
#pragma once

#include <string>

namespace Common {

constexpr unsigned kUriKeepSlash = 0x001;  // "/" and "\"
constexpr unsigned kUriKeepQuestion = 0x002;
constexpr unsigned kUriKeepColon = 0x004;
constexpr unsigned kUriKeepAmpersand = 0x008;
constexpr unsigned kUriKeepEquals = 0x010;
constexpr unsigned kUriKeepPlus = 0x020;
constexpr unsigned kUriKeepAt = 0x040;
constexpr unsigned kUriKeepPercent = 0x080;
constexpr unsigned kUriKeepSemicolon = 0x100;

std::string EncodeUriComponent(const std::string& text, unsigned flags);
// Throws Common::Error 0x00260006 (cause 0x00260005) for a bad escape.
std::string DecodeSymbols(const std::string& text);
// Throws 0x00260006 or 0x00260003 (decoded bytes not UTF-8).
std::u16string DecodeUriComponent(const std::u16string& text);

}  // namespace Common

namespace UriImpl {
std::u16string ToString(const std::string& bytes);
int StringToHexDigit(char c);
}  // namespace UriImpl
