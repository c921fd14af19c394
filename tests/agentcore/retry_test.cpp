// Abortable retry waits and the retry loop, under the virtual clock: the
// test thread lets each pause pass once the loop waits for it, so every
// pause's length is checked exactly.
#include "agentcore/retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "agentcore/request.h"
#include "support/agentcore/agentcore_fixture.h"
#include "support/check_result.h"
#include "winsys/sync.h"

namespace {

using namespace Pdx;

// Lets the pauses `waits` pass, in order, each once something waits for
// exactly that long.
[[nodiscard]] ::testing::AssertionResult Drive(const std::vector<ULONGLONG>& waits) {
    for (ULONGLONG w : waits) {
        const ULONGLONG deadline = GetTickCount64() + w;
        CHECK_TRUE(winsys::testing::AwaitTimedWaitUntil(deadline, 5000)) << "no wait of " << w;
        winsys::testing::AdvanceClock(w);
    }
    return ::testing::AssertionSuccess();
}

class Retry : public ::testing::Test {
protected:
    void SetUp() override { winsys::testing::UseVirtualClock(true); }
    void TearDown() override { winsys::testing::UseVirtualClock(false); }

    // Runs the loop on a thread; its failure, or code -1 for success.
    std::thread Run(std::function<void()> op, RetryPolicy policy) {
        return std::thread([this, op = std::move(op), policy] {
            try {
                RetryOperation(op, policy, registry_);
                code_ = -1;
            } catch (const PdxErrorException& e) {
                code_ = e.code;
                message_ = e.message;
            }
        });
    }
    RetryPolicy Budget(std::uint64_t ms) {
        RetryPolicy p;
        p.budgetMs = ms;
        return p;
    }

    RetryWaiterRegistry registry_;
    std::atomic<std::int32_t> code_{0};
    std::string message_;
};

TEST_F(Retry, WaiterDoublesWithinTheBudget) {
    RetryWaiter waiter(registry_, 500, 15000);
    std::vector<bool> results;
    std::thread t([&] {
        for (int i = 0; i < 6; ++i) results.push_back(waiter.Wait(0));
    });
    ASSERT_TRUE(Drive({500, 1000, 2000, 4000, 7500}));
    t.join();
    EXPECT_EQ(results, std::vector<bool>(6, false));

    RetryWaiter longer(registry_, 500, 15000);
    std::thread u([&] { longer.Wait(3000), longer.Wait(0); });
    ASSERT_TRUE(Drive({3000, 6000}));
    u.join();
    RetryWaiter none(registry_, 500, 0);
    EXPECT_FALSE(none.Wait(100));
}

TEST_F(Retry, AbortWakesTheWaiterForGood) {
    RetryWaiter waiter(registry_, 4000, 15000);
    std::atomic<int> result{-1};
    std::thread t([&] { result = waiter.Wait(0) ? 1 : 0; });
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(GetTickCount64() + 4000, 5000));
    registry_.AbortAll();
    t.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_TRUE(waiter.Wait(0));
    RetryWaiter later(registry_, 500, 1000);  // made after the abort
    std::thread u([&] { result = later.Wait(0) ? 1 : 0; });
    ASSERT_TRUE(Drive({500}));
    u.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(Retry, PersistentConnectionErrorsGiveUpAfterFiveRetries) {
    agentcore_test::LogCapture log(kLogWarning);
    int attempts = 0;
    std::thread t = Run(
        [&] {
            ++attempts;
            throw PdxErrorException(3, "down");
        },
        Budget(15000));
    ASSERT_TRUE(Drive({500, 1000, 2000, 4000, 7500}));
    t.join();
    EXPECT_EQ(code_.load(), 3);
    EXPECT_EQ(attempts, 6);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(message_, m, std::regex("operation failed after (\\d+) ms, 5 retries\n")))
        << message_;
    EXPECT_GE(std::stoll(m[1]), 15000);
    EXPECT_EQ(log.Count("level=warn; message=retrying operation after "), 5);
    EXPECT_TRUE(log.Has(", attempt 5, reason \n\tError Code: 3\n\tDescription: down"));
}

PdxErrorException HttpError(int status, const std::string& domain, std::int64_t retryAfterMs = 0) {
    Response r;
    r.status = status;
    r.request = "GET /x";
    r.retryAfterMs = retryAfterMs;
    if (!domain.empty()) {
        r.headers = {"Content-Type: application/json"};
        r.body = "{\"domain\":\"" + domain + "\"}";
    }
    return PdxErrorException(r);
}

TEST_F(Retry, WhichHttpFailuresAreRetried) {
    const struct {
        PdxErrorException error;
        bool retried;
        ULONGLONG pause;
    } cases[] = {
        {HttpError(503, "AGENT_CORE", 2000), true, 2000},
        {HttpError(503, "AGENT_CORE"), true, 500},
        {HttpError(503, ""), false, 0},
        {HttpError(501, "AGENT_CORE"), false, 0},
        {HttpError(429, ""), true, 500},
        {HttpError(404, "AGENT_CORE"), false, 0},
        {PdxErrorException(13, "odd scheme"), true, 500},
    };
    for (const auto& c : cases) {
        int attempts = 0;
        std::thread t = Run(
            [&] {
                if (attempts++ == 0) throw c.error;
            },
            Budget(15000));
        if (c.retried) {
            ASSERT_TRUE(Drive({c.pause}));
        }
        t.join();
        EXPECT_EQ(code_.load(), c.retried ? -1 : c.error.code) << c.error.what();
        EXPECT_EQ(attempts, c.retried ? 2 : 1) << c.error.what();
    }
}

TEST_F(Retry, CallbackDecidesTheRest) {
    static int asked;
    asked = 0;
    RetryPolicy policy = Budget(15000);
    policy.callback = [](const pdx_error_t* e, std::uint32_t, void* context) {
        EXPECT_EQ(e->code, 5);
        EXPECT_EQ(context, &asked);
        return asked++ == 0;
    };
    policy.context = &asked;
    int attempts = 0;
    std::thread t = Run(
        [&] {
            ++attempts;
            throw HttpError(401, "");
        },
        policy);
    ASSERT_TRUE(Drive({500}));
    t.join();
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(code_.load(), 5);

    // No budget: the first failure ends the loop; the callback is not asked.
    asked = 0;
    policy.budgetMs = 0;
    std::thread u = Run([] { throw HttpError(401, ""); }, policy);
    u.join();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(code_.load(), 5);
}

TEST_F(Retry, AbortDuringAPauseEndsWithCode12) {
    std::thread t = Run([] { throw PdxErrorException(3, ""); }, Budget(15000));
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(GetTickCount64() + 500, 5000));
    registry_.AbortAll();
    t.join();
    EXPECT_EQ(code_.load(), 12);
    EXPECT_EQ(message_, "the request is aborted by client");
}

TEST_F(Retry, SuccessAndForeignExceptions) {
    agentcore_test::LogCapture log;
    int attempts = 0;
    RetryOperation([&] { ++attempts; }, Budget(15000), registry_);
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(log.Records().empty());
    EXPECT_THROW(RetryOperation([] { throw std::runtime_error("x"); }, Budget(15000), registry_),
                 std::runtime_error);
}

}  // namespace
