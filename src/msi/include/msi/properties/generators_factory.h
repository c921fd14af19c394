// The factory of the MSI property generators, by the upper-case names that
// the installation data lists, and what it reads from the installer logic.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/services/specification.h"
#include "domain/component_expert.h"
#include "domain/msi_properties.h"

namespace TolvInstaller {
class Preset;
}

namespace EnterpriseInstaller {

class MsiPropertiesGeneratorsFactory {
public:
    MsiPropertiesGeneratorsFactory() = default;
    MsiPropertiesGeneratorsFactory(const MsiPropertiesGeneratorsFactory&) = delete;
    MsiPropertiesGeneratorsFactory& operator=(const MsiPropertiesGeneratorsFactory&) = delete;
    virtual ~MsiPropertiesGeneratorsFactory() = default;
    // A new generator, or empty when no generator has that name.
    virtual std::shared_ptr<MsiPropertiesGenerator> Create(const std::string& name) = 0;
};

// The services of the installer logic that the generators are built with.
// The logic answers from its active service bundle (installation or MST),
// so the factory asks at each Create, never before.
class MsiPropertiesLogic {
public:
    MsiPropertiesLogic() = default;
    MsiPropertiesLogic(const MsiPropertiesLogic&) = delete;
    MsiPropertiesLogic& operator=(const MsiPropertiesLogic&) = delete;
    virtual ~MsiPropertiesLogic() = default;
    virtual std::shared_ptr<Specification> GetSpecification() = 0;
    virtual std::shared_ptr<ComponentExpert> GetComponentExpert() = 0;
    virtual std::shared_ptr<InstallationModeService> GetComponentInstallationModeService() = 0;
    virtual std::shared_ptr<TolvInstaller::Preset> GetPreset() = 0;
};

// What the properties are for: an installation, or an MSI transform.
constexpr std::int32_t kMsiPropertiesForInstallation = 0;
constexpr std::int32_t kMsiPropertiesForMst = 1;

// The twenty-seven generators of the installer, by exact (case-sensitive)
// name.
class CommonMsiPropertiesGeneratorsFactory : public MsiPropertiesGeneratorsFactory {
public:
    CommonMsiPropertiesGeneratorsFactory(std::int32_t purpose,
                                         std::shared_ptr<MsiPropertiesLogic> logic);
    std::shared_ptr<MsiPropertiesGenerator> Create(const std::string& name) override;

private:
    std::map<std::string, std::function<std::shared_ptr<MsiPropertiesGenerator>()>> creators_;
};

}  // namespace EnterpriseInstaller
