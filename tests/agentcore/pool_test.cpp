// The easy-handle pool: capacity, reuse, draining.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "agentcore/handle_pool.h"
#include "support/agentcore/agentcore_fixture.h"

namespace {

TEST(HandlePool, CapacityZeroIsRefused) {
    try {
        Pdx::CURLEasyHandlePool pool(0);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "CURLEasyHandlePool: pool capacity must be greater than zero");
    }
}

TEST(HandlePool, SecondBorrowerWaitsAndGetsTheSameHandle) {
    agentcore_test::LogCapture log;
    Pdx::CURLEasyHandlePool pool(1);
    EXPECT_TRUE(log.Has("CURLEasyHandlePool: pool is created with capacity of 1 handles"));
    Pdx::BorrowedHandle first = pool.Borrow();
    CURL* handle = first.Get();
    ASSERT_NE(handle, nullptr);
    curl_easy_setopt(handle, CURLOPT_URL, "http://127.0.0.1:1/left-over");
    EXPECT_TRUE(log.Has("CURLEasyHandlePool: pool capacity exhausted (1/1 handles are borrowed)"));
    // The borrower can only get the handle once the first one is back.
    std::atomic<bool> released{false};
    std::atomic<bool> gotBeforeRelease{false};
    CURL* second = nullptr;
    std::thread borrower([&] {
        Pdx::BorrowedHandle h = pool.Borrow();
        gotBeforeRelease = !released.load();
        second = h.Get();
    });
    released = true;
    first.Release();
    borrower.join();
    EXPECT_FALSE(gotBeforeRelease.load());
    EXPECT_EQ(second, handle);
    EXPECT_TRUE(log.Has("is returned to the pool (notify one) (0/1 handles are borrowed)"));
    // The handle came back reset: no URL from the first borrower.
    Pdx::BorrowedHandle again = pool.Borrow();
    char* url = nullptr;
    curl_easy_getinfo(again.Get(), CURLINFO_EFFECTIVE_URL, &url);
    EXPECT_TRUE(url == nullptr || std::string(url).empty()) << url;
}

TEST(HandlePool, DrainHoldsBorrowersUntilEveryHandleIsBack) {
    agentcore_test::LogCapture log;
    Pdx::CURLEasyHandlePool pool(4);
    pool.Drain();
    EXPECT_FALSE(pool.IsDraining());  // nothing out: nothing changes
    EXPECT_FALSE(log.Has("draining is requested"));
    Pdx::BorrowedHandle a = pool.Borrow(), b = pool.Borrow();
    pool.Drain();
    EXPECT_TRUE(pool.IsDraining());
    // The third borrower can only get a handle once both are back.
    std::atomic<bool> bothBack{false};
    std::atomic<bool> third{false};
    std::atomic<bool> thirdTooEarly{false};
    std::thread waiter([&] {
        Pdx::BorrowedHandle c = pool.Borrow();
        thirdTooEarly = !bothBack.load();
        third = true;
    });
    a.Release();
    EXPECT_TRUE(pool.IsDraining());
    EXPECT_TRUE(log.Has("(notify none)"));
    bothBack = true;
    b.Release();
    waiter.join();
    EXPECT_TRUE(third.load());
    EXPECT_FALSE(thirdTooEarly.load());
    EXPECT_FALSE(pool.IsDraining());
    EXPECT_EQ(log.Count("CURLEasyHandlePool: draining is completed"), 1);
    EXPECT_TRUE(log.Has("(notify all)"));
}

TEST(HandlePool, HandleOutlivingItsPoolIsCleanedUp) {
    agentcore_test::LogCapture log;
    Pdx::BorrowedHandle kept;
    {
        Pdx::CURLEasyHandlePool pool(2);
        kept = pool.Borrow();
    }
    kept.Release();
    EXPECT_TRUE(
        log.Has("level=warn; message=BorrowedHandle: origin pool has already been "
                "destroyed; cURL handle "));
}

}  // namespace
