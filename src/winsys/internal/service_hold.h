// Lets an area of the stand-in keep a service busy, as a system component
// does while it works (the Windows Installer service during an
// installation).
#pragma once

#include <string>

#include "winsys/base.h"

namespace winsys {

// Shows service `name` running (started at once when it was not) and
// accepting only `heldControls` until ReleaseService, or until this process
// ends. False when there is no such service.
bool HoldService(const std::u16string& name, DWORD heldControls);

// Gives the service back the controls it accepted before HoldService (when
// this process holds it).
void ReleaseService(const std::u16string& name);

}  // namespace winsys
