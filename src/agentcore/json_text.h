// picojson for the library's JSON bodies, with a parse that takes the whole
// text: bytes after the value other than white space make it fail, and
// so does a number picojson cannot hold (it would throw), and a nesting
// deeper than the readers' one limit (picojson counts arrays only, and both
// its parser and a value's destructor recurse once per level).
#pragma once

#define PICOJSON_USE_INT64
#include <picojson.h>

#include <stdexcept>
#include <string>

#include "cloud/json_text.h"

namespace Pdx {

// The offset of the first '[' or '{' (outside strings) that opens a level
// past `limit`; npos when the text nests no deeper.
inline std::string::size_type FindTooDeepJson(const std::string& text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::string::npos;
}

// False with the parser's message in *error when `text` is not exactly one
// JSON value (white space around it allowed).
inline bool ParseJsonText(const std::string& text, picojson::value* out, std::string* error) {
    if (const auto at = FindTooDeepJson(text, CloudJson::kDepthLimit); at != std::string::npos) {
        *error = "the JSON value nests deeper than " + std::to_string(CloudJson::kDepthLimit) +
                 " levels at offset " + std::to_string(at);
        return false;
    }
    std::string err;
    std::string::const_iterator end;
    try {
        end = picojson::parse(*out, text.begin(), text.end(), &err);
    } catch (const std::exception& e) {
        // picojson throws for a number beyond a double's range.
        *error = std::string("bad number: ") + e.what();
        return false;
    }
    if (!err.empty()) {
        *error = err;
        return false;
    }
    for (; end != text.end(); ++end) {
        if (*end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') {
            *error = "unexpected bytes after the JSON value at offset " +
                     std::to_string(end - text.begin());
            return false;
        }
    }
    return true;
}

}  // namespace Pdx
