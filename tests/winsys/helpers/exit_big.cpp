// Returns an exit code above 255 from wmain.
#include "winsys/module.h"

int wmain(int, WCHAR**) {
    return 0x00627552;
}
