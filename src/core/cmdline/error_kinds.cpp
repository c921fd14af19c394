// The record kinds of the child-process errors.
#include "core/command_line_errors.h"
#include "error/record_kinds.h"

namespace Common {
namespace {

using Detail::KindInfo;
using Detail::KindOps;
using Detail::ParamDesc;
using Detail::ParamType;
using Detail::ParamValue;

const ParamDesc kTokenParams[] = {{"token", ParamType::Narrow}};
const ParamDesc kTokenFileParams[] = {{"token", ParamType::Narrow}, {"file", ParamType::Wide}};
const ParamDesc kTokenCmdParams[] = {{"token", ParamType::Narrow}, {"cmdline", ParamType::Wide}};
const ParamDesc kTokenCmdPwdParams[] = {
    {"token", ParamType::Narrow}, {"cmdline", ParamType::Wide}, {"pwd", ParamType::Wide}};
const ParamDesc kCmdParams[] = {{"cmdline", ParamType::Wide}};

const KindInfo kTokenInfo{false, "token,$module", kTokenParams, 1};
const KindInfo kTokenFileInfo{false, "token,file,$module", kTokenFileParams, 2};
const KindInfo kTokenCmdInfo{false, "token,cmdline,$module", kTokenCmdParams, 2};
const KindInfo kTokenCmdPwdInfo{false, "token,cmdline,pwd,$module", kTokenCmdPwdParams, 3};
const KindInfo kCmdInfo{false, "cmdline,$module", kCmdParams, 1};

const KindOps& Kind(const KindInfo& info) {
    // One operations table per kind; the operations are the generic ones.
    static const KindOps token{Detail::kPlainKind.ops, &kTokenInfo};
    static const KindOps tokenFile{Detail::kPlainKind.ops, &kTokenFileInfo};
    static const KindOps tokenCmd{Detail::kPlainKind.ops, &kTokenCmdInfo};
    static const KindOps tokenCmdPwd{Detail::kPlainKind.ops, &kTokenCmdPwdInfo};
    static const KindOps cmd{Detail::kPlainKind.ops, &kCmdInfo};
    if (&info == &kTokenFileInfo) return tokenFile;
    if (&info == &kTokenCmdInfo) return tokenCmd;
    if (&info == &kTokenCmdPwdInfo) return tokenCmdPwd;
    if (&info == &kCmdInfo) return cmd;
    return token;
}

Error Make(const KindInfo& info, const ErrorLocation& location, std::uint32_t code,
           const char16_t* text, const ParamValue* values) {
    if (code == 0) return Error();
    return Error::Adopt(Detail::MakeRecord(Kind(info), location, code, text, values));
}

}  // namespace

Error ErrorWithLaunchCall(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                          const char* token, const char16_t* file, const char16_t* cmdline,
                          const char16_t* pwd) {
    ParamValue v[3];
    v[0].narrow = token ? token : "";
    if (cmdline) {
        v[1].wide = cmdline;
        if (pwd) {
            v[2].wide = pwd;
            return Make(kTokenCmdPwdInfo, location, code, text, v);
        }
        return Make(kTokenCmdInfo, location, code, text, v);
    }
    if (file) {
        v[1].wide = file;
        return Make(kTokenFileInfo, location, code, text, v);
    }
    return Make(kTokenInfo, location, code, text, v);
}

Error ErrorWithCommandLine(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                           const char16_t* cmdline) {
    ParamValue v[1];
    v[0].wide = cmdline ? cmdline : u"";
    return Make(kCmdInfo, location, code, text, v);
}

}  // namespace Common
