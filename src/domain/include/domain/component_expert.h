// What the run will do with each component and each MSI package: the
// interfaces of the experts that decide it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/services/specification.h"

namespace EnterpriseInstaller {

// Per component unit. Installation state: 0 no "msi.feature", 1 not
// installed, 2 installed locally. Upgrade state: 0 no "msi.feature",
// 1 nothing changes, 2 install, 4 upgrade, 8 remove. Installation mode:
// 0 no "msi.feature", 1 absent after the run, 2 present after the run.
class ComponentExpert {
public:
    ComponentExpert() = default;
    ComponentExpert(const ComponentExpert&) = delete;
    ComponentExpert& operator=(const ComponentExpert&) = delete;
    virtual ~ComponentExpert() = default;
    virtual std::int32_t GetInstallationState(const std::shared_ptr<SpecificationUnit>& unit) = 0;
    virtual std::int32_t GetUpgradeState(const std::shared_ptr<SpecificationUnit>& unit) = 0;
    virtual std::int32_t GetInstallationMode(const std::shared_ptr<SpecificationUnit>& unit) = 0;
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

}  // namespace EnterpriseInstaller
