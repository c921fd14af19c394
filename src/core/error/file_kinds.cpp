// The record kinds of the file system layer: function name and paths.
#include "core/file_error_kinds.h"

namespace Common {

namespace {

using T = ErrorParamType;

// Builds errors that carry a function name, a path, both, or two paths beside the code and the
// message text. Each public function pairs one constant kind, which lists the parameters and their
// types, with the values it hands to MakeError. The values must stand in the same order as the
// kind's parameters, so a change to one of the arrays has to be made in its function too.
constexpr ErrorParam kFunctionParams[] = {{"function", T::Narrow}};
constexpr ErrorParam kPathParams[] = {{"path", T::Wide}};
constexpr ErrorParam kFunctionPathParams[] = {{"function", T::Narrow}, {"path", T::Wide}};
constexpr ErrorParam kPathsParams[] = {{"path1", T::Wide}, {"path2", T::Wide}};

constexpr ErrorKind kFunctionKind(kFunctionParams, "function,$module");
constexpr ErrorKind kPathKind(kPathParams, "path,$module");
constexpr ErrorKind kFunctionPathKind(kFunctionPathParams, "function,path,$module");
constexpr ErrorKind kPathsKind(kPathsParams, "path1,path2,$module");

}  // namespace

Error ErrorWithFunction(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                        const char* function) {
    return MakeError(kFunctionKind, location, code, text, {function ? function : ""});
}

Error ErrorWithPath(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                    const char16_t* path) {
    return MakeError(kPathKind, location, code, text, {path ? path : u""});
}

Error ErrorWithFunctionPath(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                            const char* function, const char16_t* path) {
    // Follows kFunctionPathParams: narrow function name first, wide path second. A null for either
    // becomes an empty text of the same width.
    return MakeError(kFunctionPathKind, location, code, text,
                     {function ? function : "", path ? path : u""});
}

Error ErrorWithPaths(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                     const char16_t* path1, const char16_t* path2) {
    return MakeError(kPathsKind, location, code, text, {path1 ? path1 : u"", path2 ? path2 : u""});
}

}  // namespace Common
