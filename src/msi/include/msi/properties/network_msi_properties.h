// The network properties: the HTTP proxy of the agent, the ESXi or vCenter
// host of the agent for VMware, and the installer offered for remote
// installation.
#pragma once

#include "msi/properties/generator_bases.h"

namespace EnterpriseInstaller {

// "HTTP_PROXY": the selected unit "httpProxy" of the package.
class HttpProxyMsiPropertiesGenerator : public SpecificationMsiPropertiesGenerator {
public:
    using SpecificationMsiPropertiesGenerator::SpecificationMsiPropertiesGenerator;
    MsiProperties Generate(const std::u16string& packageName) override;
};

// "ESX": the package's unit that carries the ESX server settings.
class EsxMsiPropertiesGenerator : public ComponentMsiPropertiesGenerator {
public:
    using ComponentMsiPropertiesGenerator::ComponentMsiPropertiesGenerator;
    MsiProperties Generate(const std::u16string& packageName) override;
};

// "REMOTE_INSTALLATION": the same for every package.
class RemoteInstallationMsiPropertiesGenerator : public SpecificationMsiPropertiesGenerator {
public:
    using SpecificationMsiPropertiesGenerator::SpecificationMsiPropertiesGenerator;
    MsiProperties Generate(const std::u16string& packageName) override;
};

}  // namespace EnterpriseInstaller
