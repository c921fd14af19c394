#include "inspection/issue_text.h"

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "logging/logging.h"

namespace EnterpriseInstaller::Detail {

std::u16string MessageText(std::uint32_t message) {
    return Common::GetMessageText(message);
}

Issue MakeIssue(std::int32_t severity, std::uint32_t code, std::uint32_t message) {
    return Issue(severity, code, MessageText(message));
}

void LogInformation(const std::string& text) {
    Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
}

std::string FormatLine(const std::string& pattern, const std::vector<std::string>& args) {
    return Common::Format(pattern, args);
}

std::string Narrow(const std::u16string& text) {
    return Core::TryConvertToUtf8(text);
}

}  // namespace EnterpriseInstaller::Detail
