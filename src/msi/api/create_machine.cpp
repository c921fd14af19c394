#include "msi/create_machine.h"

#include "msi/win_api.h"

namespace EnterpriseInstaller::System {

std::shared_ptr<Machine> CreateMachine() {
    return std::make_shared<MachineImpl>(MsiApi::CreateWinApi());
}

}  // namespace EnterpriseInstaller::System
