// A printf formatter for the conversions log records use most (integers,
// characters, strings), byte-for-byte the C library's output, without the
// C library's per-call stream set-up.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace Logging {

// Formats into `out` (capacity bytes, capacity > 0): at most capacity - 1
// bytes and a NUL; returns the bytes stored. Returns false in *handled,
// having consumed an unknown part of `args`, when the format holds a
// conversion this formatter leaves to vsnprintf (floating point, wide
// text, %n, %p, positional arguments, a null string, ...); the caller then
// formats again with vsnprintf and a fresh copy of the arguments.
std::size_t FormatPrintf(char* out, std::size_t capacity, const char* format, va_list args,
                         bool* handled);

}  // namespace Logging
