// The factories and hooks that the modules above the application install
// at start-up.
#include "app/services/installer_services.h"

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
