// The generators of the Windows Installer feature properties (ADDLOCAL,
// REMOVE, REINSTALL) and of the reboot property.
#pragma once

#include <memory>

#include "app/services/specification.h"
#include "domain/component_expert.h"
#include "domain/msi_properties.h"

namespace EnterpriseInstaller {

// Turns the component expert's decisions on the package's feature units
// into ADDLOCAL, REMOVE and REINSTALL.
class FeaturesMsiPropertiesGenerator : public MsiPropertiesGenerator {
public:
    FeaturesMsiPropertiesGenerator(std::shared_ptr<Specification> specification,
                                   std::shared_ptr<ComponentExpert> expert)
        : specification_(std::move(specification)), expert_(std::move(expert)) {}
    MsiProperties Generate(const std::u16string& packageName) override;

private:
    std::shared_ptr<Specification> specification_;
    std::shared_ptr<ComponentExpert> expert_;
};

// REBOOT = "ReallySuppress" for every package.
class SuppressRebootMsiPropertiesGenerator : public MsiPropertiesGenerator {
public:
    MsiProperties Generate(const std::u16string& packageName) override;
};

}  // namespace EnterpriseInstaller
