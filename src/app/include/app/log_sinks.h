// Sinks that write what other parts report into the installer's log (the
// default channel, level 2): issues of inspectors, the progress of an
// inspection, and trace texts of libraries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/issue.h"
#include "app/services/inspection.h"
#include "platform/tracer.h"

namespace TolvInstaller {

// Logs "The issue: (severity, code) text" and keeps every issue.
class LogIssuesConsumer : public IssueConsumer {
public:
    void Consume(const EnterpriseInstaller::Issue& issue) override;
    // The issues whose severity shares a bit with the mask, in arrival order.
    std::vector<EnterpriseInstaller::Issue> GetIssues(std::int32_t mask) const;
    // "- text\n" for each of those issues.
    std::u16string FormatIssues(std::int32_t mask) const;

private:
    std::vector<EnterpriseInstaller::Issue> issues_;
};

class LogInspectionHandler : public EnterpriseInstaller::InspectionHandler {
public:
    void OnInspectionStarted(const std::string& name) override;
    void OnInspectionFinished(const std::string& name) override;
    void OnInspectionFailed(const std::string& name, const Common::Error& error) override;
};

class BootstrapperTracer : public InstSupp::TracerBase {
public:
    void Trace(const std::u16string& text) override;
};

}  // namespace TolvInstaller
