// The inspection operation: runs an ordered list of (condition, inspector)
// entries against one issue consumer and can stop after the first
// inspector that reports a blocking issue.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "app/services/inspection.h"

namespace EnterpriseInstaller {

class InspectionOperation {
public:
    // The handler is not owned and may be null.
    InspectionOperation(bool stopOnBlockingIssue, InspectionHandler* handler);
    InspectionOperation(const InspectionOperation&) = delete;
    InspectionOperation& operator=(const InspectionOperation&) = delete;
    virtual ~InspectionOperation() = default;

    // Runs always: the process's shared always-true condition.
    void Add(std::shared_ptr<Inspector> inspector);
    void Add(std::shared_ptr<InstSupp::Condition> condition, std::shared_ptr<Inspector> inspector);
    void Run(InstSupp::Consumer<Issue>& consumer);

private:
    bool stopOnBlockingIssue_;
    InspectionHandler* handler_;
    std::vector<std::pair<std::shared_ptr<InstSupp::Condition>, std::shared_ptr<Inspector>>>
        entries_;
};

}  // namespace EnterpriseInstaller
