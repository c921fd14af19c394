// The body of the property command-line fuzz target; the winsys unit tests
// replay its seed corpus through the same function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "winsys/msi.h"

namespace fuzz {

// The input's bytes as UTF-16 units (little-endian pairs, a trailing odd
// byte ignored): a line that reads writes back, every value quoted with its
// quotes doubled, to a line that reads to the same pairs.
inline void MsiPropertyLine(const std::uint8_t* data, std::size_t size) {
    std::u16string line;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        line += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    const std::size_t nul = line.find(u'\0');
    if (nul != std::u16string::npos) line.resize(nul);
    std::vector<winsys::MsiCommandLineProperty> first, second;
    if (winsys::ParseMsiPropertyLine(line.c_str(), first) != ERROR_SUCCESS) {
        if (!first.empty()) std::abort();
        return;
    }
    std::u16string written;
    for (const auto& p : first) {
        if (!written.empty()) written += u' ';
        written += p.name + u"=\"";
        for (char16_t c : p.value) {
            written += c;
            if (c == u'"') written += c;
        }
        written += u'"';
    }
    if (winsys::ParseMsiPropertyLine(written.c_str(), second) != ERROR_SUCCESS) std::abort();
    if (second != first) std::abort();
}

}  // namespace fuzz
