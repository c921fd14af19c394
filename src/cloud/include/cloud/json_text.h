// Reading the JSON replies of the management service with jsoncpp: the
// reader with comments allowed, and member reads that never let a value of
// an unexpected type raise the library's own exception.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace CloudJson {

// The deepest nesting of arrays and objects a reply may hold, for every
// JSON reader of the management and agent-core clients: a real reply
// nests a few levels, and a reader must not recurse without end.
constexpr int kDepthLimit = 100;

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

// What is wrong with a member a reply must hold.
enum class MemberFault { kNone, kMissing, kNotText, kNotInteger };
// The member `name` of `object` as a string: kMissing when `object` is no
// object or lacks it (or, with `nonEmpty`, holds ""), kNotText for any
// other type.
MemberFault ReadTextMember(const Json::Value& object, const char* name, std::string& out,
                           bool nonEmpty = false);
// The member `name` as a number that fits a signed 32-bit integer.
MemberFault ReadInt32Member(const Json::Value& object, const char* name, std::int32_t& out);
// "The reply to {route} has no member '{name}'." and the like (catalogue).
std::u16string MemberFaultText(MemberFault fault, const std::string& route, const char* name);
// The value written with an indentation of three spaces.
std::string WriteStyled(const Json::Value& value);

}  // namespace CloudJson
