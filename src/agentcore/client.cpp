// The shared token and retry state of the agent-core clients.
#include "agentcore/client.h"

#include <atomic>
#include <cstdlib>

#include "winsys/systime.h"

namespace Pdx {

namespace {

std::int64_t SystemTicks() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // FILETIME counts 100 ns steps from 1601; taking off the steps up to 1970 gives Unix time in
    // the same unit, so one second is 10000000 ticks.
    constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
    return static_cast<std::int64_t>(ticks - kUnixEpochTicks);
}

std::atomic<TickClock> tickClock{&SystemTicks};

}  // namespace

std::int64_t NowTicks() {
    return tickClock.load()();
}

void SetTickClock(TickClock clock) {
    // A null clock brings the system clock back, so NowTicks never calls through a null pointer.
    tickClock.store(clock ? clock : &SystemTicks);
}

std::string Client::GetValidAccessToken() {
    {
        std::lock_guard<std::mutex> guard(tokenMutex_);
        // 300000000 ticks of 100 ns are 30 s: a token with less time left than that already counts
        // as expired.
        if (tokenExpiry_ >= NowTicks() + 300000000) return accessToken_;
        Log(kLogDebug, "token has expired, try to refresh...");
    }
    // tokenMutex_ is not recursive and SetAccessToken locks it, so the scope above ends before the
    // refresh starts.
    return RefreshToken();
}

void Client::SetAccessToken(const AccessToken& token) {
    std::lock_guard<std::mutex> guard(tokenMutex_);
    if (&token.accessToken != &accessToken_) {
        tokenType_ = token.tokenType;
        accessToken_ = token.accessToken;
    }
    tokenExpiry_ = token.expiry;
}

// A budgetMs of 0 means "not set", which sends the search on from the request to the client, then
// the settings override, then the default.
RetryPolicy Client::SelectRetryPolicy(const Request* request) const {
    if (request && request->retryPolicy.budgetMs != 0) return request->retryPolicy;
    {
        std::lock_guard<std::mutex> guard(policyMutex_);
        if (retryPolicy_.budgetMs != 0) return retryPolicy_;
    }
    if (Settings().retryOverride.budgetMs != 0) return Settings().retryOverride;
    return Settings().DefaultRetryPolicy();
}

void Client::SetRetryPolicy(std::uint32_t budgetMs, RetryDecisionCallback callback, void* context) {
    std::lock_guard<std::mutex> guard(policyMutex_);
    retryPolicy_.budgetMs = budgetMs;
    retryPolicy_.callback = callback;
    retryPolicy_.context = context;
}

// A status outside 200 to 299 is thrown so that ExecuteWithRetry sees a failure, while `kept`
// holds the last response. A final error with a nonzero http_status is normally swallowed and
// `kept` goes to *out, which the caller owns.
void Client::PerformWithRetry(const std::function<Response()>& send, const RetryPolicy& policy,
                              bool raiseAgentErrors, Response** out) {
    Response kept;
    try {
        ExecuteWithRetry(
            [&] {
                kept = send();
                if (kept.status < 200 || kept.status > 299) throw PdxErrorException(kept);
            },
            policy);
    } catch (const PdxErrorException& e) {
        if (e.http_status == 0 || (raiseAgentErrors && IsAgentCoreError(e))) throw;
    }
    *out = new Response(std::move(kept));
}

bool IsAgentCoreError(const PdxErrorException& e) {
    // A 401 is left out whatever its domain, so PerformWithRetry hands it back as a response.
    if (e.http_status == 401) return false;
    return e.domain == "AGENT_CORE";
}

bool IsDependencyError(const PdxErrorException& e) {
    return e.domain == "AGENT_CORE" && e.reason == "DEPENDENCY_ERROR";
}

bool IsInvalidClientError(const PdxErrorException& e) {
    return e.http_status == 401 && (e.reason == "InvalidClient" || e.reason == "INVALID_CLIENT");
}

}  // namespace Pdx
