// Choosing Windows accounts with the directory object picker.
#pragma once

#include <string>
#include <vector>

#include "winsys/windows.h"

namespace EnterpriseInstaller {

struct SelectedUser {
    std::u16string name;     // the display name the picker gives
    std::u16string account;  // "domain\user" from the object's directory path
    std::u16string userPrincipalName;
    bool operator==(const SelectedUser&) const = default;
};

// Shows the picker over the window: users (and groups when asked), one or
// several. True with the chosen objects in picker order; false when the
// user cancelled, or when the picker handed over a selection list that is
// short or counts more objects than it holds (logged; the list is then
// left as it was). Throws Common::Error "An internal error." when the
// picker cannot be made or set up, its data cannot be read, or a chosen
// object's path lacks its "/domain/user" ending.
bool SelectUsers(HWND parent, std::vector<SelectedUser>& users, bool includeGroups,
                 bool allowSeveral);

}  // namespace EnterpriseInstaller
