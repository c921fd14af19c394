// Ends through ExitProcess with the code given as its argument (decimal).
#include <cstdlib>
#include <string>

#include "internal/paths.h"
#include "winsys/module.h"

int wmain(int argc, WCHAR** argv) {
    UINT code =
        argc > 1 ? static_cast<UINT>(std::strtoul(winsys::PathToUtf8(argv[1]).c_str(), nullptr, 10))
                 : 0;
    ExitProcess(code);
}
