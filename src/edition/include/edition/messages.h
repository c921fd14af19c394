// Catalogue numbers of the cloud edition's texts.
#pragma once

#include <cstdint>

namespace TolvInstaller::EditionMessages {

constexpr std::uint32_t kUnavailablePorts = 5100;

}  // namespace TolvInstaller::EditionMessages
