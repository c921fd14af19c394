// A program that starts, asks the stand-in one thing and ends: linked in
// several ways by bench/CMakeLists.txt, it measures what the linking alone
// costs a program at start (bench/startup.py). Like the console installer,
// it holds calls into the window and installer libraries that a run does
// not make (unless built with WI_STARTUP_BASE_ONLY, for the way that links
// the base library alone).
#include "winsys/base.h"
#include "winsys/env.h"
#ifndef WI_STARTUP_BASE_ONLY
#include "winsys/msi.h"
#include "winsys/window.h"
#endif

int main(int argc, char**) {
    WCHAR value[64];
    // A call into the base library, so that each way links it for real.
    const DWORD n = GetEnvironmentVariableW(u"WINSYS_ROOT", value, 64);
#ifndef WI_STARTUP_BASE_ONLY
    if (argc > 1) {
        MsiCloseHandle(0);
        return GetSystemMetrics(SM_CXSCREEN) > 0 ? 0 : 1;
    }
#else
    (void)argc;
#endif
    return n == 0 ? 1 : 0;
}
