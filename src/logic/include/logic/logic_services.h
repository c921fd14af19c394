// The services of the operations layer that the installer logic builds
// into its bundles. The operations layer installs their factory at
// start-up (SetLogicServicesFactory).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/services/specification.h"
#include "domain/component_expert.h"
#include "domain/installation_files.h"
#include "domain/msi_package.h"

namespace TolvInstaller {

class InstallerLogicBase;

// The product's settings, held in the specification; the target directory
// among them.
class ProductSettings {
public:
    ProductSettings() = default;
    ProductSettings(const ProductSettings&) = delete;
    ProductSettings& operator=(const ProductSettings&) = delete;
    virtual ~ProductSettings() = default;
    virtual std::u16string GetTargetDir() = 0;
    virtual void SetTargetDir(const std::u16string& directory) = 0;
};

// Told when the FIPS mode changes.
class FipsSubscriber {
public:
    FipsSubscriber() = default;
    FipsSubscriber(const FipsSubscriber&) = delete;
    FipsSubscriber& operator=(const FipsSubscriber&) = delete;
    virtual ~FipsSubscriber() = default;
    virtual void OnFipsModeChanged(bool enabled) = 0;
};

class FipsManagement {
public:
    FipsManagement() = default;
    FipsManagement(const FipsManagement&) = delete;
    FipsManagement& operator=(const FipsManagement&) = delete;
    virtual ~FipsManagement() = default;
    virtual void Subscribe(std::shared_ptr<FipsSubscriber> subscriber) = 0;
};

// The settings of the agent for VMware ESX(i) hosts.
class ESXServerSettings : public FipsSubscriber {};

// One drive of the disk-usage estimate: the letter without colon, the
// bytes the installation writes there, those plus its temporary copies,
// and the bytes available to the installer.
struct DiskUsageRecord {
    std::u16string drive;
    std::uint64_t required = 0;
    std::uint64_t requiredWithTemp = 0;
    std::uint64_t available = 0;
    bool operator==(const DiskUsageRecord&) const = default;
};

// The disk space the run needs and has.
class DiskUsageManagement {
public:
    DiskUsageManagement() = default;
    DiskUsageManagement(const DiskUsageManagement&) = delete;
    DiskUsageManagement& operator=(const DiskUsageManagement&) = delete;
    virtual ~DiskUsageManagement() = default;
    // Estimates anew; throws Common::Error and keeps the last estimate.
    virtual void Update() = 0;
    // Whether every drive of the last estimate has room.
    virtual bool IsEnoughSpace() = 0;
    // The drives of the last estimate in letter order.
    virtual std::vector<DiskUsageRecord> GetDiskUsage() = 0;
};

// The service accounts of the agent.
class AccountManagement {
public:
    AccountManagement() = default;
    AccountManagement(const AccountManagement&) = delete;
    AccountManagement& operator=(const AccountManagement&) = delete;
    virtual ~AccountManagement() = default;
};

// The persistent cache folder of the agent.
class PersistentCacheManagement {
public:
    PersistentCacheManagement() = default;
    PersistentCacheManagement(const PersistentCacheManagement&) = delete;
    PersistentCacheManagement& operator=(const PersistentCacheManagement&) = delete;
    virtual ~PersistentCacheManagement() = default;
};

using SpecificationPtr = std::shared_ptr<EnterpriseInstaller::Specification>;

class LogicServicesFactory {
public:
    LogicServicesFactory() = default;
    LogicServicesFactory(const LogicServicesFactory&) = delete;
    LogicServicesFactory& operator=(const LogicServicesFactory&) = delete;
    virtual ~LogicServicesFactory() = default;

    virtual std::shared_ptr<ProductSettings> CreateProductSettings(
        const SpecificationPtr& specification) = 0;
    // Throws Common::Error when the directory cannot be found.
    virtual std::u16string GetDefaultTargetDir() = 0;
    virtual std::shared_ptr<ESXServerSettings> CreateESXServerSettings(
        const std::shared_ptr<InstallerLogicBase>& logic,
        const std::shared_ptr<EnterpriseInstaller::InstallationModeService>& modes,
        const SpecificationPtr& specification) = 0;
    virtual std::shared_ptr<DiskUsageManagement> CreateDiskUsageManagement(
        const std::shared_ptr<EnterpriseInstaller::InstallationFiles>& files,
        const std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository>& repository,
        const SpecificationPtr& specification,
        const std::shared_ptr<EnterpriseInstaller::InstallationModeService>& modes,
        const std::shared_ptr<ProductSettings>& settings) = 0;
    // The disk usage of an MSI transform: no estimates.
    virtual std::shared_ptr<DiskUsageManagement> CreateDiskUsageManagementMst() = 0;
    virtual std::shared_ptr<AccountManagement> CreateAccountManagement(
        const SpecificationPtr& specification) = 0;
    virtual std::shared_ptr<PersistentCacheManagement> CreatePersistentCacheManagement(
        const SpecificationPtr& specification) = 0;
    virtual std::shared_ptr<FipsManagement> CreateFipsManagement(
        const SpecificationPtr& specification) = 0;
};

void SetLogicServicesFactory(std::shared_ptr<LogicServicesFactory> factory);
// Throws "An internal error." when none is installed.
std::shared_ptr<LogicServicesFactory> GetLogicServicesFactory();

}  // namespace TolvInstaller
