// Prints the program's Windows path (GetModuleFileNameW), then the host
// path it maps to and whether that is read-only.
#include <cstdio>

#include "internal/paths.h"
#include "winsys/module.h"

int wmain(int, WCHAR**) {
    WCHAR path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n == MAX_PATH) return 2;
    winsys::MappedPath mapped;
    if (!winsys::MapPath(path, &mapped) || !mapped.exists) return 3;
    std::printf("%s\n%s\n%s\n", winsys::PathToUtf8(path).c_str(), mapped.hostPath.c_str(),
                mapped.readOnly ? "read-only" : "writable");
    return 0;
}
