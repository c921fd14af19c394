// Catalogue numbers of the texts of component selection, disabling, the
// disk-usage estimate and the installation-options checks.
#pragma once

#include <cstdint>

namespace TolvInstaller::PlanMessages {

constexpr std::uint32_t kInternalErrorOccurred = 5132;
constexpr std::uint32_t kInternalError = 5135;
constexpr std::uint32_t kDefaultTargetDirFailed = 5293;
constexpr std::uint32_t kComponentUnreachable = 5172;
constexpr std::uint32_t kComponentDisabled = 5173;
constexpr std::uint32_t kUnreachableReason = 5174;
constexpr std::uint32_t kNotEnoughSpace = 4760;
constexpr std::uint32_t kRequiredOnDrive = 4761;
constexpr std::uint32_t kProductFolder = 4762;
constexpr std::uint32_t kTitlePattern = 4763;
constexpr std::uint32_t kVersionFileInvalid = 4765;

}  // namespace TolvInstaller::PlanMessages
