// Text helpers shared by the areas of the stand-in (code pages, UTF-8 and
// the simple case table).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "winsys/base.h"

namespace winsys {

// Simple case mappings and letter/digit classes (case_table.cpp).
char16_t SimpleUpper(char16_t c);
char16_t SimpleLower(char16_t c);
bool IsLetterChar(char16_t c);
bool IsDigitChar(char16_t c);

// The bytes 0x80-0xFF of a single-byte code page (437, 1250, 1251, 1252),
// or null for any other code page.
const char16_t* SingleByteTable(UINT codePage);

// A double-byte code page (932, 936, 949, 950): which bytes start a pair,
// the characters of single bytes and of pairs, and the bytes of each
// character (double_byte.cpp).
struct DoubleByteTable {
    static constexpr char16_t kNone = 0xFFFF;  // no character
    UINT codePage = 0;
    bool valid = false;                   // the C library has the page
    char16_t unicodeDefault = u'?';       // for bytes the page does not define
    std::array<bool, 256> lead{};         // starts a pair
    std::array<bool, 256> trail{};        // may follow a lead byte
    std::array<char16_t, 256> single{};   // kNone for lead and undefined bytes
    std::vector<char16_t> pairs;          // by (lead << 8) | trail
    std::vector<std::uint16_t> fromWide;  // a byte, a pair (lead << 8 | trail), or 0
    std::vector<bool> bestFit;            // the bytes read back as another character

    // Bytes to UTF-16; an undefined byte or pair, or a lead byte without
    // its pair, becomes `unicodeDefault` and sets *invalid.
    std::u16string Decode(std::string_view in, bool* invalid) const;
    // UTF-16 to bytes; a character without bytes (or a best fit, when
    // `noBestFit`) becomes `defaultChar` and sets *usedDefault.
    std::string Encode(std::u16string_view in, bool noBestFit, std::string_view defaultChar,
                       bool* usedDefault) const;
};
// The page's table, made on first use; null for any other page or when the
// C library lacks it.
const DoubleByteTable* DoubleByte(UINT codePage);
bool IsDoubleBytePage(UINT codePage);

// UTF-8 <-> UTF-16; invalid input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

// Upper-cased copy (simple mapping), for comparisons without case.
std::u16string UpperCopy(std::u16string_view s);

}  // namespace winsys
