#include "app/log_sinks.h"

#include "core/error.h"
#include "core/format.h"
#include "core/text.h"
#include "logging/logging.h"

namespace TolvInstaller {

namespace {

void Write(const std::string& text) {
    if (!text.empty()) {
        Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
    }
}

}  // namespace

void LogIssuesConsumer::Consume(const EnterpriseInstaller::Issue& issue) {
    Write(Common::Format("The issue: ({0}, {1}) {2}",
                         {std::to_string(issue.severity), std::to_string(issue.code),
                          Core::ConvertToUtf8(issue.text)}));
    issues_.push_back(issue);
}

std::vector<EnterpriseInstaller::Issue> LogIssuesConsumer::GetIssues(std::int32_t mask) const {
    std::vector<EnterpriseInstaller::Issue> out;
    for (const auto& i : issues_) {
        if (i.severity & mask) {
            out.push_back(i);
        }
    }
    return out;
}

std::u16string LogIssuesConsumer::FormatIssues(std::int32_t mask) const {
    std::u16string text;
    for (const auto& i : GetIssues(mask)) {
        text += Common::FormatMessage(u"- {0}\n", i.text);
    }
    return text;
}

void LogInspectionHandler::OnInspectionStarted(const std::string& name) {
    Write(Common::Format("inspector: '{0}'.", {name}));
}

void LogInspectionHandler::OnInspectionFinished(const std::string&) {}

void LogInspectionHandler::OnInspectionFailed(const std::string&, const Common::Error& error) {
    Write(error.ToUtf8String());
}

void BootstrapperTracer::Trace(const std::u16string& text) {
    Write(Core::ConvertToUtf8(text));
}

}  // namespace TolvInstaller
