// Catalogue numbers of the texts the installer application shows.
#pragma once

#include <cstdint>

namespace TolvInstaller::Messages {

constexpr std::uint32_t kSetupProgramParameters = 5096;
constexpr std::uint32_t kFailedToParseCommandLine = 5097;
constexpr std::uint32_t kFailedToGetOption = 5098;
constexpr std::uint32_t kLanguageDescription = 5114;
constexpr std::uint32_t kOperationCanceledByUser = 5095;
constexpr std::uint32_t kPresetDescription = 5103;
constexpr std::uint32_t kPresetTitle = 5104;
constexpr std::uint32_t kFailedToInitializeGdiplus = 5285;
constexpr std::uint32_t kFailedToInitializeWsa = 5286;
constexpr std::uint32_t kFailedToInitializeOle = 5287;
constexpr std::uint32_t kFailedToLoadRichEdit = 5288;
constexpr std::uint32_t kFailedToInitializeModule = 5289;
constexpr std::uint32_t kFailedToCreateLogDirectory = 5290;
// The ending errors of a run that an exception other than Common::Error
// ended.
constexpr std::uint32_t kNotEnoughMemory = 5002;
constexpr std::uint32_t kStandardException = 4470;
// A run without --quiet where nobody can see the wizard.
constexpr std::uint32_t kWizardNeedsDisplay = 4975;

// The option checks.
constexpr std::uint32_t kInvalidValue = 5380;
constexpr std::uint32_t kInvalidValueOneOf = 5381;
constexpr std::uint32_t kRequiredForValue = 5382;
constexpr std::uint32_t kForbiddenForValue = 5383;
constexpr std::uint32_t kRequiredWith = 5384;
constexpr std::uint32_t kConflictsWith = 5385;
constexpr std::uint32_t kPasswordMissing = 5386;
constexpr std::uint32_t kUnknownComponent = 5387;
constexpr std::uint32_t kUnrecognizedParameter = 5388;

// Descriptions of the bootstrapper's options.
constexpr std::uint32_t kHelpDescription = 5389;
constexpr std::uint32_t kQuietDescription = 5390;
constexpr std::uint32_t kLogDirDescription = 5391;
// The name of a language in that language ("English" in English).
constexpr std::uint32_t kLanguageOwnName = 5392;

// Descriptions of the installer's own options and their groups.
constexpr std::uint32_t kRegisterOnlyDescription = 4820;
constexpr std::uint32_t kContinueDescription = 4821;
constexpr std::uint32_t kReportFileDescription = 4822;
constexpr std::uint32_t kRollbackSuspendedDescription = 4823;
constexpr std::uint32_t kSkipSha2KbCheckDescription = 4824;
constexpr std::uint32_t kFipsDescription = 4825;
constexpr std::uint32_t kInstallationFilesDescription = 4826;
constexpr std::uint32_t kConfigurationFileDescription = 4827;
constexpr std::uint32_t kSkipHttpsCertVerificationDescription = 4828;
constexpr std::uint32_t kSkipFileTrustVerificationDescription = 4829;
constexpr std::uint32_t kHttpProxyDescription = 4830;
constexpr std::uint32_t kHttpProxyAddressDescription = 4831;
constexpr std::uint32_t kHttpProxyLoginDescription = 4832;
constexpr std::uint32_t kHttpProxyPasswordDescription = 4833;
constexpr std::uint32_t kInstallationFilesGroup = 4834;
constexpr std::uint32_t kHttpProxyGroup = 4835;

}  // namespace TolvInstaller::Messages
