// Reading the JSON replies of the management service with jsoncpp: the
// reader with comments allowed, and member reads that never let a value of
// an unexpected type raise the library's own exception.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace CloudJson {

// Parses the whole text; false with the reader's formatted messages.
bool Parse(const std::string& text, Json::Value& root, std::string& errors);
// The member `name` of an object; null when `value` is no object or has
// no such member.
const Json::Value& Member(const Json::Value& value, const char* name);
// A string, number, boolean or null (""), as jsoncpp converts them to text;
// false for an array or an object.
bool ReadText(const Json::Value& value, std::string& out);
// A number (or null, 0) that fits a signed 32-bit integer; false otherwise.
bool ReadInt32(const Json::Value& value, std::int32_t& out);
// The value written with an indentation of three spaces.
std::string WriteStyled(const Json::Value& value);

}  // namespace CloudJson
