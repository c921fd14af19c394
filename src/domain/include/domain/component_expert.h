// The per-component installation facts the registration and the property
// generators ask about, and the unit filters made over them.
#pragma once

#include <cstdint>
#include <memory>

#include "app/services/specification.h"

namespace EnterpriseInstaller {

class ComponentExpert {
public:
    ComponentExpert() = default;
    ComponentExpert(const ComponentExpert&) = delete;
    ComponentExpert& operator=(const ComponentExpert&) = delete;
    virtual ~ComponentExpert() = default;

    // 0 the unit has no MSI feature, 1 not installed, 2 installed.
    virtual std::uint32_t GetInstallationState(const std::shared_ptr<SpecificationUnit>& unit) = 0;
    // 0 without MSI feature; 2 when the unit's feature is not installed and
    // an older product it upgrades is present; otherwise 1, 4 or 8.
    virtual std::uint32_t GetUpgradeState(const std::shared_ptr<SpecificationUnit>& unit) = 0;
    // 0 when the installation state is 0; 2 when the upgrade state is 2 or
    // 4 or the unit is installed with upgrade state 1; otherwise 1.
    virtual std::uint32_t GetInstallationMode(const std::shared_ptr<SpecificationUnit>& unit) = 0;
};

// The units that pass `filter` and whose upgrade state has bit 2 set.
std::shared_ptr<UnitFilter> MakeUpgradeStateFilter(std::shared_ptr<ComponentExpert> expert,
                                                   std::shared_ptr<UnitFilter> filter);
// The units that pass `filter` and whose installation mode has bit 2 set.
std::shared_ptr<UnitFilter> MakeInstallationModeFilter(std::shared_ptr<ComponentExpert> expert,
                                                       std::shared_ptr<UnitFilter> filter);

}  // namespace EnterpriseInstaller
