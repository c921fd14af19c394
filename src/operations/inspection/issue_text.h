// What every inspector does to report and to log.
#pragma once

#include <cstdint>
#include <string>

#include "app/issue.h"

namespace EnterpriseInstaller::Detail {

// The catalogue text of `message` in the interface language.
std::u16string MessageText(std::uint32_t message);
// An issue with the catalogue text of `message`.
Issue MakeIssue(std::int32_t severity, std::uint32_t code, std::uint32_t message);
// One information record on the default channel.
void LogInformation(const std::string& text);
// A narrow "{0}" pattern filled with narrow (UTF-8) arguments.
std::string FormatLine(const std::string& pattern, const std::vector<std::string>& args);
std::string Narrow(const std::u16string& text);

}  // namespace EnterpriseInstaller::Detail
