// Prints its command line and then each argument wmain receives, one a
// line, as UTF-8.
#include <cstdio>

#include "internal/paths.h"
#include "winsys/module.h"

int wmain(int argc, WCHAR** argv) {
    std::printf("%s\n", winsys::PathToUtf8(GetCommandLineW()).c_str());
    for (int i = 0; i < argc; ++i) std::printf("%s\n", winsys::PathToUtf8(argv[i]).c_str());
    return argv[argc] == nullptr ? 0 : 1;
}
