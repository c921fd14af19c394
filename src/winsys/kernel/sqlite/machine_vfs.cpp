// SQLite inside the machine: the default file-system layer of SQLite takes
// Windows paths of the machine, as SQLite on Windows does, and works on the
// host files behind them. A path outside the machine does not open. The
// stand-in's own stores name the host layer ("unix") explicitly.
#include <sqlite3.h>

#include <cstring>

#include "internal/paths.h"

namespace {

sqlite3_vfs gMachineVfs;

int MachineFullPathname(sqlite3_vfs*, const char* zName, int nOut, char* zOut) {
    DWORD lastError = GetLastError();
    winsys::MappedPath m;
    bool mapped = winsys::MapPath(winsys::PathFromUtf8(zName), &m);
    SetLastError(lastError);
    if (!mapped || m.nullDevice || m.readOnly) return SQLITE_CANTOPEN;
    if (m.hostPath.size() + 1 > static_cast<std::size_t>(nOut)) return SQLITE_CANTOPEN;
    std::memcpy(zOut, m.hostPath.c_str(), m.hostPath.size() + 1);
    return SQLITE_OK;
}

struct MachineVfsRegistration {
    MachineVfsRegistration() {
        sqlite3_vfs* host = sqlite3_vfs_find("unix");
        if (!host) return;
        // Every operation but the naming is the host layer's own; its
        // functions find their data through pAppData, which the copy keeps.
        gMachineVfs = *host;
        gMachineVfs.pNext = nullptr;
        gMachineVfs.zName = "winsys";
        gMachineVfs.xFullPathname = MachineFullPathname;
        sqlite3_vfs_register(&gMachineVfs, 1);
    }
};

MachineVfsRegistration gRegistration;

}  // namespace
