// Catalogue numbers of the texts of the application discovery.
#pragma once

#include <cstdint>

namespace AppBackup::DiscoveryMessages {

constexpr std::uint32_t kDomainControllerUnreachable = 2270;
constexpr std::uint32_t kExchange2013Cu1Required = 5433;
constexpr std::uint32_t kPowerShellMissing = 5434;
constexpr std::uint32_t kPowerShell2Required = 5435;
constexpr std::uint32_t kNetFrameworkRequired = 5436;
constexpr std::uint32_t kComInitializationFailed = 5437;

}  // namespace AppBackup::DiscoveryMessages
