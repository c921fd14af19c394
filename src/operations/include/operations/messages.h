// Catalogue numbers of the texts of the inspectors.
#pragma once

#include <cstdint>

namespace EnterpriseInstaller::InspectorMessages {

constexpr std::uint32_t kRebootPending = 5190;
constexpr std::uint32_t kSuspendedInstallation = 5191;
constexpr std::uint32_t kActiveDirectoryRequired = 5192;
constexpr std::uint32_t kEsxNotSupported = 5193;
constexpr std::uint32_t kMobileBackupNotSupported = 5194;
constexpr std::uint32_t kWindows7Sp1Required = 5195;
constexpr std::uint32_t kWindows81Required = 5196;
constexpr std::uint32_t kTrayMonitorNotSupported = 5197;
constexpr std::uint32_t kKestrixInstalled = 5198;
constexpr std::uint32_t kNothingToInstall = 5199;
constexpr std::uint32_t kFipsNotApplicable = 5200;
constexpr std::uint32_t kHyperVRequired = 5201;
constexpr std::uint32_t kWmiTimeout = 5184;
constexpr std::uint32_t kSqlServerRequired = 4965;
constexpr std::uint32_t kSqlWindows7Required = 4966;
constexpr std::uint32_t kMandatoryComponentMissing = 4967;
constexpr std::uint32_t kFolderIsLink = 4968;
constexpr std::uint32_t kFolderNotByAdministrator = 4969;
constexpr std::uint32_t kLegacyOnly = 4970;
constexpr std::uint32_t kModernOnly = 4971;
constexpr std::uint32_t kVcRedistInstalled = 4972;
constexpr std::uint32_t kVcRedistNotSupported = 4973;
constexpr std::uint32_t kCertificateMissing = 4974;
constexpr std::uint32_t kPowerShellMissing = 4980;
constexpr std::uint32_t kPowerShellUnverified = 4981;
constexpr std::uint32_t kExchange2013Cu1Required = 4982;
constexpr std::uint32_t kExchangeUnverified = 4983;
constexpr std::uint32_t kVssWriterDisabled = 4984;
constexpr std::uint32_t kTemporaryStorageNote = 4985;
constexpr std::uint32_t kDomainControllerUnreachable = 4986;
constexpr std::uint32_t kWindows2003Sp2Required = 4987;
constexpr std::uint32_t kExchangeRequired = 4988;
constexpr std::uint32_t kExchangeRemoteOnly = 4989;
// "The saved configuration of the resumed installation does not keep the
// setting '{0}' of '{1}', ..."
constexpr std::uint32_t kResumedRunSecretMissing = 4876;

}  // namespace EnterpriseInstaller::InspectorMessages
