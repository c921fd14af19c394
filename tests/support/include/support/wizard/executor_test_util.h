// What the tests of the wizard's batch executors share: an executor that
// also starts batches of the test's own operations, a message pump that
// waits for a condition, and the operations a log shows started.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/flow/flow_test_util.h"
#include "winsys/windows.h"
#include "wizard/installation/executor.h"

namespace executortest {

template <class Executor>
class RunnableExecutor : public Executor {
public:
    using Executor::Executor;
    // A batch of these operations, in the frame of every batch method.
    void Run(TolvInstaller::OperationCallback* callback,
             const std::vector<std::shared_ptr<EnterpriseInstaller::Operation>>& operations) {
        this->StartBatch(callback, [&](TolvInstaller::OperationLauncher& launcher) {
            for (const auto& operation : operations) launcher.Add(operation);
        });
    }
};

// Handles this thread's messages until `done` holds (or a long guard time
// has passed, which fails the test instead of hanging it), then whatever
// is queued; `meanwhile`, when given, runs each round.
inline bool PumpUntil(const std::function<bool()>& done,
                      const std::function<void()>& meanwhile = {}) {
    for (int rounds = 0; rounds < 20000 && !done(); ++rounds) {
        if (meanwhile) meanwhile();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, meanwhile ? 1 : 10, QS_ALLINPUT);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    return done();
}

// The outcome of a batch (its one callback).
inline bool AwaitOutcome(flowtest::RecordingCallback& callback,
                         const std::function<void()>& meanwhile = {}) {
    return PumpUntil([&] { return !callback.calls.empty(); }, meanwhile);
}

// The operations the log shows started, in order.
inline std::vector<std::string> Started(flowtest::LogProbe& log) {
    const std::string head = "Operation '";
    const std::string tail = "' has started.";
    std::vector<std::string> names;
    for (const std::string& line : log.Lines())
        if (line.size() > head.size() + tail.size() && line.starts_with(head) &&
            line.ends_with(tail))
            names.push_back(line.substr(head.size(), line.size() - head.size() - tail.size()));
    return names;
}

}  // namespace executortest
