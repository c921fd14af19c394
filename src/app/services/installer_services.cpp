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

#include <cstdio>

#include "core/messages.h"
#include "winsys/module.h"
#include "winsys/shell.h"
#include "winsys/systime.h"

namespace TolvInstaller {

std::u16string GetDefaultLogDirectory() {
    WCHAR buffer[MAX_PATH] = {};
    std::u16string root;
    if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buffer) ==
        S_OK) {
        root = buffer;
    }
    // The maker's folder is named by the catalogue text of the maker's name.
    root = JoinPath(root, Common::GetMessageText(245));
    return JoinPath(JoinPath(root, u"InstallationLogs"), MakeTimestampName());
}

void ReleaseImageCache() {}

}  // namespace TolvInstaller

std::u16string JoinPath(const std::u16string& a, const std::u16string& b) {
    if (a.empty() || b.empty() || a.back() == u'/' || a.back() == u'\\') {
        return a + b;
    }
    return a + u"\\" + b;
}

std::string GetInstallerVersion() {
    // The three build numbers of this installer.
    constexpr unsigned kMajor = 1, kMinor = 0, kBuild = 0;
    return std::to_string(kMajor) + "." + std::to_string(kMinor) + "." + std::to_string(kBuild);
}

std::u16string MakeTimestampName() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u-%02u-%02u-%02u", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    std::u16string out;
    for (const char* p = buffer; *p; ++p) {
        out.push_back(static_cast<char16_t>(*p));
    }
    return out;
}

std::u16string GetCachedModuleFileName() {
    static const std::u16string path = [] {
        WCHAR buffer[MAX_PATH + 1] = {};
        const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
        return std::u16string(buffer, n < MAX_PATH ? n : MAX_PATH);
    }();
    return path;
}
