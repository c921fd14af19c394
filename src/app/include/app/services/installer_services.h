// What the installer application needs of subsystems above it. Each
// declaration names the module that owns it; they live here until those
// modules are built, and the owners then supply the implementations (the
// factories below are installed by the owning module at start-up).
#pragma once

#include <memory>
#include <string>

#include "winsys/ui.h"

namespace EnterpriseInstaller {
// Installer domain (src/domain): the extracted OpenSSL libraries.
class TemporaryDllStorage;
}  // namespace EnterpriseInstaller

namespace TolvInstaller {

// Wizard user interface (src/wizard): the branding of a run.
class Branding;

// Installer flow (src/flow): sleep prevention and shutdown blocking bound
// to a window.
class PowerManagement {
public:
    PowerManagement() = default;
    PowerManagement(const PowerManagement&) = delete;
    PowerManagement& operator=(const PowerManagement&) = delete;
    virtual ~PowerManagement() = default;
};
using PowerManagementFactory = std::shared_ptr<PowerManagement> (*)(HWND window);
// Installs the flow's factory; without one no power management is made.
void SetPowerManagementFactory(PowerManagementFactory factory);
std::shared_ptr<PowerManagement> CreatePowerManagement(HWND window);

}  // namespace TolvInstaller

// Operations (src/operations): "modern" for Windows 10.0.17763 or later,
// otherwise "legacy".
std::string GetSystemGeneration();
