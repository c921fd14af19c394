// Abortable waits between the attempts of a retried operation, and the
// retry loop of the client's operations.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

#include "agentcore/errors.h"
#include "agentcore/library_settings.h"
#include "winsys/base.h"

namespace Pdx {

class RetryWaiter;

// The waiters of one client; AbortAll wakes all of them.
class RetryWaiterRegistry {
public:
    RetryWaiterRegistry() = default;
    RetryWaiterRegistry(const RetryWaiterRegistry&) = delete;
    RetryWaiterRegistry& operator=(const RetryWaiterRegistry&) = delete;
    void AbortAll();

private:
    friend class RetryWaiter;
    std::mutex mutex_;
    std::set<RetryWaiter*> waiters_;  // guarded by mutex_
};

// The pauses of one retried operation. Lock order: the registry's mutex,
// then the waiter's; Wait takes only the waiter's and sleeps outside it on
// a manual-reset event that the abort sets under the waiter's mutex, so an
// abort between the decision and the sleep is never lost.
class RetryWaiter {
public:
    RetryWaiter(RetryWaiterRegistry& registry, std::int64_t initialDelayMs, std::int64_t budgetMs);
    ~RetryWaiter();
    RetryWaiter(const RetryWaiter&) = delete;
    RetryWaiter& operator=(const RetryWaiter&) = delete;

    // Sleeps the larger of the current delay and `minimumDelayMs`, cut to
    // the remaining budget; true when cancelled. False at once when no
    // budget is left.
    bool Wait(std::int64_t minimumDelayMs);
    std::int64_t RemainingBudget();

private:
    friend class RetryWaiterRegistry;
    void Cancel();

    RetryWaiterRegistry& registry_;
    std::mutex mutex_;
    HANDLE cancelEvent_;
    bool cancelled_ = false;    // guarded by mutex_
    std::int64_t delayMs_;      // guarded by mutex_
    std::int64_t remainingMs_;  // guarded by mutex_
};

bool IsRetryableHttpError(const PdxErrorException& e);

// Runs `operation` until it succeeds, its failure is not retried or the
// policy's budget is spent; pauses are waiters of `registry`.
void RetryOperation(const std::function<void()>& operation, const RetryPolicy& policy,
                    RetryWaiterRegistry& registry);

}  // namespace Pdx
