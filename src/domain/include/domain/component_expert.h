// What the run will do with each component and each MSI package: the
// interfaces of the experts that decide it, and the unit filters made over
// their answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/services/specification.h"

namespace EnterpriseInstaller {

// Per component unit; the non-zero answers are distinct bits, so filters
// test them with masks. Installation state: 0 no "msi.feature", 1 not
// installed, 2 installed locally. Upgrade state: 0 no "msi.feature",
// 1 nothing changes, 2 install, 4 upgrade, 8 remove. Installation mode:
// 0 no "msi.feature", 1 absent after the run, 2 present after the run.
class ComponentExpert {
public:
    ComponentExpert() = default;
    ComponentExpert(const ComponentExpert&) = delete;
    ComponentExpert& operator=(const ComponentExpert&) = delete;
    virtual ~ComponentExpert() = default;
    virtual std::uint32_t GetInstallationState(const std::shared_ptr<SpecificationUnit>& unit) = 0;
    virtual std::uint32_t GetUpgradeState(const std::shared_ptr<SpecificationUnit>& unit) = 0;
    virtual std::uint32_t GetInstallationMode(const std::shared_ptr<SpecificationUnit>& unit) = 0;
};

// Per package: 0 nothing to do, 1 install, 2 repair, 3 modify, 4 update,
// 5 uninstall.
class InstallationModeService {
public:
    InstallationModeService() = default;
    InstallationModeService(const InstallationModeService&) = delete;
    InstallationModeService& operator=(const InstallationModeService&) = delete;
    virtual ~InstallationModeService() = default;
    virtual std::int32_t GetInstallationMode(const std::u16string& packageName) = 0;
};

// The units that pass `filter` and whose upgrade state has bit 2 set.
std::shared_ptr<UnitFilter> MakeUpgradeStateFilter(std::shared_ptr<ComponentExpert> expert,
                                                   std::shared_ptr<UnitFilter> filter);
// The units that pass `filter` and whose installation mode has bit 2 set.
std::shared_ptr<UnitFilter> MakeInstallationModeFilter(std::shared_ptr<ComponentExpert> expert,
                                                       std::shared_ptr<UnitFilter> filter);

}  // namespace EnterpriseInstaller
