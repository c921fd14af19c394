// The operations that resolve and check the run's settings: logon
// accounts and the user groups of a read-only domain controller, the
// persistent cache, the FIPS mode, the ESX(i) host, the disk estimate, a
// pending reboot, a concurrent installation and the HTTP proxy, and the
// set-up and resolve steps that prepare the service bundles.
//
// A check built with the critical flag throws its failure on; without it
// the failure is logged and kept in the settings service that the check
// examines, and the batch goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/issue.h"
#include "app/services/inspection.h"
#include "core/text.h"
#include "flow/operation.h"
#include "operations/check_services.h"

namespace TolvInstaller {

class InstallerLogicBase;
using LogicPtr = std::shared_ptr<InstallerLogicBase>;

// Error codes of the checks.
constexpr std::uint32_t kErrGroupNotFound = 0x0062757E;
constexpr std::uint32_t kErrGroupNotRegistered = 0x0062757F;
constexpr std::uint32_t kErrNotEnoughDiskSpace = 0x00627585;
constexpr std::uint32_t kErrTargetDriveMissing = 0x006275F7;
constexpr std::uint32_t kErrCachePathEmpty = 0x0062758B;
constexpr std::uint32_t kErrCacheMaxSizeTooLarge = 0x0062758C;
constexpr std::uint32_t kErrCacheFreeSpaceTooLarge = 0x0062758D;
constexpr std::uint32_t kErrCacheDriveMissing = 0x0062758E;
constexpr std::uint32_t kErrCachePathInvalid = 0x0062758F;
constexpr std::uint32_t kErrCacheMaxSizeTooSmall = 0x00627590;
constexpr std::uint32_t kErrCacheFreeSpaceTooSmall = 0x00627591;
constexpr std::uint32_t kErrEsxFipsVersion = 0x00627593;

// An operation over the installer logic, its only argument.
class LogicOperation : public EnterpriseInstaller::Operation {
public:
    explicit LogicOperation(LogicPtr logic) : logic_(std::move(logic)) {}

protected:
    LogicPtr logic_;
};

// A logic operation that is one step: its name is the class's, its work the
// specialised Execute.
template <const char* kName>
class LogicStep : public LogicOperation {
public:
    using LogicOperation::LogicOperation;
    std::string GetName() const override { return kName; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
};

// --- Accounts ----------------------------------------------------------------

// A login without the kind "custom" makes the account custom.
inline constexpr char kResolveServiceAccountOperation[] = "ResolveServiceAccountOperation";
using ResolveServiceAccountOperation = LogicStep<kResolveServiceAccountOperation>;
template <>
void ResolveServiceAccountOperation::Execute(EnterpriseInstaller::OperationHandler& handler);

// A custom account of the component logs on and, where wanted, is an
// administrator (or the callback accepts it).
class CheckLogonAccountOperation : public EnterpriseInstaller::UnsafeOperation {
public:
    CheckLogonAccountOperation(LogicPtr logic, bool critical, std::u16string componentId,
                               std::shared_ptr<AdministratorRequiredCallback> callback);
    std::string GetName() const override { return "CheckLogonAccountOperation"; }
    void ExecuteUnsafe(EnterpriseInstaller::OperationHandler& handler) override;

protected:
    void OnNonCriticalError(const Common::Error& error) override;

private:
    LogicPtr logic_;
    std::u16string componentId_;
    std::shared_ptr<AdministratorRequiredCallback> callback_;
};

// On a read-only domain controller the component's user groups exist and
// are registered under CreatedUserGroups.
// The link, in the widget library's link markup, to the knowledge-base
// article on the user accounts and groups of a read-only domain controller.
std::u16string RodcGroupsKnowledgeBaseLink();

class CheckUserGroupsOnRodcOperation : public EnterpriseInstaller::UnsafeOperation {
public:
    CheckUserGroupsOnRodcOperation(LogicPtr logic, bool critical, std::u16string componentId);
    std::string GetName() const override { return "CheckUserGroupsOnRodcOperation"; }
    void ExecuteUnsafe(EnterpriseInstaller::OperationHandler& handler) override;

protected:
    void OnNonCriticalError(const Common::Error& error) override;

private:
    LogicPtr logic_;
    std::u16string componentId_;
};

// The user-group check of the component "agentCore".
class CheckZivUserGroupsOnRodcOperation : public CheckUserGroupsOnRodcOperation {
public:
    CheckZivUserGroupsOnRodcOperation(LogicPtr logic, bool critical)
        : CheckUserGroupsOnRodcOperation(std::move(logic), critical, u"agentCore") {}
};

// --- Persistent cache --------------------------------------------------------

struct PersistentCacheDefaults {
    std::u16string path;
    std::uint64_t maxSize = 0;    // gigabytes
    std::uint64_t freeSpace = 0;  // gigabytes
};

// The common application-data folder joined with "ArchivePersistentCache".
std::u16string GetDefaultPersistentCachePath();
// Sizes from the space left on the path's drive after the installation
// (the default path when `path` is empty); both 0 when the drive has no
// estimate or less than 2 GB left.
PersistentCacheDefaults ComputePersistentCacheDefaults(const LogicPtr& logic,
                                                       const std::u16string& path);

class ResolvePersistentCacheOperation : public LogicOperation {
public:
    using LogicOperation::LogicOperation;
    std::string GetName() const override { return "ResolvePersistentCacheOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    void ResolveForNewInstallation(EnterpriseInstaller::SpecificationUnit& unit);
    void ResolveFromExistingInstallation(EnterpriseInstaller::SpecificationUnit& unit);
};

class CheckPersistentCacheOperation : public EnterpriseInstaller::UnsafeOperation {
public:
    CheckPersistentCacheOperation(LogicPtr logic, bool critical, bool checkInUpdateMode)
        : UnsafeOperation(critical),
          logic_(std::move(logic)),
          checkInUpdateMode_(checkInUpdateMode) {}
    std::string GetName() const override { return "CheckPersistentCacheOperation"; }
    void ExecuteUnsafe(EnterpriseInstaller::OperationHandler& handler) override;

protected:
    void OnNonCriticalError(const Common::Error& error) override;

private:
    LogicPtr logic_;
    bool checkInUpdateMode_;
};

// --- ESX(i) host -------------------------------------------------------------

// In FIPS mode the host must offer API version 8 or later; otherwise it
// only has to accept the log-on.
class CheckEsxServerOperation : public EnterpriseInstaller::UnsafeOperation {
public:
    CheckEsxServerOperation(LogicPtr logic, bool critical)
        : UnsafeOperation(critical), logic_(std::move(logic)) {}
    std::string GetName() const override { return "CheckEsxServerOperation"; }
    void ExecuteUnsafe(EnterpriseInstaller::OperationHandler& handler) override;

protected:
    void OnNonCriticalError(const Common::Error& error) override;

private:
    LogicPtr logic_;
};

// --- Installer checks --------------------------------------------------------

// A running installation (the Windows Installer service does not accept
// the stop control) becomes a blocking issue of the consumer.
class CheckConcurrentInstallationOperation : public EnterpriseInstaller::Operation {
public:
    CheckConcurrentInstallationOperation(
        LogicPtr logic, std::shared_ptr<InstSupp::Consumer<EnterpriseInstaller::Issue>> consumer)
        : logic_(std::move(logic)), consumer_(std::move(consumer)) {}
    std::string GetName() const override { return "CheckConcurrentInstallationOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    LogicPtr logic_;
    std::shared_ptr<InstSupp::Consumer<EnterpriseInstaller::Issue>> consumer_;
};

class CheckRebootPendingOperation : public EnterpriseInstaller::Operation {
public:
    explicit CheckRebootPendingOperation(
        std::shared_ptr<InstSupp::Consumer<EnterpriseInstaller::Issue>> consumer)
        : consumer_(std::move(consumer)) {}
    std::string GetName() const override { return "CheckRebootPendingOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstSupp::Consumer<EnterpriseInstaller::Issue>> consumer_;
};

// The estimate of the last update fits on every drive; otherwise one
// error lists what each drive with a requirement needs.
inline constexpr char kCheckDiskUsageOperation[] = "CheckDiskUsageOperation";
using CheckDiskUsageOperation = LogicStep<kCheckDiskUsageOperation>;
template <>
void CheckDiskUsageOperation::Execute(EnterpriseInstaller::OperationHandler& handler);

// Connects to the probe host through the run's proxy. An unexpected or an
// empty answer of the proxy counts as a working proxy.
class CheckHttpProxyOperation : public EnterpriseInstaller::UnsafeOperation {
public:
    CheckHttpProxyOperation(LogicPtr logic, bool critical)
        : UnsafeOperation(critical), logic_(std::move(logic)) {}
    std::string GetName() const override { return "CheckHttpProxyOperation"; }
    void ExecuteUnsafe(EnterpriseInstaller::OperationHandler& handler) override;

protected:
    void OnNonCriticalError(const Common::Error& error) override;

private:
    LogicPtr logic_;
};

// The host the proxy check connects to on port 80 (a build setting).
const char* GetHttpProxyProbeHost();

// --- Set-up and resolve ------------------------------------------------------

inline constexpr char kSetUpOperation[] = "SetUpOperation";
using SetUpOperation = LogicStep<kSetUpOperation>;
template <>
void SetUpOperation::Execute(EnterpriseInstaller::OperationHandler& handler);

inline constexpr char kSetUpMstOperation[] = "SetUpMstOperation";
using SetUpMstOperation = LogicStep<kSetUpMstOperation>;
template <>
void SetUpMstOperation::Execute(EnterpriseInstaller::OperationHandler& handler);

// Resets the permissions of the maker's program-data folder; a missing
// folder is logged and passes.
inline constexpr char kResetAppDataPermissionsOperation[] = "ResetAppDataPermissionsOperation";
using ResetAppDataPermissionsOperation = LogicStep<kResetAppDataPermissionsOperation>;
template <>
void ResetAppDataPermissionsOperation::Execute(EnterpriseInstaller::OperationHandler& handler);

// Prepares the cache directory of the installation files and writes its
// path, with a trailing separator, to "settings.cacheDirectory".
inline constexpr char kResolveCacheDirectoryOperation[] = "ResolveCacheDirectoryOperation";
using ResolveCacheDirectoryOperation = LogicStep<kResolveCacheDirectoryOperation>;
template <>
void ResolveCacheDirectoryOperation::Execute(EnterpriseInstaller::OperationHandler& handler);

// Sets "fips" of "intermediateSettings" from the machine's FIPS switch
// unless the command line gave the option `fips`.
inline constexpr char kResolveFipsModeOperation[] = "ResolveFipsModeOperation";
using ResolveFipsModeOperation = LogicStep<kResolveFipsModeOperation>;
template <>
void ResolveFipsModeOperation::Execute(EnterpriseInstaller::OperationHandler& handler);

}  // namespace TolvInstaller

namespace EnterpriseInstaller {

// Logs on to the host and off again (the client's default time-out);
// throws the client's Common::Error. A thumbprint pins the host's
// certificate.
void CheckEsxCredentials(const std::u16string& host, const std::u16string& user,
                         const std::u16string& password,
                         const std::u16string& thumbprint = std::u16string());
// The host's API version as major.minor.patch.0; throws Common::Error.
Common::Version GetEsxServerVersion(const std::u16string& host, const std::u16string& user,
                                    const std::u16string& password,
                                    const std::u16string& thumbprint = std::u16string());

}  // namespace EnterpriseInstaller

namespace TolvInstaller {

constexpr std::uint32_t kIssueConcurrentInstallation = 0x0310000A;

// Reports a blocking issue unless the Windows Installer service "msiserver"
// is stopped or accepts the stop control; a service that cannot be asked
// throws Common::Error.
class ConcurrentInstallationInspector : public EnterpriseInstaller::Inspector {
public:
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "ConcurrentInstallationInspector"; }
};

}  // namespace TolvInstaller
