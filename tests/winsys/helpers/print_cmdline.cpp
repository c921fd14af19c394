// Prints the lpCmdLine that wWinMain receives, then GetCommandLineW.
#include <cstdio>

#include "internal/paths.h"
#include "winsys/module.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR cmdLine, int show) {
    std::printf("%s\n%s\n", winsys::PathToUtf8(cmdLine).c_str(),
                winsys::PathToUtf8(GetCommandLineW()).c_str());
    return instance == GetModuleHandleW(nullptr) && previous == nullptr && show == 10 ? 0 : 1;
}
