// Error record kinds of the child-process layer: the failed platform
// function ("token") and the file, command line and working directory it
// was called with.
#pragma once

#include "core/error.h"

namespace Common {

// Parameters, chosen by which values are given (null: absent):
//   "token,$module", "token,file,$module", "token,cmdline,$module",
//   "token,cmdline,pwd,$module".
// "token" is narrow; "file", "cmdline" and "pwd" are wide.
Error ErrorWithLaunchCall(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                          const char* token, const char16_t* file, const char16_t* cmdline,
                          const char16_t* pwd);
// Parameters "cmdline,$module".
Error ErrorWithCommandLine(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                           const char16_t* cmdline);

}  // namespace Common
