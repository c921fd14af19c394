// Text of the A functions: the machine's ANSI code page (CP_ACP) to UTF-16
// and back, as every A function of Windows converts it.
#pragma once

#include <string>
#include <string_view>

namespace winsys {

// `s` may be null (gives an empty string).
std::u16string AnsiToWide(const char* s);
std::u16string AnsiToWide(std::string_view s);
// Characters the code page lacks become '?'.
std::string WideToAnsi(std::u16string_view s);

}  // namespace winsys
