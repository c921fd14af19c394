// The inspection operation and the consumer that notices blocking issues.
#include "domain/inspection_operation.h"

#include "core/error.h"

namespace EnterpriseInstaller {

namespace {

// Notes a blocking issue (severity 4) and passes every issue on.
class ErrorTriggerProxyConsumer : public InstSupp::Consumer<Issue> {
public:
    explicit ErrorTriggerProxyConsumer(InstSupp::Consumer<Issue>& consumer) : consumer_(consumer) {}
    void Consume(const Issue& issue) override {
        if (issue.severity == kSeverityError) triggered_ = true;
        consumer_.Consume(issue);
    }
    bool IsTriggered() const { return triggered_; }

private:
    InstSupp::Consumer<Issue>& consumer_;
    bool triggered_ = false;
};

// Shared by every inspection operation of the process, made on first use.
const std::shared_ptr<InstSupp::Condition>& AlwaysTrue() {
    static const std::shared_ptr<InstSupp::Condition> condition =
        std::make_shared<InstSupp::StaticCondition>(true);
    return condition;
}

}  // namespace

InspectionOperation::InspectionOperation(bool stopOnBlockingIssue, InspectionHandler* handler)
    : stopOnBlockingIssue_(stopOnBlockingIssue), handler_(handler) {}

void InspectionOperation::Add(std::shared_ptr<Inspector> inspector) {
    entries_.emplace_back(AlwaysTrue(), std::move(inspector));
}

void InspectionOperation::Add(std::shared_ptr<InstSupp::Condition> condition,
                              std::shared_ptr<Inspector> inspector) {
    entries_.emplace_back(std::move(condition), std::move(inspector));
}

void InspectionOperation::Run(InstSupp::Consumer<Issue>& consumer) {
    ErrorTriggerProxyConsumer proxy(consumer);
    for (const auto& [condition, inspector] : entries_) {
        const std::string name = inspector->GetName();
        if (!condition->IsTrue()) continue;
        try {
            if (handler_) handler_->OnInspectionStarted(name);
            inspector->Inspect(proxy);
            if (handler_) handler_->OnInspectionFinished(name);
        } catch (const Common::Error& error) {
            if (handler_) handler_->OnInspectionFailed(name, error);
        }
        if (stopOnBlockingIssue_ && proxy.IsTriggered()) return;
    }
}

}  // namespace EnterpriseInstaller
