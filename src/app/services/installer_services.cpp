// The factories and hooks that the modules above the application install
// at start-up.
#include "app/services/installer_services.h"

#include "winsys/version.h"

std::string GetSystemArchitecture() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_INTEL:
            return "x86";
        case PROCESSOR_ARCHITECTURE_AMD64:
            return "x64";
        case PROCESSOR_ARCHITECTURE_ARM64:
            return "arm64";
        default:
            return {};
    }
}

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

namespace TolvInstaller {

namespace {
PowerManagementFactory g_powerManagementFactory = nullptr;
ImageCacheReleaser g_imageCacheReleaser = nullptr;
}  // namespace

void SetPowerManagementFactory(PowerManagementFactory factory) {
    g_powerManagementFactory = factory;
}

std::shared_ptr<PowerManagement> CreatePowerManagement(HWND window) {
    return g_powerManagementFactory ? g_powerManagementFactory(window) : nullptr;
}

void SetImageCacheReleaser(ImageCacheReleaser releaser) {
    g_imageCacheReleaser = releaser;
}

void ReleaseImageCache() {
    if (g_imageCacheReleaser) g_imageCacheReleaser();
}

}  // namespace TolvInstaller
