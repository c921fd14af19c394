#include "agentcore/retry.h"

#include <algorithm>
#include <memory>
#include <new>

#include "system_clock.h"
#include "winsys/sync.h"

namespace Pdx {

void RetryWaiterRegistry::AbortAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (RetryWaiter* waiter : waiters_) waiter->Cancel();
}

RetryWaiter::RetryWaiter(RetryWaiterRegistry& registry, std::int64_t initialDelayMs,
                         std::int64_t budgetMs)
    : registry_(registry),
      cancelEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      delayMs_(initialDelayMs),
      remainingMs_(budgetMs) {
    if (!cancelEvent_) throw std::bad_alloc();
    std::lock_guard<std::mutex> guard(registry_.mutex_);
    registry_.waiters_.insert(this);
}

RetryWaiter::~RetryWaiter() {
    {
        std::lock_guard<std::mutex> guard(registry_.mutex_);
        registry_.waiters_.erase(this);
    }
    CloseHandle(cancelEvent_);
}

void RetryWaiter::Cancel() {
    std::lock_guard<std::mutex> guard(mutex_);
    cancelled_ = true;
    SetEvent(cancelEvent_);
}

std::int64_t RetryWaiter::RemainingBudget() {
    std::lock_guard<std::mutex> guard(mutex_);
    return remainingMs_;
}

bool RetryWaiter::Wait(std::int64_t minimumDelayMs) {
    std::int64_t waitMs;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (cancelled_) return true;
        delayMs_ = std::max(delayMs_, minimumDelayMs);
        waitMs = std::min(delayMs_, remainingMs_);
        if (waitMs <= 0) return false;
        remainingMs_ -= waitMs;
        delayMs_ = delayMs_ > INT64_MAX / 2 ? INT64_MAX : delayMs_ * 2;
    }
    // A wait longer than a DWORD holds (INFINITE included) goes in parts.
    constexpr std::int64_t kLongestPart = 0x7FFFFFFF;
    while (waitMs > 0) {
        const std::int64_t part = std::min(waitMs, kLongestPart);
        if (WaitForSingleObject(cancelEvent_, static_cast<DWORD>(part)) == WAIT_OBJECT_0) break;
        waitMs -= part;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    return cancelled_;
}

bool IsRetryableHttpError(const PdxErrorException& e) {
    const std::int32_t s = e.http_status;
    if (s == 0 || s == 501 || s == 505) return false;
    if (s == 429) return true;
    if (s >= 500 && s <= 599) return e.domain == "AGENT_CORE";
    return false;
}

void RetryOperation(const std::function<void()>& operation, const RetryPolicy& policy,
                    RetryWaiterRegistry& registry) {
    const std::int64_t budget = policy.budgetMs > static_cast<std::uint64_t>(INT64_MAX)
                                    ? INT64_MAX
                                    : static_cast<std::int64_t>(policy.budgetMs);
    RetryWaiter waiter(registry, 500, budget);
    const std::int64_t start = SystemTimeMs();
    std::uint64_t retries = 0;
    for (;;) {
        const std::int64_t attemptStart = SystemTimeMs();
        try {
            operation();
            return;
        } catch (const PdxErrorException& e) {
            const bool retryable = e.code == kConnectionError || e.code == kUnsupportedProtocol ||
                                   (e.http_status != 0 && IsRetryableHttpError(e));
            const std::int64_t elapsed = SystemTimeMs() - start;
            bool giveUp = waiter.RemainingBudget() <= 0;
            if (!giveUp && !retryable) {
                std::unique_ptr<pdx_error_t, bool (*)(pdx_error_t*)> record(ErrorFromException(e),
                                                                            &pdx_error_free);
                giveUp = !policy.ShouldRetry(record.get(), static_cast<std::uint32_t>(elapsed));
            }
            if (giveUp) {
                if (e.code == kConnectionError)
                    throw PdxErrorException(kConnectionError,
                                            "operation failed after " + std::to_string(elapsed) +
                                                " ms, " + std::to_string(retries) + " retries\n");
                throw;
            }
            const std::int64_t requested =
                e.retry_after_ms > 0 ? e.retry_after_ms : SystemTimeMs() - attemptStart;
            if (waiter.Wait(requested))
                throw PdxErrorException(kAborted, "the request is aborted by client");
            ++retries;
            Log(kLogWarning, "retrying operation after ", SystemTimeMs() - start, " ms, attempt ",
                retries, ", reason ", e.what());
        }
    }
}

}  // namespace Pdx
