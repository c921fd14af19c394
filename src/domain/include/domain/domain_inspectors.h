// The inspectors of the installer domain: administrator rights, the setup
// program's bitness, the Windows Installer and Windows versions, downgrades
// and incompatible installed products, and the update Windows Server 2003
// needs.
#pragma once

#include <memory>
#include <string>

#include "app/services/inspection.h"
#include "app/services/specification.h"
#include "core/text.h"
#include "domain/msi_package.h"
#include "domain/system_machine.h"

namespace EnterpriseInstaller {

// Issue codes.
constexpr std::uint32_t kIssueRestrictedProducts = 0x0310001B;
constexpr std::uint32_t kIssueNotAdministrator = 0x0310001C;
constexpr std::uint32_t kIssueBitness = 0x0310001D;
constexpr std::uint32_t kIssueKb940349 = 0x0310001E;
constexpr std::uint32_t kIssueDowngrade = 0x0310001F;
constexpr std::uint32_t kIssueMsiVersion = 0x03100020;
constexpr std::uint32_t kIssueWindowsVersion = 0x03100021;
constexpr std::uint32_t kIssueWindowsVista = 0x03100022;

// The code of "Failed to get the Windows Installer version.".
constexpr std::uint32_t kErrorMsiVersion = 0x006275B0;

class AdminPermissionsInspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "AdminPermissionsInspector"; }
};

class CheckBitnessInspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "CheckBitnessInspector"; }
};

// The version of the system folder's msi.dll must be 3.1.0.0 or later.
class MsiVersionInspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "MsiVersionInspector"; }
    // The version text of msi.dll; throws "Failed to get the Windows
    // Installer version." with the Windows error as its cause.
    static std::u16string Examine();
};

// Windows XP SP3 or later, and no Windows Vista workstation.
class SystemVersionInspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "SystemVersionInspector"; }
};

class DetectDowngradeInspector : public Inspector {
public:
    DetectDowngradeInspector(std::shared_ptr<Msi::PackageRepository> repository,
                             std::shared_ptr<System::Machine> machine);
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "DetectDowngradeInspector"; }

private:
    std::shared_ptr<Msi::PackageRepository> repository_;
    std::shared_ptr<System::Machine> machine_;
};

class RestrictedProductsInspector : public Inspector {
public:
    RestrictedProductsInspector(std::u16string productName,
                                std::shared_ptr<Msi::PackageRepository> repository,
                                std::shared_ptr<System::Machine> machine);
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "RestrictedProductsInspector"; }

private:
    std::u16string productName_;
    std::shared_ptr<Msi::PackageRepository> repository_;
    std::shared_ptr<System::Machine> machine_;
};

class CheckKb940349Inspector : public Inspector {
public:
    explicit CheckKb940349Inspector(std::shared_ptr<Specification> specification);
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "CheckKb940349Inspector"; }

private:
    std::shared_ptr<Specification> specification_;
};

}  // namespace EnterpriseInstaller
