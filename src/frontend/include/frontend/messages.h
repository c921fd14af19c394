// Catalogue numbers of the front ends' texts.
#pragma once

#include <cstdint>

namespace TolvInstaller::FrontendMessages {

constexpr std::uint32_t kSettingsNotFound = 5044;
constexpr std::uint32_t kCriticalIssues = 5111;
constexpr std::uint32_t kInvalidParameters = 5112;
constexpr std::uint32_t kPreparing = 5117;
constexpr std::uint32_t kUnsupportedArchitecture = 4836;
constexpr std::uint32_t kCachedPackageNotRestored = 4839;

}  // namespace TolvInstaller::FrontendMessages
