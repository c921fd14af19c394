// Test hooks of the process-environment calls (winsys/appenv.h).
#pragma once

#include <string>
#include <vector>

namespace winsys::testing {

// Every call of the area since the last reset, in order, as the function
// name with its chief argument: "OleInitialize", "OleUninitialize",
// "GdiplusStartup", "GdiplusShutdown", "InitCommonControlsEx(0x37FF)",
// "SetDefaultDllDirectories(0x800)", "SetDllDirectory()". The rich-edit
// libraries ("riched20.dll", "msftedit.dll") are emulated modules.
std::vector<std::string> AppEnvCalls();

}  // namespace winsys::testing
