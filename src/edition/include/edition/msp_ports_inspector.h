// The cloud edition's last pre-installation inspector: a warning listing the
// service endpoints the registration check found unreachable, when the
// agent-core component is to be present after the run.
#pragma once

#include <memory>
#include <string>

#include "app/services/inspection.h"

namespace EnterpriseInstaller {
class ComponentExpert;
class Specification;
}  // namespace EnterpriseInstaller

namespace TolvInstaller {

class VumoManagement;

// The code of the warning.
constexpr std::uint32_t kMspPortsIssueCode = 0x03100009;

class MspPortsInspector : public EnterpriseInstaller::Inspector {
public:
    MspPortsInspector(std::shared_ptr<VumoManagement> vumoManagement,
                      std::shared_ptr<EnterpriseInstaller::Specification> specification,
                      std::shared_ptr<EnterpriseInstaller::ComponentExpert> componentExpert);

    // Reports at most one warning; it reads only what the registration
    // check recorded earlier and makes no connection of its own.
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "MspPortsInspector"; }

private:
    std::shared_ptr<VumoManagement> vumoManagement_;
    std::shared_ptr<EnterpriseInstaller::Specification> specification_;
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> componentExpert_;
};

}  // namespace TolvInstaller
