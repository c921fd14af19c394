// Text helpers shared by the areas of the stand-in (code pages, UTF-8 and
// the simple case table).
#pragma once

#include <string>
#include <string_view>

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

// UTF-8 <-> UTF-16; invalid input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

// Upper-cased copy (simple mapping), for comparisons without case.
std::u16string UpperCopy(std::u16string_view s);

}  // namespace winsys
