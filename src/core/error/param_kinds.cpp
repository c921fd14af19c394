// Record kinds that carry one or two named values behind the text.
#include "error/record_kinds.h"

namespace Common {

namespace {

using Detail::KindInfo;
using Detail::KindOps;
using Detail::ParamDesc;
using Detail::ParamType;
using Detail::ParamValue;

const ParamDesc kStringParams[] = {{"string", ParamType::Narrow}};
const ParamDesc kSymbolParams[] = {{"symbol", ParamType::Wide}};
const ParamDesc kLastErrorParams[] = {{"LastError", ParamType::Number}};
const ParamDesc kStatusParams[] = {{"status", ParamType::Number}};
const ParamDesc kUriStatusParams[] = {{"uri", ParamType::Narrow}, {"status", ParamType::Number}};
const ParamDesc kPathNameParams[] = {{"path", ParamType::Wide}, {"name", ParamType::Wide}};

const KindInfo kString1Info{false, "string,$module", kStringParams, 1};
const KindInfo kString2Info{false, "string,$module", kStringParams, 1};
const KindInfo kSymbolInfo{false, "symbol,$module", kSymbolParams, 1};
const KindInfo kLastErrorInfo{false, "LastError,$module", kLastErrorParams, 1};
const KindInfo kStatusInfo{false, "status,$module", kStatusParams, 1};
const KindInfo kUriStatusInfo{false, "uri,status,$module", kUriStatusParams, 2};
const KindInfo kPathNameInfo{false, "path,name,$module", kPathNameParams, 2};

// Each kind has its own operations table; the operations themselves are
// the generic ones of the plain kind.
KindOps WithInfo(const KindInfo& info) {
    return KindOps{Detail::kPlainKind.ops, &info};
}

const KindOps& String1Kind() {
    static const KindOps k = WithInfo(kString1Info);
    return k;
}
const KindOps& String2Kind() {
    static const KindOps k = WithInfo(kString2Info);
    return k;
}
const KindOps& SymbolKind() {
    static const KindOps k = WithInfo(kSymbolInfo);
    return k;
}
const KindOps& LastErrorKind() {
    static const KindOps k = WithInfo(kLastErrorInfo);
    return k;
}
const KindOps& StatusKind() {
    static const KindOps k = WithInfo(kStatusInfo);
    return k;
}
const KindOps& UriStatusKind() {
    static const KindOps k = WithInfo(kUriStatusInfo);
    return k;
}

const KindOps& PathNameKind() {
    static const KindOps k = WithInfo(kPathNameInfo);
    return k;
}

Error Make(const KindOps& kind, const ErrorLocation& location, std::uint32_t code,
           const char16_t* text, const ParamValue* values) {
    if (code == 0) return Error();
    return Error::Adopt(Detail::MakeRecord(kind, location, code, text, values));
}

}  // namespace

Error ErrorWithString(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                      const char* string) {
    ParamValue v;
    v.narrow = string;
    return Make(String1Kind(), location, code, text, &v);
}

Error ErrorWithString2(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                       const char* string) {
    ParamValue v;
    v.narrow = string;
    return Make(String2Kind(), location, code, text, &v);
}

Error ErrorWithSymbol(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                      const char16_t* symbol) {
    ParamValue v;
    v.wide = symbol;
    return Make(SymbolKind(), location, code, text, &v);
}

Error ErrorWithLastError(const ErrorLocation& location, std::uint32_t code,
                         std::uint64_t lastError) {
    ParamValue v;
    v.number = lastError;
    return Make(LastErrorKind(), location, code, nullptr, &v);
}

Error ErrorWithStatus(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                      std::uint64_t status) {
    ParamValue v;
    v.number = status;
    return Make(StatusKind(), location, code, text, &v);
}

Error ErrorWithUriStatus(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                         const char* uri, std::uint64_t status) {
    ParamValue v[2];
    v[0].narrow = uri;
    v[1].number = status;
    return Make(UriStatusKind(), location, code, text, v);
}

Error ErrorWithPathName(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                        const char16_t* path, const char16_t* name) {
    ParamValue v[2];
    v[0].wide = path ? path : u"";
    v[1].wide = name ? name : u"";
    return Make(PathNameKind(), location, code, text, v);
}

}  // namespace Common
