// The two installation-options checks that close the check phase, and the
// product-version inspector they run besides the pre-installation and the
// domain inspectors.
#pragma once

#include <memory>
#include <string>

#include "app/issue.h"
#include "app/services/inspection.h"
#include "app/services/specification.h"
#include "domain/component_expert.h"
#include "domain/domain_inspectors.h"
#include "domain/msi_package.h"
#include "flow/operation.h"
#include "operations/inspector_services.h"

namespace EnterpriseInstaller::System {
class Machine;
}

namespace EnterpriseInstaller {

constexpr std::uint32_t kIssueProductInfo = 0x0310000B;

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
