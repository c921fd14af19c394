// The services of the operations layer that the installer logic builds
// into its bundles. The operations layer installs their factory at
// start-up (SetLogicServicesFactory).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/services/specification.h"
#include "core/error.h"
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
    // The folder the product goes to: the one set, or else the default.
    virtual std::u16string GetTargetDir() = 0;
    virtual void SetTargetDir(const std::u16string& directory) = 0;
    // The folder GetTargetDir answers while none is set. It stays out of
    // the specification, so that the packages are given no folder then and
    // their own default applies.
    virtual void SetDefaultTargetDir(const std::u16string& directory) = 0;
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

// The setting "fips" of the unit "intermediateSettings".
class FipsManagement {
public:
    FipsManagement() = default;
    FipsManagement(const FipsManagement&) = delete;
    FipsManagement& operator=(const FipsManagement&) = delete;
    virtual ~FipsManagement() = default;
    virtual void Subscribe(std::shared_ptr<FipsSubscriber> subscriber) = 0;
    // Writes the setting and tells every subscriber, also when the value
    // stays the same.
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() = 0;
};

// The settings of the agent for VMware ESX(i) hosts. A change of the FIPS
// mode runs the non-critical host check again.
class ESXServerSettings : public FipsSubscriber {
public:
    // Runs the host check as a non-critical one; its failure ends up in
    // the stored error, which is cleared first.
    virtual void Validate() = 0;
    // This run installs the agent for VMware anew.
    virtual bool IsAgentSelected() = 0;
    // Host, user and password are all set.
    virtual bool IsComplete() = 0;
    virtual std::u16string GetHost() = 0;
    virtual std::u16string GetUser() = 0;
    virtual std::u16string GetPassword() = 0;
    // The pinned SHA-256 thumbprint of the host's certificate (hidden
    // setting; empty: the machine's trusted authorities decide).
    virtual std::u16string GetThumbprint() { return std::u16string(); }
    virtual void Set(const std::u16string& host, const std::u16string& user,
                     const std::u16string& password) = 0;
    virtual Common::Error GetError() = 0;
    virtual void SetError(const Common::Error& error) = 0;
};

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

// Told after a setting of a SettingsChanger changed.
class SettingsSubscriber {
public:
    SettingsSubscriber() = default;
    SettingsSubscriber(const SettingsSubscriber&) = delete;
    SettingsSubscriber& operator=(const SettingsSubscriber&) = delete;
    virtual ~SettingsSubscriber() = default;
    virtual void OnSettingsChanged() = 0;
};

// Keeps its subscribers for its own life and tells them in the order they
// came.
class SettingsChanger {
public:
    SettingsChanger() = default;
    SettingsChanger(const SettingsChanger&) = delete;
    SettingsChanger& operator=(const SettingsChanger&) = delete;
    virtual ~SettingsChanger() = default;

    void Subscribe(std::shared_ptr<SettingsSubscriber> subscriber) {
        subscribers_.push_back(std::move(subscriber));
    }
    void NotifySubscribers() {
        for (const auto& s : subscribers_) s->OnSettingsChanged();
    }

private:
    std::vector<std::shared_ptr<SettingsSubscriber>> subscribers_;
};

// A login and its password.
using Credentials = std::pair<std::u16string, std::u16string>;

// The logon account of one component's services, kept in the keys
// "settings.serviceUser.*" of the component's unit. A property that the
// unit lacks throws the unit's Common::Error.
class Account : public SettingsChanger {
public:
    virtual bool IsSystemAccount() = 0;
    virtual bool IsNewAccount() = 0;
    virtual Credentials GetCredentials() = 0;
    virtual bool IsPasswordRequired() = 0;
    virtual bool IsAdministratorPreferred() = 0;
    // The three kinds notify; SetPasswordRequired does not.
    virtual void SetSystemAccount() = 0;
    virtual void SetNewAccount() = 0;
    virtual void SetCustomAccount(const Credentials& credentials) = 0;
    virtual void SetPasswordRequired(bool required) = 0;
    // The result of the last non-critical check; empty when none failed.
    virtual Common::Error GetError() = 0;
    virtual void SetError(const Common::Error& error) = 0;
};

// The service accounts of the agent, by component id.
class AccountManagement {
public:
    AccountManagement() = default;
    AccountManagement(const AccountManagement&) = delete;
    AccountManagement& operator=(const AccountManagement&) = delete;
    virtual ~AccountManagement() = default;
    // Throws Common::Error 0x00627560 for an id without an account.
    virtual std::shared_ptr<Account> GetAccountFor(const std::u16string& id) = 0;
};

// The archive persistent cache of the agent: state, folder, maximum size
// and minimum free space (whole gigabytes of 2^30 bytes).
class PersistentCacheManagement {
public:
    PersistentCacheManagement() = default;
    PersistentCacheManagement(const PersistentCacheManagement&) = delete;
    PersistentCacheManagement& operator=(const PersistentCacheManagement&) = delete;
    virtual ~PersistentCacheManagement() = default;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() = 0;
    virtual void SetPath(const std::u16string& path) = 0;
    virtual std::u16string GetPath() = 0;
    virtual void SetMaxSize(std::uint64_t gigabytes) = 0;
    virtual std::uint64_t GetMaxSize() = 0;
    virtual void SetFreeSpace(std::uint64_t gigabytes) = 0;
    virtual std::uint64_t GetFreeSpace() = 0;
    // The result of the last non-critical check; empty when it passed.
    virtual Common::Error GetError() = 0;
    virtual void SetError(const Common::Error& error) = 0;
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
