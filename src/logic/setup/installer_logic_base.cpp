// The service bundles of the installer logic and the order they are built.
#include "logic/installer_logic_base.h"

#include <mutex>

#include "core/error.h"
#include "domain/memory_specification.h"
#include "domain/temporary_directory.h"
#include "msi/create_machine.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/installer_logic_base");

namespace TolvInstaller {
namespace {

std::mutex g_lock;
std::shared_ptr<LogicServicesFactory>& Factory() {
    static auto* factory = new std::shared_ptr<LogicServicesFactory>;
    return *factory;
}

// The default target directory, or empty when it cannot be found.
std::u16string DefaultTargetDir(LogicServicesFactory& factory) {
    try {
        return factory.GetDefaultTargetDir();
    } catch (const Common::Error&) {
        return std::u16string();
    }
}

}  // namespace

void SetLogicServicesFactory(std::shared_ptr<LogicServicesFactory> factory) {
    std::lock_guard<std::mutex> guard(g_lock);
    Factory() = std::move(factory);
}

std::shared_ptr<LogicServicesFactory> GetLogicServicesFactory() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!Factory())
        throw EnterpriseInstaller::InternalError(
            WI_LOCATION_AT("GetLogicServicesFactory", __LINE__));
    return Factory();
}

InstallerLogicBase::InstallerLogicBase() : injectedData_(std::make_shared<InjectedData>()) {}

std::shared_ptr<EnterpriseInstaller::TemporaryCertificateStorage>
InstallerLogicBase::ExtractCertificates() {
    if (!certificates_)
        certificates_ = std::make_shared<EnterpriseInstaller::TemporaryCertificateStorage>(false);
    return certificates_;
}

InstallerLogicBase::~InstallerLogicBase() {
    mst_ = InstallerServices();
    installation_ = InstallerServices();
    certificates_.reset();
}

std::shared_ptr<HttpProxyManagement> InstallerLogicBase::GetHttpProxyManagement() {
    if (Active().httpProxyManagement) return Active().httpProxyManagement;
    return LogicBase::GetHttpProxyManagement();
}

void InstallerLogicBase::SetInstallationFiles(
    std::shared_ptr<EnterpriseInstaller::InstallationFiles> files) {
    installation_.installationFiles = files;
    mst_.installationFiles = std::move(files);
}

std::shared_ptr<EnterpriseInstaller::InstallationFiles> InstallerLogicBase::GetInstallationFiles() {
    return Active().installationFiles;
}

void InstallerLogicBase::SetSpecification(
    std::shared_ptr<EnterpriseInstaller::Specification> specification) {
    installation_.specification = specification;
    mst_.specification =
        specification ? EnterpriseInstaller::CloneSpecification(specification) : nullptr;
}

std::shared_ptr<EnterpriseInstaller::Specification> InstallerLogicBase::GetSpecification() {
    return Active().specification;
}

std::shared_ptr<EnterpriseInstaller::System::Machine> InstallerLogicBase::GetMachine() {
    return Active().machine;
}

std::shared_ptr<EnterpriseInstaller::ComponentExpert> InstallerLogicBase::GetComponentExpert() {
    return Active().componentExpert;
}

std::shared_ptr<EnterpriseInstaller::InstallationModeService>
InstallerLogicBase::GetComponentInstallationModeService() {
    return Active().installationModes;
}

void InstallerLogicBase::SetUpExperts(
    InstallerServices& bundle,
    const std::shared_ptr<EnterpriseInstaller::FeatureToProductMapping>& mapping) {
    auto selection = EnterpriseInstaller::CreateSelection(bundle.specification);
    bundle.componentExpert = std::make_shared<EnterpriseInstaller::ComponentExpertImpl>(
        mapping, selection, bundle.packageRepository);
    bundle.installationModes =
        std::make_shared<EnterpriseInstaller::ComponentInstallationModeService>(
            bundle.specification, bundle.componentExpert);
    bundle.productExpert = std::make_shared<EnterpriseInstaller::ProductExpertImpl>(
        mapping, bundle.specification, bundle.packageRepository);
}

void InstallerLogicBase::SetUpCommonServices(InstallerServices& bundle,
                                             LogicServicesFactory& factory) {
    bundle.esxServerSettings = factory.CreateESXServerSettings(
        shared_from_this(), bundle.installationModes, bundle.specification);
    bundle.httpProxyManagement->Attach(bundle.specification);
    bundle.accountManagement = factory.CreateAccountManagement(bundle.specification);
    bundle.persistentCacheManagement =
        factory.CreatePersistentCacheManagement(bundle.specification);
    bundle.fipsManagement = factory.CreateFipsManagement(bundle.specification);
    bundle.fipsManagement->Subscribe(bundle.esxServerSettings);
}

void InstallerLogicBase::SetUpInstallationServices() {
    auto factory = GetLogicServicesFactory();
    InstallerServices& b = installation_;
    b.productSettings = factory->CreateProductSettings(b.specification);
    std::u16string defaultDir = DefaultTargetDir(*factory);
    // A folder the installation data names stays; without one the packages
    // get none (their own default applies) and the run shows the default.
    b.productSettings->SetDefaultTargetDir(defaultDir);
    b.machine = std::make_shared<EnterpriseInstaller::System::CachedMachine>(
        EnterpriseInstaller::System::CreateMachine());
    b.machineType = std::make_shared<LocalMachineType>();
    auto mapping = std::make_shared<EnterpriseInstaller::MultiFeatureToProductMapping>();
    mapping->Add(std::make_shared<EnterpriseInstaller::FeatureToInstalledProductMapping>(
        b.packageRepository, b.machine));
    mapping->Add(std::make_shared<EnterpriseInstaller::FeatureToUpgradableProductMapping>(
        b.packageRepository, b.machine));
    SetUpExperts(b, mapping);
    b.diskUsageManagement =
        factory->CreateDiskUsageManagement(b.installationFiles, b.packageRepository,
                                           b.specification, b.installationModes, b.productSettings);
    b.httpProxyManagement = LogicBase::GetHttpProxyManagement();
    if (!b.httpProxyManagement)
        throw EnterpriseInstaller::InternalError(
            WI_LOCATION_AT("InstallerLogicBase::SetUpInstallationServices", __LINE__));
    SetUpCommonServices(b, *factory);
    OnInstallationServicesSetUp();
}

void InstallerLogicBase::SetUpMstServices() {
    auto factory = GetLogicServicesFactory();
    InstallerServices& b = mst_;
    std::u16string defaultDir = DefaultTargetDir(*factory);
    b.productSettings = factory->CreateProductSettings(b.specification);
    b.productSettings->SetTargetDir(defaultDir);
    b.machine = std::make_shared<EnterpriseInstaller::System::EmptyMachine>();
    b.machineType = std::make_shared<MstMachineType>();
    SetUpExperts(b, std::make_shared<EnterpriseInstaller::EmptyFeatureToProductMapping>());
    b.diskUsageManagement = factory->CreateDiskUsageManagementMst();
    b.httpProxyManagement = std::make_shared<HttpProxyManagement>();
    SetUpCommonServices(b, *factory);
    OnMstServicesSetUp();
}

void InstallerLogicBase::UseInstallationServices() {
    active_.store(&installation_, std::memory_order_release);
}

void InstallerLogicBase::UseMstServices() {
    active_.store(&mst_, std::memory_order_release);
}

void InstallerLogicBase::SetPackageRepository(
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> repository) {
    installation_.packageRepository = repository;
    mst_.packageRepository = std::move(repository);
}

std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository>
InstallerLogicBase::GetPackageRepository() {
    return Active().packageRepository;
}

std::shared_ptr<EnterpriseInstaller::ProductExpert> InstallerLogicBase::GetProductExpert() const {
    return Active().productExpert;
}
std::shared_ptr<ProductSettings> InstallerLogicBase::GetSettings() const {
    return Active().productSettings;
}
std::shared_ptr<ESXServerSettings> InstallerLogicBase::GetEsxServerSettings() const {
    return Active().esxServerSettings;
}
std::shared_ptr<DiskUsageManagement> InstallerLogicBase::GetDiskUsageManagement() const {
    return Active().diskUsageManagement;
}
std::shared_ptr<AccountManagement> InstallerLogicBase::GetAccountManagement() const {
    return Active().accountManagement;
}
std::shared_ptr<PersistentCacheManagement> InstallerLogicBase::GetPersistentCacheManagement()
    const {
    return Active().persistentCacheManagement;
}
std::shared_ptr<MachineType> InstallerLogicBase::GetMachineType() const {
    return Active().machineType;
}
std::shared_ptr<FipsManagement> InstallerLogicBase::GetFipsManagement() const {
    return Active().fipsManagement;
}

}  // namespace TolvInstaller
