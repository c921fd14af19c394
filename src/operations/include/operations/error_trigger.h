// The issue consumer that an inspector gives the inspectors it runs: it
// keeps every issue and notes the first blocking one.
#pragma once

#include <vector>

#include "app/issue.h"

class ErrorTrigger : public InstSupp::Consumer<EnterpriseInstaller::Issue> {
public:
    void Consume(const EnterpriseInstaller::Issue& issue) override;
    // Passes every kept issue, in arrival order, to the consumer.
    void Forward(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) const;
    // Set by the first issue of severity 4, never cleared.
    bool IsBlocking() const { return blocking_; }
    const std::vector<EnterpriseInstaller::Issue>& GetIssues() const { return issues_; }

private:
    bool blocking_ = false;
    std::vector<EnterpriseInstaller::Issue> issues_;
};
