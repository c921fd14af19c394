// Catalogue numbers of the cloud edition's texts.
#pragma once

#include <cstdint>

namespace TolvInstaller::EditionMessages {

constexpr std::uint32_t kUnavailablePorts = 5100;
constexpr std::uint32_t kWizardUnavailable = 4860;

}  // namespace TolvInstaller::EditionMessages
