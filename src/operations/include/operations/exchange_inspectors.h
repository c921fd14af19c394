// The inspectors of the agent for Exchange: a local Exchange server ready
// for it, a working PowerShell, the VSS writer, and the temporary-storage
// note; the readiness test of the default selection.
#pragma once

#include <memory>
#include <string>

#include "app/services/inspection.h"
#include "app/services/specification.h"
#include "discovery/exchange.h"
#include "discovery/validation.h"
#include "operations/error_trigger.h"

namespace EnterpriseInstaller {

// Issue codes.
constexpr std::uint32_t kIssuePowerShellMissing = 0x03100025;
constexpr std::uint32_t kIssuePowerShellUnverified = 0x03100026;
constexpr std::uint32_t kIssueExchange2013Cu1 = 0x03100027;
constexpr std::uint32_t kIssueExchangeUnverified = 0x03100028;
constexpr std::uint32_t kIssueVssWriterDisabled = 0x03100029;
constexpr std::uint32_t kIssuePowerShellPrerequisites = 0x0310002A;
constexpr std::uint32_t kIssueTemporaryStorage = 0x0310002B;
constexpr std::uint32_t kIssueDomainController = 0x0310002E;
constexpr std::uint32_t kIssueWindows2003Sp2 = 0x0310002F;
constexpr std::uint32_t kIssueExchangeRequired = 0x03100030;
constexpr std::uint32_t kIssueExchangeRemoteOnly = 0x03100031;

// Reports each validation error through Report and lets the validation go
// on.
class ErrorStrategy : public AppBackup::ErrorHandlingStrategy {
public:
    // The consumer is not owned.
    explicit ErrorStrategy(InstSupp::Consumer<Issue>* consumer) : consumer_(consumer) {}
    Common::Error OnError(const Common::Error& error) override;
    bool HasSeenError() const { return errorSeen_; }

protected:
    virtual void Report(const Common::Error& error) = 0;
    InstSupp::Consumer<Issue>& Consumer() { return *consumer_; }

private:
    bool errorSeen_ = false;
    InstSupp::Consumer<Issue>* consumer_;
};

class InstallationErrorStrategy : public ErrorStrategy {
public:
    using ErrorStrategy::ErrorStrategy;

protected:
    void Report(const Common::Error& error) override;
};

class PowerShellErrorStrategy : public ErrorStrategy {
public:
    using ErrorStrategy::ErrorStrategy;

protected:
    void Report(const Common::Error& error) override;
};

class QtzPrerequisitesInspector : public Inspector {
public:
    explicit QtzPrerequisitesInspector(
        std::shared_ptr<MsExchangeBackup::ExchangeServerConfiguration> configuration);
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "QtzPrerequisitesInspector"; }

private:
    std::shared_ptr<MsExchangeBackup::ExchangeServerConfiguration> configuration_;
};

class QtzDocBackupInspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "QtzDocBackupInspector"; }
};

class Office365Inspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "Office365Inspector"; }
};

class QtzTempFolderInspector : public Inspector {
public:
    explicit QtzTempFolderInspector(std::shared_ptr<Specification> specification);
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "QtzTempFolderInspector"; }

private:
    std::shared_ptr<Specification> specification_;
};

class ExchangeInspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "ExchangeInspector"; }
};

// A local Exchange server is found and its prerequisites give no blocking
// issue; the issues go to the trigger.
bool CheckExchangePrerequisites(ErrorTrigger& trigger);
// The same into a trigger of its own, which is dropped.
bool IsExchangeReady();
bool CheckQtzDocBackupPrerequisites(ErrorTrigger& trigger);

}  // namespace EnterpriseInstaller
