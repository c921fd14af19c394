// The pre-installation inspectors whose test is a version, a registry
// value, a role or the specification.
#pragma once

#include <memory>
#include <string>

#include "app/services/inspection.h"
#include "app/services/specification.h"
#include "operations/inspector_services.h"

namespace EnterpriseInstaller {

// Issue codes.
constexpr std::uint32_t kIssueRebootPending = 0x03100012;
constexpr std::uint32_t kIssueSuspendedInstallation = 0x03100014;
constexpr std::uint32_t kIssueActiveDirectory = 0x03100023;
constexpr std::uint32_t kIssueKestrix = 0x0310002C;
constexpr std::uint32_t kIssueEsx = 0x0310002D;
// The numbering is shared with two other headers, so gaps in this list are not free: between
// 0x0310002D and 0x03100033, exchange_inspectors.h takes 0x0310002E to 0x03100031 and
// hyperv_check.h takes 0x03100032. A new code must differ from those of all three headers, or two
// issues could not be told apart by code.
constexpr std::uint32_t kIssueMandatoryComponent = 0x03100033;
constexpr std::uint32_t kIssueMobileBackup = 0x03100034;
constexpr std::uint32_t kIssueSqlServer = 0x03100038;
constexpr std::uint32_t kIssueSqlWindows = 0x03100039;
constexpr std::uint32_t kIssueTrayMonitor = 0x0310003A;
constexpr std::uint32_t kIssueWindows7Sp1 = 0x0310003B;
constexpr std::uint32_t kIssueWmiService = 0x0310003C;
constexpr std::uint32_t kIssueWindows81 = 0x0310003D;

// "InstallationType" of the running Windows reads "server core" (any
// case); false when it cannot be read as a string.
bool IsServerCore();

class ActiveDirectoryInspector : public Inspector {
public:
    // Returns nothing, so findings leave only through the consumer. When that is an ErrorTrigger,
    // each issue is kept, and one of severity 4 makes IsBlocking() true for good.
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "ActiveDirectoryInspector"; }
};

class EsxInspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "EsxInspector"; }
};

class MobileBackupInspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "MobileBackupInspector"; }
};

class Windows7Sp1Inspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "Windows7Sp1Inspector"; }
};

class Windows81Inspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "Windows81Inspector"; }
};

class TrayMonitorInspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "TrayMonitorInspector"; }
};

class SqlInspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "SqlInspector"; }
};

// Bound to one component id at construction, so checking several components takes one instance for
// each.
class MandatoryComponentInspector : public Inspector {
public:
    MandatoryComponentInspector(std::shared_ptr<Specification> specification,
                                std::u16string componentId);
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    // The same text for every instance, whatever its component id, so the name alone does not tell
    // which component was checked.
    std::string GetName() override { return "MandatoryComponentInspector"; }

private:
    std::shared_ptr<Specification> specification_;
    std::u16string componentId_;
};

class WmiServiceInspector : public Inspector {
public:
    // Looks up the unit "intermediateSettings" once, here.
    explicit WmiServiceInspector(const std::shared_ptr<Specification>& specification);
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "WmiServiceInspector"; }

private:
    // The unit is held rather than the specification, so a unit that later takes its place under
    // the same name is not picked up. CheckWmiServiceOperation uses the unit of this name to keep
    // its error text, under "wmiServiceState", when the user goes on without the service.
    std::shared_ptr<SpecificationUnit> settings_;
};

class KestrixInspector : public Inspector {
public:
    explicit KestrixInspector(std::shared_ptr<InstalledProducts> machine);
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "KestrixInspector"; }

private:
    // An abstract interface, shared with its supplier. Its GetRelatedProducts throws Common::Error
    // on failure, so an empty list means that no product was found, not that the lookup failed.
    std::shared_ptr<InstalledProducts> machine_;
};

}  // namespace EnterpriseInstaller

namespace TolvInstaller {

// Outside the namespace of the base class and of the issue codes, hence the qualified names here.
class RebootPendingInspector : public EnterpriseInstaller::Inspector {
public:
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "RebootPendingInspector"; }
};

class SuspendedInstallationInspector : public EnterpriseInstaller::Inspector {
public:
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "SuspendedInstallationInspector"; }
};

}  // namespace TolvInstaller
