// The registration properties of the agent package, from the unit
// "registration": the address, the credentials, the tenant and the TLS
// trust mode; registration by a script; the data-centre address.
#pragma once

#include <memory>

#include "msi/properties/generator_bases.h"

namespace EnterpriseInstaller {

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
