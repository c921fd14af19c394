// The operations layer's settings services for the installer logic's
// bundles.
#include "operations/logic_services_factory.h"

#include "domain/experts.h"
#include "flow/operation.h"
#include "operations/plan_disk_usage.h"
#include "operations/product_settings.h"
#include "operations/settings_services.h"

namespace TolvInstaller {

namespace {

class LogicServicesFactoryImpl : public LogicServicesFactory {
public:
    std::shared_ptr<ProductSettings> CreateProductSettings(
        const SpecificationPtr& specification) override {
        if (!specification)
            throw InternalError("LogicServicesFactory::CreateProductSettings", __LINE__);
        return std::make_shared<ProductSettingsImpl>(*specification);
    }

    std::u16string GetDefaultTargetDir() override { return TolvInstaller::GetDefaultTargetDir(); }

    std::shared_ptr<ESXServerSettings> CreateESXServerSettings(
        const std::shared_ptr<InstallerLogicBase>& logic,
        const std::shared_ptr<EnterpriseInstaller::InstallationModeService>& modes,
        const SpecificationPtr& specification) override {
        // The bundle's own component expert, the one its installation
        // modes answer from: while the MST bundle is built, the logic's
        // getters still answer from the active bundle.
        std::shared_ptr<EnterpriseInstaller::ComponentExpert> expert;
        if (const auto component =
                std::dynamic_pointer_cast<EnterpriseInstaller::ComponentInstallationModeService>(
                    modes))
            expert = component->GetComponentExpert();
        return std::make_shared<ESXServerSettingsImpl>(specification, std::move(expert), logic);
    }

    std::shared_ptr<DiskUsageManagement> CreateDiskUsageManagement(
        const std::shared_ptr<EnterpriseInstaller::InstallationFiles>& files,
        const std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository>& repository,
        const SpecificationPtr& specification,
        const std::shared_ptr<EnterpriseInstaller::InstallationModeService>& modes,
        const std::shared_ptr<ProductSettings>& settings) override {
        return std::make_shared<DiskUsageManagementImpl>(files, repository, specification, modes,
                                                         settings);
    }

    std::shared_ptr<DiskUsageManagement> CreateDiskUsageManagementMst() override {
        return std::make_shared<DiskUsageManagementMst>();
    }

    std::shared_ptr<AccountManagement> CreateAccountManagement(
        const SpecificationPtr& specification) override {
        return std::make_shared<AccountManagementImpl>(specification);
    }

    std::shared_ptr<PersistentCacheManagement> CreatePersistentCacheManagement(
        const SpecificationPtr& specification) override {
        return std::make_shared<PersistentCacheManagementImpl>(specification);
    }

    std::shared_ptr<FipsManagement> CreateFipsManagement(
        const SpecificationPtr& specification) override {
        return std::make_shared<FipsManagementImpl>(specification);
    }
};

}  // namespace

std::shared_ptr<LogicServicesFactory> CreateLogicServicesFactory() {
    return std::make_shared<LogicServicesFactoryImpl>();
}

}  // namespace TolvInstaller
