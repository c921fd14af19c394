// The record kinds of the child-process errors.
#include "core/command_line_errors.h"

namespace Common {
namespace {

using T = ErrorParamType;

constexpr ErrorParam kTokenParams[] = {{"token", T::Narrow}};
constexpr ErrorParam kTokenFileParams[] = {{"token", T::Narrow}, {"file", T::Wide}};
constexpr ErrorParam kTokenCmdParams[] = {{"token", T::Narrow}, {"cmdline", T::Wide}};
constexpr ErrorParam kTokenCmdPwdParams[] = {
    {"token", T::Narrow}, {"cmdline", T::Wide}, {"pwd", T::Wide}};
constexpr ErrorParam kCmdParams[] = {{"cmdline", T::Wide}};

constexpr ErrorKind kTokenKind(kTokenParams, "token,$module");
constexpr ErrorKind kTokenFileKind(kTokenFileParams, "token,file,$module");
constexpr ErrorKind kTokenCmdKind(kTokenCmdParams, "token,cmdline,$module");
constexpr ErrorKind kTokenCmdPwdKind(kTokenCmdPwdParams, "token,cmdline,pwd,$module");
constexpr ErrorKind kCmdKind(kCmdParams, "cmdline,$module");

}  // namespace

Error ErrorWithLaunchCall(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                          const char* token, const char16_t* file, const char16_t* cmdline,
                          const char16_t* pwd) {
    const char* t = token ? token : "";
    if (cmdline) {
        if (pwd) return MakeError(kTokenCmdPwdKind, location, code, text, {t, cmdline, pwd});
        return MakeError(kTokenCmdKind, location, code, text, {t, cmdline});
    }
    if (file) return MakeError(kTokenFileKind, location, code, text, {t, file});
    return MakeError(kTokenKind, location, code, text, {t});
}

Error ErrorWithCommandLine(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                           const char16_t* cmdline) {
    return MakeError(kCmdKind, location, code, text, {cmdline ? cmdline : u""});
}

}  // namespace Common
