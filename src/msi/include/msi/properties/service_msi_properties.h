// The service-account and server properties: how a package's services run
// and where its servers find their databases and ports.
#pragma once

#include <memory>

#include "msi/properties/generator_bases.h"

namespace EnterpriseInstaller {

// "WIN_SERVICE": each service unit of the package names its own properties.
class WinServiceMsiPropertiesGenerator : public ComponentMsiPropertiesGenerator {
public:
    using ComponentMsiPropertiesGenerator::ComponentMsiPropertiesGenerator;
    MsiProperties Generate(const std::u16string& packageName) override;
};

// "KIV": the management server's SQL Server database and messaging port.
class KivMsiPropertiesGenerator : public ComponentMsiPropertiesGenerator {
public:
    using ComponentMsiPropertiesGenerator::ComponentMsiPropertiesGenerator;
    MsiProperties Generate(const std::u16string& packageName) override;
};

// "POSTGRESQL": the management server's PostgreSQL database.
class PostgresqlMsiPropertiesGenerator : public ComponentMsiPropertiesGenerator {
public:
    using ComponentMsiPropertiesGenerator::ComponentMsiPropertiesGenerator;
    MsiProperties Generate(const std::u16string& packageName) override;
};

// "WEB_SERVER": a web server's port.
class WebServerMsiPropertiesGenerator : public ComponentMsiPropertiesGenerator {
public:
    using ComponentMsiPropertiesGenerator::ComponentMsiPropertiesGenerator;
    MsiProperties Generate(const std::u16string& packageName) override;
};

// "ATP_SCAN_SERVICE": the scan service's database.
class ScanServiceMsiPropertiesGenerator : public ComponentMsiPropertiesGenerator {
public:
    using ComponentMsiPropertiesGenerator::ComponentMsiPropertiesGenerator;
    MsiProperties Generate(const std::u16string& packageName) override;
};

// "SCAN_AGENT": the scan agent's account; the same for every package.
class ScanAgentMsiPropertiesGenerator : public SpecificationMsiPropertiesGenerator {
public:
    using SpecificationMsiPropertiesGenerator::SpecificationMsiPropertiesGenerator;
    MsiProperties Generate(const std::u16string& packageName) override;
};

}  // namespace EnterpriseInstaller
