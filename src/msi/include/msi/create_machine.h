// The machine of the installed products over the process's Windows
// Installer wrapper.
#pragma once

#include <memory>

#include "domain/system_machine.h"

namespace EnterpriseInstaller::System {

// A new MachineImpl over MsiApi::CreateWinApi.
std::shared_ptr<Machine> CreateMachine();

}  // namespace EnterpriseInstaller::System
