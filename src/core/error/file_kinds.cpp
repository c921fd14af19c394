// The record kinds of the file system layer: function name and paths.
#include "core/file_error_kinds.h"
#include "error/record_kinds.h"

namespace Common {

namespace {

using Detail::KindInfo;
using Detail::KindOps;
using Detail::ParamDesc;
using Detail::ParamType;
using Detail::ParamValue;

const ParamDesc kFunctionParams[] = {{"function", ParamType::Narrow}};
const ParamDesc kPathParams[] = {{"path", ParamType::Wide}};
const ParamDesc kFunctionPathParams[] = {{"function", ParamType::Narrow},
                                         {"path", ParamType::Wide}};
const ParamDesc kPathsParams[] = {{"path1", ParamType::Wide}, {"path2", ParamType::Wide}};

const KindInfo kFunctionInfo{false, "function,$module", kFunctionParams, 1};
const KindInfo kPathInfo{false, "path,$module", kPathParams, 1};
const KindInfo kFunctionPathInfo{false, "function,path,$module", kFunctionPathParams, 2};
const KindInfo kPathsInfo{false, "path1,path2,$module", kPathsParams, 2};

const KindOps& Kind(const KindInfo& info) {
    // One operations table per kind, made on first use.
    if (&info == &kFunctionInfo) {
        static const KindOps k{Detail::kPlainKind.ops, &kFunctionInfo};
        return k;
    }
    if (&info == &kPathInfo) {
        static const KindOps k{Detail::kPlainKind.ops, &kPathInfo};
        return k;
    }
    if (&info == &kFunctionPathInfo) {
        static const KindOps k{Detail::kPlainKind.ops, &kFunctionPathInfo};
        return k;
    }
    static const KindOps k{Detail::kPlainKind.ops, &kPathsInfo};
    return k;
}

Error Make(const KindInfo& info, const ErrorLocation& location, std::uint32_t code,
           const char16_t* text, const ParamValue* values) {
    if (code == 0) return Error();
    return Error::Adopt(Detail::MakeRecord(Kind(info), location, code, text, values));
}

}  // namespace

Error ErrorWithFunction(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                        const char* function) {
    ParamValue v;
    v.narrow = function ? function : "";
    return Make(kFunctionInfo, location, code, text, &v);
}

Error ErrorWithPath(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                    const char16_t* path) {
    ParamValue v;
    v.wide = path ? path : u"";
    return Make(kPathInfo, location, code, text, &v);
}

Error ErrorWithFunctionPath(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                            const char* function, const char16_t* path) {
    ParamValue v[2];
    v[0].narrow = function ? function : "";
    v[1].wide = path ? path : u"";
    return Make(kFunctionPathInfo, location, code, text, v);
}

Error ErrorWithPaths(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                     const char16_t* path1, const char16_t* path2) {
    ParamValue v[2];
    v[0].wide = path1 ? path1 : u"";
    v[1].wide = path2 ? path2 : u"";
    return Make(kPathsInfo, location, code, text, v);
}

}  // namespace Common
