// Record kinds that carry one or two named values behind the text.
#include "core/error.h"

namespace Common {

namespace {

using T = ErrorParamType;

// Builds errors whose extra values are a narrow string, a symbol, a number, or a pair such as URI
// and status. A constant parameter array gives the names and types, a constant kind adds the list
// of names ending in "$module", and a public function passes its arguments to MakeError with that
// kind. Array order and argument order must agree.
constexpr ErrorParam kStringParams[] = {{"string", T::Narrow}};
constexpr ErrorParam kSymbolParams[] = {{"symbol", T::Wide}};
constexpr ErrorParam kLastErrorParams[] = {{"LastError", T::Number}};
constexpr ErrorParam kStatusParams[] = {{"status", T::Number}};
constexpr ErrorParam kUriStatusParams[] = {{"uri", T::Narrow}, {"status", T::Number}};
constexpr ErrorParam kPathNameParams[] = {{"path", T::Wide}, {"name", T::Wide}};

constexpr ErrorKind kString1Kind(kStringParams, "string,$module");
// Has the same parameters and name list as kString1Kind but is a separate object, so errors from
// ErrorWithString and ErrorWithString2 are built from different kinds.
constexpr ErrorKind kString2Kind(kStringParams, "string,$module");
constexpr ErrorKind kSymbolKind(kSymbolParams, "symbol,$module");
constexpr ErrorKind kLastErrorKind(kLastErrorParams, "LastError,$module");
constexpr ErrorKind kStatusKind(kStatusParams, "status,$module");
constexpr ErrorKind kUriStatusKind(kUriStatusParams, "uri,status,$module");
constexpr ErrorKind kPathNameKind(kPathNameParams, "path,name,$module");

}  // namespace

Error ErrorWithString(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                      const char* string) {
    return MakeError(kString1Kind, location, code, text, {string});
}

Error ErrorWithString2(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                       const char* string) {
    return MakeError(kString2Kind, location, code, text, {string});
}

Error ErrorWithSymbol(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                      const char16_t* symbol) {
    return MakeError(kSymbolKind, location, code, text, {symbol});
}

Error ErrorWithLastError(const ErrorLocation& location, std::uint32_t code,
                         std::uint64_t lastError) {
    // This kind takes no message from the caller: the text is null and the number is the only
    // value added to the code.
    return MakeError(kLastErrorKind, location, code, nullptr, {lastError});
}

Error ErrorWithStatus(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                      std::uint64_t status) {
    return MakeError(kStatusKind, location, code, text, {status});
}

Error ErrorWithUriStatus(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                         const char* uri, std::uint64_t status) {
    return MakeError(kUriStatusKind, location, code, text, {uri, status});
}

Error ErrorWithPathName(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                        const char16_t* path, const char16_t* name) {
    // Null path or name is replaced by an empty wide text here, while the string, symbol and URI
    // functions above pass their pointers on as given.
    return MakeError(kPathNameKind, location, code, text, {path ? path : u"", name ? name : u""});
}

}  // namespace Common
