// Test hooks of the Windows Installer engine. Not for programs.
#pragma once

#include <string>
#include <vector>

#include "winsys/msi.h"

namespace winsys::testing {

// When the named action starts (in any installation of the process, after
// its action-start message), sends a message to the UI handlers as a custom
// action's MsiProcessMessage would: `fields[0]` is the record's template
// (may be empty), fields[i] its field i. A reply of IDCANCEL cancels the
// installation.
void SendMsiMessageAtAction(const std::u16string& action, INSTALLMESSAGE type,
                            const std::vector<std::u16string>& fields);

// When the named action starts, it sends an error message with the number
// in field 1 (the engine's text for it when it knows the number, and
// `params` in fields 2 on) and fails: the installation rolls back and ends
// with ERROR_INSTALL_FAILURE.
void FailMsiAction(const std::u16string& action, UINT errorNumber,
                   const std::vector<std::u16string>& params = {});

// Takes or releases the machine-wide installation lock as another
// installation would hold it (MsiInstallProductW then answers
// ERROR_INSTALL_ALREADY_RUNNING).
void HoldMsiInstallLock(bool hold);

}  // namespace winsys::testing
