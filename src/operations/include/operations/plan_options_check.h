// The two installation-options checks that close the check phase, and the
// inspectors of installed products, versions and updates they run besides
// the pre-installation inspectors.
#pragma once

#include <memory>
#include <string>

#include "app/issue.h"
#include "app/services/inspection.h"
#include "app/services/specification.h"
#include "domain/component_expert.h"
#include "domain/msi_package.h"
#include "flow/operation.h"
#include "operations/inspector_services.h"

namespace EnterpriseInstaller::System {
class Machine;
}

namespace EnterpriseInstaller {

constexpr std::uint32_t kIssueProductInfo = 0x0310000B;
constexpr std::uint32_t kIssueRestrictedProducts = 0x0310001B;
constexpr std::uint32_t kIssueKb940349 = 0x0310001E;
constexpr std::uint32_t kIssueDowngrade = 0x0310001F;

// An installed product related to a package is newer than the package.
class DetectDowngradeInspector : public Inspector {
public:
    DetectDowngradeInspector(std::shared_ptr<Msi::PackageRepository> repository,
                             std::shared_ptr<System::Machine> machine)
        : repository_(std::move(repository)), machine_(std::move(machine)) {}
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "DetectDowngradeInspector"; }

private:
    std::shared_ptr<Msi::PackageRepository> repository_;
    std::shared_ptr<System::Machine> machine_;
};

// An installed product lies in the restricted range of a package; the
// debug value "IgnoreRestrictedProducts" = "1" turns the check off.
class RestrictedProductsInspector : public Inspector {
public:
    RestrictedProductsInspector(std::u16string title,
                                std::shared_ptr<Msi::PackageRepository> repository,
                                std::shared_ptr<System::Machine> machine)
        : title_(std::move(title)),
          repository_(std::move(repository)),
          machine_(std::move(machine)) {}
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "RestrictedProductsInspector"; }
    const std::u16string& GetTitle() const { return title_; }

private:
    std::u16string title_;
    std::shared_ptr<Msi::PackageRepository> repository_;
    std::shared_ptr<System::Machine> machine_;
};

// Windows Server 2003 with "agentCore" selected needs the update KB940349.
class CheckKb940349Inspector : public Inspector {
public:
    explicit CheckKb940349Inspector(std::shared_ptr<Specification> specification)
        : specification_(std::move(specification)) {}
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "CheckKb940349Inspector"; }

private:
    std::shared_ptr<Specification> specification_;
};

// The package repository and the installation modes as the inspectors
// ask for them.
class RepositoryPackageListing : public PackageListing {
public:
    explicit RepositoryPackageListing(std::shared_ptr<Msi::PackageRepository> repository)
        : repository_(std::move(repository)) {}
    std::vector<PackageFacts> GetPackages() const override;

private:
    std::shared_ptr<Msi::PackageRepository> repository_;
};

class ServiceInstallationModes : public InstallationModes {
public:
    explicit ServiceInstallationModes(std::shared_ptr<InstallationModeService> modes)
        : modes_(std::move(modes)) {}
    int GetMode(const std::u16string& packageName) const override {
        return modes_->GetInstallationMode(packageName);
    }

private:
    std::shared_ptr<InstallationModeService> modes_;
};

}  // namespace EnterpriseInstaller

namespace TolvInstaller {

class InstallerLogicBase;

constexpr std::uint32_t kVersionFileInvalid = 0x0062759C;

// The installed product's version in the registry differs from the one
// its version file gives; every failure is logged and reports nothing.
class ProductInfoInspector : public EnterpriseInstaller::Inspector {
public:
    explicit ProductInfoInspector(std::shared_ptr<InstallerLogicBase> logic)
        : logic_(std::move(logic)) {}
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "ProductInfoInspector"; }
    // From "Quessel_version.txt" of the maker's program-data folder: four
    // "name=value" lines, the first, second and fourth values joined by
    // dots; throws Common::Error 0x0062759C.
    static Common::Version GetVersionFromDisk();

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// The title the restricted-products issue names: the product name of the
// branding, which the run keeps in "settings.productName" of the unit
// "product", and the preset's setup title, trimmed.
std::u16string GetSetupTitle(InstallerLogicBase& logic);

class CheckInstallationOptionsOperation : public EnterpriseInstaller::Operation {
public:
    CheckInstallationOptionsOperation(std::shared_ptr<InstallerLogicBase> logic,
                                      std::shared_ptr<IssueConsumer> consumer)
        : logic_(std::move(logic)), consumer_(std::move(consumer)) {}
    std::string GetName() const override { return "CheckInstallationOptionsOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::shared_ptr<IssueConsumer> consumer_;
};

class CheckInstallationOptionsAgainOperation : public EnterpriseInstaller::Operation {
public:
    CheckInstallationOptionsAgainOperation(std::shared_ptr<InstallerLogicBase> logic,
                                           std::shared_ptr<IssueConsumer> consumer)
        : logic_(std::move(logic)), consumer_(std::move(consumer)) {}
    std::string GetName() const override { return "CheckInstallationOptionsAgainOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::shared_ptr<IssueConsumer> consumer_;
};

}  // namespace TolvInstaller
