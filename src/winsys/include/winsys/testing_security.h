// Test hooks of the security area. Not for programs.
#pragma once

#include <string>
#include <vector>

#include "winsys/security.h"

namespace winsys::testing {

// Replaces the machine's accounts with those of `yaml`: the `accounts`
// section of a machine profile, or a document holding one. The process
// token is made again from it. Empty text restores the built-in defaults.
void LoadAccounts(const std::string& yaml);

// Replaces the privileges of the process token (names as
// "SeShutdownPrivilege"; unknown names are ignored).
struct PrivilegeSetting {
    std::string name;
    bool enabled = false;
};
void SetProcessTokenPrivileges(const std::vector<PrivilegeSetting>& privileges);

// Shutdown requests, in order. `function` is "InitiateSystemShutdownW",
// "InitiateSystemShutdownExW", "ExitWindowsEx" or "NtShutdownSystem".
struct ShutdownRequest {
    std::string function;
    std::u16string machine;
    std::u16string message;
    DWORD timeout = 0;
    bool force = false;
    bool reboot = false;
    UINT flags = 0;    // ExitWindowsEx flags
    DWORD reason = 0;  // shutdown reason code
    DWORD action = 0;  // NtShutdownSystem action
};
std::vector<ShutdownRequest> ShutdownRequests();
void ClearShutdownRequests();
// While locked, a shutdown that does not force applications closed fails
// with ERROR_MACHINE_LOCKED (as on a locked workstation).
void SetMachineLocked(bool locked);

// Restores accounts, process token, shutdown records and lock (also run
// by ResetHooks).
void ResetSecurity();

}  // namespace winsys::testing
