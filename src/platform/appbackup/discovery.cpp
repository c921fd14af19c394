// Services of the discovery code used elsewhere.
#include "platform/appbackup/discovery.h"

#include "platform/accounts.h"
#include "winsys/windows.h"

namespace AppBackup::AD {
bool IsDomainController() {
    return Windows::IsDomainController();
}
}  // namespace AppBackup::AD

const std::u16string& GetCachedModuleFileName() {
    static const std::u16string name = [] {
        WCHAR buffer[MAX_PATH] = {};
        DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
        return std::u16string(buffer, n < MAX_PATH ? n : MAX_PATH);
    }();
    return name;
}
