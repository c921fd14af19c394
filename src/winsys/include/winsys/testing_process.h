// Test hooks of child processes: every attempt to start one is recorded.
// Not for programs.
#pragma once

#include <string>
#include <vector>

#include "winsys/base.h"

namespace winsys::testing {

struct SpawnRecord {
    std::string function;        // "CreateProcessW", "CreateProcessAsUserW", ...
    std::u16string commandLine;  // as the caller gave it
    std::u16string program;      // the Windows path (or map key) of the program found
    DWORD creationFlags = 0;
    DWORD startupFlags = 0;  // STARTUPINFOW.dwFlags
    BOOL inheritHandles = FALSE;
    std::u16string currentDirectory;  // as given (empty: inherited)
    bool environmentGiven = false;
    std::vector<std::u16string> environment;  // the entries of a given block
    std::u16string identity;                  // "DOMAIN\user" the child runs as
    DWORD logonFlags = 0;                     // CreateProcessWithLogonW
    // What the child's standard input, output and error are: "NUL", "pipe",
    // "console", "char", the Windows path of a file, or "" when the child
    // gets none.
    std::u16string streams[3];
    // The child's standard error is the same object as its output.
    bool errorIsOutput = false;
    DWORD processId = 0;  // 0 when the start failed
    DWORD error = 0;      // the last error of a failed start
};

// Every start since the last reset, in order.
std::vector<SpawnRecord> Spawns();
void ClearSpawns();

}  // namespace winsys::testing
