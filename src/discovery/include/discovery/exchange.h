// The local Exchange server: discovery over the directory and the setup
// registration, and the validators of the installation and of PowerShell.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "discovery/validation.h"
#include "platform/appbackup/common.h"

namespace MsExchangeBackup {

// Error codes of discovery and validation.
constexpr std::uint32_t kErrDomainControllerUnreachable = 0x015D007A;
constexpr std::uint32_t kErrComInitialization = 0x015D007B;
constexpr std::uint32_t kErrExchange2013WithoutCu1 = 0x005B007C;
constexpr std::uint32_t kErrPowerShellMissing = 0x005B08BD;
constexpr std::uint32_t kErrPowerShell2Missing = 0x005B08BE;
constexpr std::uint32_t kErrNetFrameworkMissing = 0x005B08BF;

// What discovery found of the local Exchange server.
struct ExchangeServerConfiguration {
    std::u16string serverName;
    std::u16string domainController;
    std::u16string setupKey;  // the setup key it was read from
    std::u16string installPath;
    AppBackup::Version version;  // major, minor, build, revision of the setup
};

}  // namespace MsExchangeBackup

namespace EnterpriseInstaller {

class ExchangeInfoImpl {
public:
    // Initialises COM, looks up a controller of the machine's domain and
    // reads the local server's setup registration. False on a workgroup
    // machine and when no Exchange setup is registered. Throws Common::Error
    // holding kErrDomainControllerUnreachable when the domain has no
    // reachable controller.
    static bool DiscoverLocalServer(MsExchangeBackup::ExchangeServerConfiguration& configuration);
};

}  // namespace EnterpriseInstaller

namespace Exchange::Diagnostics::Impl {

// Exchange 15.0 below the build of Cumulative Update 1 gives
// kErrExchange2013WithoutCu1.
std::shared_ptr<AppBackup::Diagnostics::Validator> CreateInstallationValidator(
    const MsExchangeBackup::ExchangeServerConfiguration& configuration);
// A missing PowerShell engine registration, or no powershell.exe where it
// points, gives kErrPowerShellMissing.
std::shared_ptr<AppBackup::Diagnostics::Validator> CreatePowerShellValidator(
    const MsExchangeBackup::ExchangeServerConfiguration& configuration);

}  // namespace Exchange::Diagnostics::Impl

namespace MsExchange {

// The machine-wide check of Windows PowerShell 2.0 and the .NET Framework
// its COM adapter needs.
class PowerShellPrerequisitesValidation {
public:
    PowerShellPrerequisitesValidation() = default;
    PowerShellPrerequisitesValidation(const PowerShellPrerequisitesValidation&) = delete;
    PowerShellPrerequisitesValidation& operator=(const PowerShellPrerequisitesValidation&) = delete;
    virtual ~PowerShellPrerequisitesValidation() = default;
    // The first unmet prerequisite, with a text for the user; empty when
    // all are met.
    virtual Common::Error Run() = 0;
};

std::shared_ptr<PowerShellPrerequisitesValidation> CreatePowerShellPrerequisitesValidator();

}  // namespace MsExchange
