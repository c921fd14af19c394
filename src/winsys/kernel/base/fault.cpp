#include "internal/fault.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "internal/hooks.h"
#include "winsys/testing.h"

namespace winsys {
namespace {

struct Armed {
    unsigned count = 0;
    DWORD error = 0;
};

std::mutex g_lock;
std::map<std::string, Armed>& Failures() {
    static auto* m = new std::map<std::string, Armed>;
    return *m;
}
using fault_detail::g_armed;

const bool g_registered = (AddResetHook(&testing::ClearFailures), true);

}  // namespace

namespace fault_detail {

std::atomic<unsigned> g_armed{0};

// The armed case, kept out of InjectedFailure so that the common answer
// (nothing armed) costs one load and no register saves.
[[gnu::noinline]] bool TakeFailure(const char* function) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = Failures().find(function);
    if (it == Failures().end() || it->second.count == 0) return false;
    DWORD error = it->second.error;
    if (--it->second.count == 0) {
        Failures().erase(it);
        g_armed.fetch_sub(1, std::memory_order_release);
    }
    SetLastError(error);
    return true;
}

}  // namespace fault_detail

bool AnyFailureArmed() {
    return g_armed.load(std::memory_order_acquire) != 0;
}

namespace testing {

void FailNextCalls(const std::string& function, unsigned count, DWORD error) {
    (void)g_registered;
    std::lock_guard<std::mutex> g(g_lock);
    auto& failures = Failures();
    bool existed = failures.count(function) != 0;
    if (count == 0) {
        if (existed) {
            failures.erase(function);
            g_armed.fetch_sub(1);
        }
        return;
    }
    failures[function] = Armed{count, error};
    if (!existed) g_armed.fetch_add(1);
}

void ClearFailures() {
    std::lock_guard<std::mutex> g(g_lock);
    Failures().clear();
    g_armed.store(0);
}

}  // namespace testing
}  // namespace winsys
