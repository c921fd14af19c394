// The bases of the property generators by the services they are built
// with: the specification, with the component expert, or with the
// installation-mode service. Each keeps shared pointers and reads them anew
// on every Generate.
#pragma once

#include <memory>
#include <utility>

#include "app/services/specification.h"
#include "domain/component_expert.h"
#include "domain/msi_properties.h"

namespace EnterpriseInstaller {

// Base of the generators that read only the specification.
class SpecificationMsiPropertiesGenerator : public MsiPropertiesGenerator {
public:
    explicit SpecificationMsiPropertiesGenerator(std::shared_ptr<Specification> specification)
        : specification_(std::move(specification)) {}

protected:
    std::shared_ptr<Specification> specification_;
};

// Base of the generators that read the specification and gate on the
// component expert's answers for the unit they find.
class ComponentMsiPropertiesGenerator : public MsiPropertiesGenerator {
public:
    ComponentMsiPropertiesGenerator(std::shared_ptr<Specification> specification,
                                    std::shared_ptr<ComponentExpert> expert)
        : specification_(std::move(specification)), expert_(std::move(expert)) {}

protected:
    std::shared_ptr<Specification> specification_;
    std::shared_ptr<ComponentExpert> expert_;
};

// Base of the generators that gate on the package's installation mode.
class PackageModeMsiPropertiesGenerator : public MsiPropertiesGenerator {
public:
    PackageModeMsiPropertiesGenerator(std::shared_ptr<Specification> specification,
                                      std::shared_ptr<InstallationModeService> modes)
        : specification_(std::move(specification)), modes_(std::move(modes)) {}

protected:
    std::shared_ptr<Specification> specification_;
    std::shared_ptr<InstallationModeService> modes_;
};

}  // namespace EnterpriseInstaller
