// jsoncpp through its builder interfaces (the old reader and writers are
// deprecated), with type checks before every conversion.
#include "cloud/json_text.h"

#include <memory>
#include <sstream>

#include "core/format.h"
#include "core/messages.h"

namespace CloudJson {

bool Parse(const std::string& text, Json::Value& root, std::string& errors) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = true;
    builder["stackLimit"] = kDepthLimit;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    errors.clear();
    root = Json::Value();
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const Json::Exception& e) {
        // jsoncpp throws, rather than failing, past its nesting limit.
        root = Json::Value();
        errors = e.what();
        return false;
    }
}

const Json::Value& Member(const Json::Value& value, const char* name) {
    static const Json::Value kNull;
    if (!value.isObject()) return kNull;
    const Json::Value* member = value.find(name, name + std::char_traits<char>::length(name));
    return member ? *member : kNull;
}

bool ReadText(const Json::Value& value, std::string& out) {
    if (!value.isConvertibleTo(Json::stringValue)) return false;
    out = value.asString();
    return true;
}

bool ReadInt32(const Json::Value& value, std::int32_t& out) {
    if (!value.isNull() && !value.isNumeric() && !value.isBool()) return false;
    if (!value.isConvertibleTo(Json::intValue)) return false;
    out = value.asInt();
    return true;
}

MemberFault ReadTextMember(const Json::Value& object, const char* name, std::string& out,
                           bool nonEmpty) {
    if (!object.isObject()) return MemberFault::kMissing;
    const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
    if (!member || member->isNull()) return MemberFault::kMissing;
    if (!member->isString()) return MemberFault::kNotText;
    if (nonEmpty && member->asString().empty()) return MemberFault::kMissing;
    out = member->asString();
    return MemberFault::kNone;
}

MemberFault ReadInt32Member(const Json::Value& object, const char* name, std::int32_t& out) {
    if (!object.isObject()) return MemberFault::kMissing;
    const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
    if (!member || member->isNull()) return MemberFault::kMissing;
    if (!member->isIntegral() || !member->isInt()) return MemberFault::kNotInteger;
    out = member->asInt();
    return MemberFault::kNone;
}

std::u16string MemberFaultText(MemberFault fault, const std::string& route, const char* name) {
    constexpr std::uint32_t kMsgMemberMissing = 4497;
    constexpr std::uint32_t kMsgMemberNotText = 4498;
    constexpr std::uint32_t kMsgMemberNotInteger = 4499;
    const std::uint32_t message = fault == MemberFault::kNotText      ? kMsgMemberNotText
                                  : fault == MemberFault::kNotInteger ? kMsgMemberNotInteger
                                                                      : kMsgMemberMissing;
    return Common::FormatMessage(Common::GetMessageText(message), route, std::string(name));
}

std::string WriteStyled(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    return Json::writeString(builder, value);
}

}  // namespace CloudJson
