// The registration properties of the agent package, from the unit
// "registration": the address, the credentials, the tenant and the TLS
// trust mode; registration by a script; the data-centre address.
#pragma once

#include <memory>

#include "app/services/specification.h"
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

// "REGISTRATION". Every credential it passes is hidden, the registration
// token included.
class RegistrationMsiPropertiesGenerator : public SpecificationMsiPropertiesGenerator {
public:
    using SpecificationMsiPropertiesGenerator::SpecificationMsiPropertiesGenerator;
    MsiProperties Generate(const std::u16string& packageName) override;
};

// "SCRIPT_REGISTRATION".
class ScriptRegistrationMsiPropertiesGenerator : public SpecificationMsiPropertiesGenerator {
public:
    using SpecificationMsiPropertiesGenerator::SpecificationMsiPropertiesGenerator;
    MsiProperties Generate(const std::u16string& packageName) override;
};

// "DATACENTER_ADDRESS"; the same for every package.
class DataCenterAddressMsiPropertiesGenerator : public SpecificationMsiPropertiesGenerator {
public:
    using SpecificationMsiPropertiesGenerator::SpecificationMsiPropertiesGenerator;
    MsiProperties Generate(const std::u16string& packageName) override;
};

}  // namespace EnterpriseInstaller
