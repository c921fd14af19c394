#include "operations/error_trigger.h"

void ErrorTrigger::Consume(const EnterpriseInstaller::Issue& issue) {
    issues_.push_back(issue);
    if (!blocking_ && issue.severity == EnterpriseInstaller::kSeverityError) blocking_ = true;
}

void ErrorTrigger::Forward(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) const {
    for (const auto& issue : issues_) consumer.Consume(issue);
}
