// The thread execution state: kept per thread and recorded, never carried
// out (there is no power management to ask).
#include "winsys/power.h"

#include <mutex>
#include <vector>

#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/modules.h"
#include "winsys/testing_ui.h"

namespace winsys {
namespace {

constexpr EXECUTION_STATE kKnown = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_USER_PRESENT |
                                   ES_AWAYMODE_REQUIRED | ES_CONTINUOUS;

thread_local EXECUTION_STATE t_state = ES_CONTINUOUS;

struct Recorder {
    std::mutex lock;
    std::vector<testing::ExecutionStateCall> calls;
};
Recorder& Calls() {
    static Recorder* recorder = new Recorder;
    return *recorder;
}

void Record(EXECUTION_STATE flags, EXECUTION_STATE previous) {
    std::lock_guard<std::mutex> guard(Calls().lock);
    Calls().calls.push_back({GetCurrentThreadId(), flags, previous});
}

void ResetRecorder() {
    std::lock_guard<std::mutex> guard(Calls().lock);
    Calls().calls.clear();
}
[[maybe_unused]] const bool g_registered = (AddResetHook(&ResetRecorder), true);

}  // namespace

namespace testing {

std::vector<ExecutionStateCall> ExecutionStateCalls() {
    std::lock_guard<std::mutex> guard(Calls().lock);
    return Calls().calls;
}

void ClearExecutionStateCalls() {
    ResetRecorder();
}

}  // namespace testing
}  // namespace winsys

EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE esFlags) {
    if (winsys::InjectedFailure("SetThreadExecutionState")) {
        winsys::Record(esFlags, 0);
        return 0;
    }
    const bool invalid = (esFlags & ~winsys::kKnown) != 0 || (esFlags & ES_USER_PRESENT) != 0 ||
                         ((esFlags & ES_AWAYMODE_REQUIRED) && !(esFlags & ES_CONTINUOUS));
    if (invalid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        winsys::Record(esFlags, 0);
        return 0;
    }
    const EXECUTION_STATE previous = winsys::t_state;
    if (esFlags & ES_CONTINUOUS) winsys::t_state = esFlags;
    winsys::Record(esFlags, previous);
    return previous;
}

namespace {
[[maybe_unused]] const bool g_export = winsys::RegisterExport(
    "kernel32.dll", "SetThreadExecutionState", reinterpret_cast<void*>(&SetThreadExecutionState));
}
