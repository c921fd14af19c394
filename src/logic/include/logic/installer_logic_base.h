// The installer logic that both front-ends share and every operation
// holds: two bundles of the run's services, one for installing and one for
// making an MSI transform, and the getters that answer from the active one.
#pragma once

#include <atomic>
#include <memory>

#include "app/http_proxy_management.h"
#include "app/logic_base.h"
#include "domain/experts.h"
#include "domain/installation_files.h"
#include "domain/system_machine.h"
#include "logic/injected_data.h"
#include "logic/logic_services.h"
#include "logic/machine_type.h"
#include "msi/properties/generators_factory.h"

namespace EnterpriseInstaller {
class TemporaryCertificateStorage;
class InspectionOperation;
}  // namespace EnterpriseInstaller

namespace TolvInstaller {

struct InstallerServices {
    std::shared_ptr<EnterpriseInstaller::InstallationFiles> installationFiles;
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> packageRepository;
    std::shared_ptr<EnterpriseInstaller::System::Machine> machine;
    std::shared_ptr<EnterpriseInstaller::Specification> specification;
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> componentExpert;
    std::shared_ptr<EnterpriseInstaller::ComponentInstallationModeService> installationModes;
    std::shared_ptr<EnterpriseInstaller::ProductExpert> productExpert;
    std::shared_ptr<ProductSettings> productSettings;
    std::shared_ptr<ESXServerSettings> esxServerSettings;
    std::shared_ptr<HttpProxyManagement> httpProxyManagement;
    std::shared_ptr<DiskUsageManagement> diskUsageManagement;
    std::shared_ptr<AccountManagement> accountManagement;
    std::shared_ptr<PersistentCacheManagement> persistentCacheManagement;
    std::shared_ptr<MachineType> machineType;
    std::shared_ptr<FipsManagement> fipsManagement;
};

// Lives in a shared pointer. Used by one thread at a time (the user
// interface or the batch worker), so nothing in it is locked.
class InstallerLogicBase : public LogicBase,
                           public EnterpriseInstaller::MsiPropertiesLogic,
                           public std::enable_shared_from_this<InstallerLogicBase> {
public:
    InstallerLogicBase();
    ~InstallerLogicBase() override;

    // The active bundle's when it has one, else LogicBase's.
    std::shared_ptr<HttpProxyManagement> GetHttpProxyManagement() override;
    // The same object in both bundles.
    virtual void SetInstallationFiles(
        std::shared_ptr<EnterpriseInstaller::InstallationFiles> files);
    virtual std::shared_ptr<EnterpriseInstaller::InstallationFiles> GetInstallationFiles();
    // The installation bundle gets it, the MST bundle a deep copy.
    virtual void SetSpecification(
        std::shared_ptr<EnterpriseInstaller::Specification> specification);
    std::shared_ptr<EnterpriseInstaller::Specification> GetSpecification() override;
    virtual std::shared_ptr<EnterpriseInstaller::System::Machine> GetMachine();
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> GetComponentExpert() override;
    std::shared_ptr<EnterpriseInstaller::InstallationModeService>
    GetComponentInstallationModeService() override;
    virtual void SetUpInstallationServices();
    virtual void SetUpMstServices();
    virtual void UseInstallationServices();
    virtual void UseMstServices();
    // The same object in both bundles.
    virtual void SetPackageRepository(
        std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> repository);
    virtual std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> GetPackageRepository();
    std::shared_ptr<Preset> GetPreset() override { return LogicBase::GetPreset(); }

    virtual std::shared_ptr<EnterpriseInstaller::ProductExpert> GetProductExpert() const;
    std::shared_ptr<ProductSettings> GetSettings() const;
    std::shared_ptr<ESXServerSettings> GetEsxServerSettings() const;
    std::shared_ptr<DiskUsageManagement> GetDiskUsageManagement() const;
    std::shared_ptr<AccountManagement> GetAccountManagement() const;
    std::shared_ptr<PersistentCacheManagement> GetPersistentCacheManagement() const;
    std::shared_ptr<MachineType> GetMachineType() const;
    std::shared_ptr<FipsManagement> GetFipsManagement() const;
    std::shared_ptr<EnterpriseInstaller::TemporaryCertificateStorage> GetCertificates() const {
        return certificates_;
    }
    void SetCertificates(std::shared_ptr<EnterpriseInstaller::TemporaryCertificateStorage> c) {
        certificates_ = std::move(c);
    }
    // The run's CA bundle, extracted from the archive on first use and
    // kept for the rest of the run.
    std::shared_ptr<EnterpriseInstaller::TemporaryCertificateStorage> ExtractCertificates();
    bool IsMstMode() const { return active_.load(std::memory_order_acquire) != &installation_; }
    // The fields injected into the program file, read once at construction.
    virtual std::shared_ptr<const InjectedData> GetInjectedData() const { return injectedData_; }

    // The edition's inspectors of the first and of the second
    // installation-options check, added after the check's own; none here.
    virtual void AddInstallationOptionsInspectors(
        const std::shared_ptr<EnterpriseInstaller::InspectionOperation>& /*inspection*/) {}
    virtual void AddInstallationOptionsAgainInspectors(
        const std::shared_ptr<EnterpriseInstaller::InspectionOperation>& /*inspection*/) {}

protected:
    // The edition adds its services to the bundle just built.
    virtual void OnMstServicesSetUp() = 0;
    virtual void OnInstallationServicesSetUp() = 0;
    // Each bundle itself, whichever is active: a bundle is built while the
    // other one may be the active one.
    const InstallerServices& GetInstallationServices() const { return installation_; }
    const InstallerServices& GetMstServices() const { return mst_; }

private:
    // The experts of a bundle over its specification, repository and mapping.
    void SetUpExperts(InstallerServices& bundle,
                      const std::shared_ptr<EnterpriseInstaller::FeatureToProductMapping>& mapping);
    // The services every bundle has alike, after its experts.
    void SetUpCommonServices(InstallerServices& bundle, LogicServicesFactory& factory);

    std::shared_ptr<const InjectedData> injectedData_;
    std::shared_ptr<EnterpriseInstaller::TemporaryCertificateStorage> certificates_;
    InstallerServices installation_;
    InstallerServices mst_;
    // The bundle in use. A worker's MST scope switches it while the user
    // interface thread reads through it; both bundles themselves are built
    // before either switch, so the pointer is all that changes hands.
    std::atomic<InstallerServices*> active_{&installation_};
    const InstallerServices& Active() const { return *active_.load(std::memory_order_acquire); }
};

}  // namespace TolvInstaller
