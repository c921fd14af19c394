// picojson for the library's JSON bodies, with a parse that takes the whole
// text: bytes after the value other than white space make it fail, and
// so does a number picojson cannot hold (it would throw).
#pragma once

#define PICOJSON_USE_INT64
#include <picojson.h>

#include <stdexcept>
#include <string>

namespace Pdx {

// False with the parser's message in *error when `text` is not exactly one
// JSON value (white space around it allowed).
inline bool ParseJsonText(const std::string& text, picojson::value* out, std::string* error) {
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
