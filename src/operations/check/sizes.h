// Byte counts of the checks as texts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "flow/byte_size.h"

namespace TolvInstaller {

// The byte-size text of an unsigned count; a count beyond the signed range
// reads as its largest value.
inline std::u16string ByteSizeText(std::uint64_t bytes) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return FormatByteSize(static_cast<std::int64_t>(std::min(bytes, kMax)));
}

}  // namespace TolvInstaller
