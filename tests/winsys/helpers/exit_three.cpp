// Returns 3 from wWinMain.
#include "winsys/module.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    return 3;
}
