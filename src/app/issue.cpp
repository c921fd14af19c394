#include "app/issue.h"

#include "core/format.h"
#include "core/text.h"
#include "logging/logging.h"

namespace TolvInstaller {

void OptionsIssuesConsumer::Consume(const EnterpriseInstaller::Issue& issue) {
    const std::string line =
        Common::Format("The command-line options issue: {0}", {Core::ConvertToUtf8(issue.text)});
    if (!line.empty()) {
        Logging::WriteText(nullptr, Logging::INFORMATION, line.data(), line.size());
    }
    issues_.push_back(issue);
}

void OptionsIssuesConsumer::Clear() {
    issues_.clear();
}

bool OptionsIssuesConsumer::HasIssues() const {
    return !issues_.empty();
}

std::vector<EnterpriseInstaller::Issue> OptionsIssuesConsumer::GetIssues() const {
    return issues_;
}

}  // namespace TolvInstaller
