// Raise sites of errors: the 64-bit location code, source file, function
// and line that every Common::Error record carries.
#pragma once

#include <cstdint>

namespace Common {

struct ErrorLocation {
    std::uint64_t code = 0;
    const char* file = nullptr;
    const char* function = nullptr;
    std::uint32_t line = 0;
};

namespace Detail {

// FNV-1a over a NUL-terminated text; evaluated at compile time for the
// per-file constants below.
constexpr std::uint32_t HashSourcePath(const char* s, std::uint32_t h) {
    return *s ? HashSourcePath(s + 1, (h ^ static_cast<unsigned char>(*s)) * 16777619u) : h;
}

}  // namespace Detail

// The location code of `line` in the source file `path`: the second hash of
// the path in the high half, the first hash's upper 16 bits plus the line
// in the low half.
constexpr std::uint64_t ErrorLocationCode(const char* path, std::uint32_t line) {
    return (static_cast<std::uint64_t>(Detail::HashSourcePath(path, 0x9E3779B9u)) << 32) |
           static_cast<std::uint32_t>((Detail::HashSourcePath(path, 2166136261u) & 0xFFFF0000u) +
                                      line);
}

// The whole location of `function` at `line` of the source file `path`,
// for code that names its source files at run time.
constexpr ErrorLocation MakeErrorLocation(const char* path, const char* function,
                                          std::uint32_t line) {
    return ErrorLocation{ErrorLocationCode(path, line), path, function, line};
}

}  // namespace Common

// Declares the source path of the current file and its two location
// constants. Put it once at the top of a .cpp file (outside namespaces):
//   WI_SOURCE_FILE("core/common/uri/utils");
#define WI_SOURCE_FILE(path)                                               \
    namespace {                                                            \
    [[maybe_unused]] constexpr const char* kWiSourcePath = path;           \
    [[maybe_unused]] constexpr std::uint32_t kWiSourceLow =                \
        ::Common::Detail::HashSourcePath(path, 2166136261u) & 0xFFFF0000u; \
    [[maybe_unused]] constexpr std::uint32_t kWiSourceHigh =               \
        ::Common::Detail::HashSourcePath(path, 0x9E3779B9u);               \
    }                                                                      \
    static_assert(true, "")

// The location code of a line of the current file: the second per-file
// constant in the high half, the first per-file constant plus the line in
// the low half.
#define WI_LOCATION_CODE(line)                           \
    ((static_cast<std::uint64_t>(kWiSourceHigh) << 32) | \
     static_cast<std::uint32_t>(kWiSourceLow + static_cast<std::uint32_t>(line)))

// A whole ErrorLocation for `function` at `line` of the current file.
#define WI_LOCATION_AT(function, line) \
    (::Common::ErrorLocation{WI_LOCATION_CODE(line), kWiSourcePath, function, (line)})
