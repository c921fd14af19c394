// Bridge implementations of the services the application takes from
// subsystems above it, until those modules supply them.
#include "app/services/installer_services.h"

#include "winsys/version.h"

namespace TolvInstaller {

namespace {
PowerManagementFactory g_powerManagementFactory = nullptr;
}

void SetPowerManagementFactory(PowerManagementFactory factory) {
    g_powerManagementFactory = factory;
}

std::shared_ptr<PowerManagement> CreatePowerManagement(HWND window) {
    return g_powerManagementFactory ? g_powerManagementFactory(window) : nullptr;
}

}  // namespace TolvInstaller

std::string GetSystemGeneration() {
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (RtlGetVersion(&info) != 0) {
        return "legacy";
    }
    const bool modern =
        info.dwMajorVersion > 10 ||
        (info.dwMajorVersion == 10 && (info.dwMinorVersion > 0 || info.dwBuildNumber >= 17763));
    return modern ? "modern" : "legacy";
}
