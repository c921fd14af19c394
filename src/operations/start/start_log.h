// The log lines of the run-start operations: information records of the
// default channel made from "{0}" patterns with UTF-8 arguments.
#pragma once

#include <string>
#include <vector>

#include "inspection/issue_text.h"

namespace TolvInstaller::Start {

inline void Log(const std::string& pattern, const std::vector<std::string>& args = {}) {
    EnterpriseInstaller::Detail::LogInformation(
        EnterpriseInstaller::Detail::FormatLine(pattern, args));
}

inline std::string Utf8(const std::u16string& text) {
    return EnterpriseInstaller::Detail::Narrow(text);
}

}  // namespace TolvInstaller::Start
