// The machine-wide hold of an installation in progress: the mutex
// "Global\_MSIExecute", owned while the installation runs, and the Windows
// Installer service shown running and refusing to stop meanwhile.
#pragma once

#include "winsys/sync.h"

namespace winsys::msi::engine {

class ExecuteHold {
public:
    ExecuteHold() = default;
    ~ExecuteHold();
    ExecuteHold(const ExecuteHold&) = delete;
    ExecuteHold& operator=(const ExecuteHold&) = delete;

    // Takes the hold on the calling thread; false when another installation
    // of the machine has it. A hold left by a process that died (an
    // abandoned mutex) is taken over.
    bool Take();

private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

}  // namespace winsys::msi::engine
