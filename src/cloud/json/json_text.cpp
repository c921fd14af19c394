// jsoncpp through its builder interfaces (the old reader and writers are
// deprecated), with type checks before every conversion.
#include "cloud/json_text.h"

#include <memory>
#include <sstream>

namespace CloudJson {

bool Parse(const std::string& text, Json::Value& root, std::string& errors) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = true;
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

std::string WriteStyled(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    return Json::writeString(builder, value);
}

}  // namespace CloudJson
