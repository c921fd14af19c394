// Catalogue numbers of the texts of the application discovery.
#pragma once

#include <cstdint>

namespace AppBackup::DiscoveryMessages {

constexpr std::uint32_t kDomainControllerUnreachable = 2270;
constexpr std::uint32_t kExchange2013Cu1Required = 4960;
constexpr std::uint32_t kPowerShellMissing = 4961;
constexpr std::uint32_t kPowerShell2Required = 4962;
constexpr std::uint32_t kNetFrameworkRequired = 4963;
constexpr std::uint32_t kComInitializationFailed = 4964;

}  // namespace AppBackup::DiscoveryMessages
