// The console's runner: the operations of a phase, one after the other on
// the calling thread.
#pragma once

#include "flow/operation.h"

namespace TolvInstaller {

class ConsoleOperationLauncher : public OperationsSequence {
public:
    explicit ConsoleOperationLauncher(OperationCallback* callback) : callback_(callback) {}

    // Runs the queued operations in order, telling the callback how each
    // ended. An error that ends an operation leaves Run (after OnCancelled
    // when its chain holds a cancel code, else OnFailed); the operations
    // after it do not run.
    void Run();

private:
    OperationCallback* callback_;
};

}  // namespace TolvInstaller
