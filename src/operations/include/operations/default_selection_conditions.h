// The conditions that decide whether a default component is selected by
// default on this machine, made by name.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace EnterpriseInstaller {

// Holds no state: each evaluation asks the machine afresh.
class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    virtual ~Condition() = default;
    virtual bool Evaluate() = 0;
};

class ConditionsFactory {
public:
    ConditionsFactory() = default;
    ConditionsFactory(const ConditionsFactory&) = delete;
    ConditionsFactory& operator=(const ConditionsFactory&) = delete;
    virtual ~ConditionsFactory() = default;
    // A new condition, or empty for a name the factory does not have (exact,
    // case-sensitive).
    virtual std::shared_ptr<Condition> Create(const std::string& name) = 0;
};

// A local Exchange server ready for the agent; nothing is shown or logged.
class AgentForExchangeDefaultSelectionCondition : public Condition {
public:
    bool Evaluate() override;
};

// Not a multi-user terminal server; throws Common::Error when the version
// cannot be read.
class TrayMonitorDefaultSelectionCondition : public Condition {
public:
    bool Evaluate() override;
};

// "AGENT_FOR_EXCHANGE" and "TRAY_MONITOR".
class DefaultSelectionConditionsFactory : public ConditionsFactory {
public:
    DefaultSelectionConditionsFactory();
    std::shared_ptr<Condition> Create(const std::string& name) override;

private:
    std::map<std::string, std::function<std::shared_ptr<Condition>()>> creators_;
};

}  // namespace EnterpriseInstaller
