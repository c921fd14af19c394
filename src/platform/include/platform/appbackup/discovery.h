// The few services of the application and directory discovery code that
// other parts of the installer use.
#pragma once

#include <string>

namespace AppBackup::AD {
// True when the machine is a primary or backup domain controller.
bool IsDomainController();
}  // namespace AppBackup::AD

// The full path of the program module (up to 260 characters), computed on
// the first call and kept for the life of the process.
const std::u16string& GetCachedModuleFileName();
