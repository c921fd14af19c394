// Services of the discovery code used elsewhere.
#include "platform/appbackup/discovery.h"

#include "core/resource.h"
#include "platform/accounts.h"
#include "winsys/windows.h"

namespace AppBackup::AD {
bool IsDomainController() {
    return Windows::IsDomainController();
}
}  // namespace AppBackup::AD

const std::u16string& GetCachedModuleFileName() {
    static const std::u16string name = Common::GetModuleFileName();
    return name;
}
