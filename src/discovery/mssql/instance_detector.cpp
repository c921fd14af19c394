/*
 * Tells whether a SQL Server instance is registered on this machine by counting the values under
 * the instance names key, first in the 32-bit registry view and then in the 64-bit one. One value
 * in either view is enough, and nothing is kept between runs.
 */
#include "core/error.h"
#include "discovery/sql_server.h"
#include "platform/appbackup/common.h"
#include "winsys/windows.h"

WI_SOURCE_FILE("enterprise/applications/mssql/instance_detector");

namespace MSSQLServerDetection {
namespace {

constexpr char16_t kInstanceNames[] =
    u"SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL";

// Whether the key of one view holds an instance name; a missing key holds
// none, any other failure to read it is thrown.
bool HasInstanceName(REGSAM view) {
    HKEY key = nullptr;
    // The view flag chooses the registry half whatever the bitness of this process; without it
    // both calls would read the process's default view.
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstanceNames, 0, KEY_READ | view, &key);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS)
        throw AppBackup::MakeErrorWithWideArgument(
            WI_LOCATION_AT("MSSQLServerDetection::HasInstanceName", 20), status,
            AppBackup::kErrRegistryKeyRead,
            AppBackup::MessageText(AppBackup::Messages::kRegistryKeyRead), kInstanceNames);
    DWORD count = 0;
    // Each instance is a value of this key, so the count answers the question without reading
    // names.
    status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                              nullptr, nullptr, nullptr, nullptr);
    // Closed before the status is tested, so the throw below cannot leak the key.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        throw AppBackup::MakeErrorWithWideArgument(
            WI_LOCATION_AT("MSSQLServerDetection::HasInstanceName", 30), status,
            AppBackup::kErrRegistryKeyRead,
            AppBackup::MessageText(AppBackup::Messages::kRegistryKeyRead), kInstanceNames);
    return count != 0;
}

class RegistryInstanceDetector : public InstanceDetector {
public:
    unsigned Run() override {
        // A hit in the 32-bit view ends the evaluation, so a failure to read the 64-bit view
        // surfaces only when the first holds no instance.
        return HasInstanceName(KEY_WOW64_32KEY) || HasInstanceName(KEY_WOW64_64KEY) ? kInstanceFound
                                                                                    : kNoInstance;
    }
};

}  // namespace

std::shared_ptr<InstanceDetector> CreateInstanceDetector() {
    return std::make_shared<RegistryInstanceDetector>();
}

}  // namespace MSSQLServerDetection
