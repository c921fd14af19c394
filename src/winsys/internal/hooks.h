// Lets each area of the stand-in take part in winsys::testing::ResetHooks.
#pragma once

#include <string>

namespace winsys {

// Registers `fn` to run on every ResetHooks(). Call it from a static
// initialiser of the area's source file.
void AddResetHook(void (*fn)());

// Text helpers shared by the areas.
std::string Utf16ToUtf8Lossy(const char16_t* s);

}  // namespace winsys
