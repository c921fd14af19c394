// The table of emulated system modules and their exports, behind
// LoadLibrary, GetModuleHandle and GetProcAddress.
#pragma once

#include <string>

#include "winsys/base.h"

namespace winsys {

// Registers `function` as export `name` of the system module `module`
// (a file name such as "kernel32.dll"; compared without case). An area
// calls it from a static initialiser of its own source file:
//   const bool registered = winsys::RegisterExport("kernel32.dll",
//       "IsWow64Process", reinterpret_cast<void*>(&IsWow64Process));
bool RegisterExport(const char* module, const char* name, void* function);

// The lower-case file name of a module handle ("ntdll.dll"), or empty
// when the handle is not a module.
std::string ModuleBaseName(HMODULE module);

}  // namespace winsys
