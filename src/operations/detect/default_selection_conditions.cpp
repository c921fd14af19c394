/*
 * Holds the conditions that decide default selection, and the factory that finds them by a
 * case-sensitive name. The factory's constructor fills a map of creators, and Create runs the
 * matching one, so each call yields a new condition object.
 */
#include "operations/default_selection_conditions.h"

#include "operations/exchange_inspectors.h"
#include "platform/win_utils.h"

namespace EnterpriseInstaller {

bool AgentForExchangeDefaultSelectionCondition::Evaluate() {
    return IsExchangeReady();
}

bool TrayMonitorDefaultSelectionCondition::Evaluate() {
    return !InstSupp::WindowsDiscovering::ProductType().IsTerminalServer();
}

DefaultSelectionConditionsFactory::DefaultSelectionConditionsFactory() {
    creators_["AGENT_FOR_EXCHANGE"] = [] {
        return std::make_shared<AgentForExchangeDefaultSelectionCondition>();
    };
    creators_["TRAY_MONITOR"] = [] {
        return std::make_shared<TrayMonitorDefaultSelectionCondition>();
    };
}

// An unknown name yields null, which the caller must test before calling Evaluate.
std::shared_ptr<Condition> DefaultSelectionConditionsFactory::Create(const std::string& name) {
    auto it = creators_.find(name);
    return it == creators_.end() ? nullptr : it->second();
}

}  // namespace EnterpriseInstaller
