// The body of the cloud module's fuzz target. The unit tests replay the
// seed corpus through the same function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "cloud/curl_transport.h"

namespace fuzz {

inline void CheckCloud(bool condition) {
    if (!condition) std::abort();
}

// Reply header lines as libcurl hands them over, one call per line: every
// line with a colon gives its name an entry, no value keeps the line's end,
// and the same block traced as a sent header never shows the value of an
// Authorization line.
inline void HttpHeaderLine(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    std::map<std::string, std::string> headers;
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = start;
        while (end < size && text[end] != '\n') ++end;
        if (end < size) ++end;
        const std::string line(text + start, end - start);
        Http::Curl::ParseHeaderLine(line.data(), line.size(), headers);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) CheckCloud(headers.count(line.substr(0, colon)) == 1);
        start = end;
    }
    for (const auto& [name, value] : headers) {
        if (name == "Set-Cookie") continue;
        CheckCloud(value.empty() || (value.back() != '\n' && value.back() != '\r'));
    }
    std::string traced;
    const std::string block(text, size);
    if (Http::Curl::FormatDebugLine(CURLINFO_HEADER_OUT, block.data(), block.size(), traced)) {
        std::size_t at = 0;
        while ((at = traced.find("\nAuthorization: ", at)) != std::string::npos) {
            at += 16;
            CheckCloud(traced.compare(at, 5, "*****") == 0);
        }
    }
}

}  // namespace fuzz
