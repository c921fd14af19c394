// Catalogue numbers of the texts of the installer logic's operations and
// result handlers.
#pragma once

#include <cstdint>

namespace TolvInstaller::LogicMessages {

constexpr std::uint32_t kCanceled = 5109;
constexpr std::uint32_t kInstallationInProgress = 5113;
constexpr std::uint32_t kRollingBack = 5119;
constexpr std::uint32_t kInstallFailed = 5120;
constexpr std::uint32_t kUninstallFailed = 5121;
constexpr std::uint32_t kUniversalCrtMissing = 5122;
constexpr std::uint32_t kRebootRequired = 5291;
constexpr std::uint32_t kAlreadyRunning = 4720;
constexpr std::uint32_t kSystemFolderFailed = 4721;
constexpr std::uint32_t kVcRedistInstallFailed = 4722;
// Titles of the installation modes.
constexpr std::uint32_t kInstalling = 4723;
constexpr std::uint32_t kRepairing = 4724;
constexpr std::uint32_t kModifying = 4725;
constexpr std::uint32_t kUpdating = 4726;
constexpr std::uint32_t kUninstalling = 4727;

}  // namespace TolvInstaller::LogicMessages
