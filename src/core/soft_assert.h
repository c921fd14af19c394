// Failed internal expectations that must not stop the program: they are
// reported as level-5 traces and execution continues.
#pragma once

namespace Core::Detail {
void AssertionFailed(const char* expression, const char* file, int line);
}  // namespace Core::Detail

#define WI_SOFT_ASSERT(expr)                                                     \
    do {                                                                         \
        if (!(expr)) ::Core::Detail::AssertionFailed(#expr, __FILE__, __LINE__); \
    } while (0)
