// Dedicated threads under their creator's impersonation, the thread pool
// and thread-local slots.
#include "core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/sync.h"
#include "core/thread_pool.h"
#include "core/tls.h"
#include "support/core/core_assert_capture.h"
#include "winsys/testing.h"
#include "winsys/testing_security.h"
#include "winsys/windows.h"

namespace {

using coretest::AssertionCapture;

// The user name of the calling thread's effective token ("" when it does
// not impersonate).
std::u16string ImpersonatedUser() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return u"";
    std::vector<BYTE> buffer(512);
    DWORD size = 0;
    std::u16string name;
    if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                            &size)) {
        auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
        WCHAR account[257], domain[257];
        DWORD accountSize = 257, domainSize = 257;
        SID_NAME_USE use;
        if (LookupAccountSidW(nullptr, user->User.Sid, account, &accountSize, domain, &domainSize,
                              &use))
            name.assign(account, accountSize);
    }
    CloseHandle(token);
    return name;
}

class ImpersonationTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::LoadAccounts(
            "users:\n"
            "  - name: alice\n"
            "    password: wonder-land\n"
            "    groups: [Users]\n");
        ASSERT_TRUE(LogonUserW(u"alice", u".", u"wonder-land", LOGON32_LOGON_INTERACTIVE,
                               LOGON32_PROVIDER_DEFAULT, &Token));
    }
    void TearDown() override {
        RevertToSelf();
        if (Token) CloseHandle(Token);
        winsys::testing::LoadAccounts("");
    }
    HANDLE Token = nullptr;
};

struct Seen {
    std::u16string user;
    DWORD threadId = 0;
};

DWORD RecordUser(void* argument) {
    auto* seen = static_cast<Seen*>(argument);
    seen->user = ImpersonatedUser();
    seen->threadId = GetCurrentThreadId();
    return 42;
}

TEST_F(ImpersonationTest, ThreadRunsAsTheUserItsCreatorImpersonates) {
    ASSERT_TRUE(ImpersonateLoggedOnUser(Token));
    ASSERT_EQ(ImpersonatedUser(), u"alice");
    Seen seen;
    {
        Common::Thread thread(&RecordUser, &seen);
        // The creator impersonates again once the thread is started.
        EXPECT_EQ(ImpersonatedUser(), u"alice");
        thread.Wait();
        EXPECT_EQ(thread.GetExitCode(), 42u);
        EXPECT_EQ(seen.threadId, thread.GetId());
    }
    EXPECT_EQ(seen.user, u"alice");

    // Without impersonation the thread runs as the process.
    ASSERT_TRUE(RevertToSelf());
    Seen plain;
    Common::Thread thread(&RecordUser, &plain);
    thread.Wait();
    EXPECT_EQ(plain.user, u"");
}

TEST_F(ImpersonationTest, PoolWorkerCreatedUnderImpersonationRunsAsThatUser) {
    Common::ThreadPool pool;
    ASSERT_TRUE(ImpersonateLoggedOnUser(Token));
    Seen seen;
    auto job = pool.CreateThread(&RecordUser, &seen, Common::PRIORITY_NORMAL);
    job->Wait();
    EXPECT_EQ(seen.user, u"alice");
    EXPECT_EQ(ImpersonatedUser(), u"alice");
    job.reset();
    RevertToSelf();
}

TEST_F(ImpersonationTest, FailedStartThrowsCode7WithErrnoAndKeepsTheCallerImpersonating) {
    ASSERT_TRUE(ImpersonateLoggedOnUser(Token));
    winsys::testing::FailNextCalls("CreateThread", 1, ERROR_NOT_ENOUGH_MEMORY);
    Seen seen;
    try {
        Common::Thread thread(&RecordUser, &seen);
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 7u);
        EXPECT_EQ(error.Head()->location.line, 201u);
        EXPECT_EQ(error.GetNumber("Errno"), static_cast<std::uint64_t>(EAGAIN));
    }
    EXPECT_EQ(ImpersonatedUser(), u"alice");

    // The pool reports its own failure, with the thread's as cause.
    Common::ThreadPool pool;
    winsys::testing::FailNextCalls("CreateThread", 1, ERROR_NOT_ENOUGH_MEMORY);
    try {
        pool.CreateThread(&RecordUser, &seen);
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 7u);
        EXPECT_EQ(std::string(error.Head()->location.function), "Common::ThreadPool::CreateThread");
        EXPECT_EQ(error.Head()->location.line, 128u);
        EXPECT_EQ(error.GetCause().GetCode(), 7u);
    }
    EXPECT_EQ(pool.GetActiveThreadCount(), 0u);
    EXPECT_EQ(ImpersonatedUser(), u"alice");
}

TEST(Thread, FailingToOpenTheTokenThrowsCode7WithTheCause) {
    AssertionCapture capture;
    winsys::testing::FailNextCalls("OpenThreadToken", 1, ERROR_ACCESS_DENIED);
    Seen seen;
    try {
        Common::Thread thread(&RecordUser, &seen);
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 7u);
        EXPECT_EQ(error.Head()->location.line, 176u);
        EXPECT_EQ(std::string(error.Head()->location.function), "Common::Thread::Thread");
        EXPECT_TRUE(error.GetCause().IsSet());
    }
    auto texts = AssertionCapture::Expressions();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "!\"Cannot open thread token\"");
}

struct Gate {
    Common::Event open{true, false};
    std::atomic<int> runs{0};
};

DWORD WaitAtGate(void* argument) {
    auto* gate = static_cast<Gate*>(argument);
    gate->open.Wait();
    gate->runs.fetch_add(1);
    return 7;
}

TEST(Thread, OutlivesItsObjectAndWaitForTellsRunningFromFinished) {
    Gate gate;
    Common::Event* open = &gate.open;
    {
        auto* thread = new Common::Thread(&WaitAtGate, &gate);
        EXPECT_FALSE(thread->WaitFor(0));
        delete thread;  // the thread goes on
    }
    open->Set();
    for (int i = 0; i < 500 && gate.runs.load() == 0; ++i) Common::Sleep(2);
    EXPECT_EQ(gate.runs.load(), 1);

    Common::Thread done(&WaitAtGate, &gate);
    done.Wait();
    EXPECT_TRUE(done.WaitFor(0));
    EXPECT_EQ(done.GetExitCode(), 7u);
}

TEST(Thread, TerminatedThreadEndsForItsWaitersAndMayOutliveItsObject) {
    auto* gate = new Gate;
    {
        Common::Thread thread(&WaitAtGate, gate);
        EXPECT_FALSE(thread.WaitFor(0));
        thread.Terminate();
        EXPECT_TRUE(thread.WaitFor(1000));
        EXPECT_EQ(thread.GetExitCode(), 0xFFFFFFFFu);
    }
    // The real thread still runs here; it finishes and frees what it shares
    // with the (gone) object on its own.
    gate->open.Set();
    for (int i = 0; i < 500 && gate->runs.load() == 0; ++i) Common::Sleep(2);
    EXPECT_EQ(gate->runs.load(), 1);
    Common::Sleep(20);
    delete gate;
}

TEST(Thread, PriorityMapsToAndFromWindowsLevels) {
    Gate gate;
    Common::Thread thread(&WaitAtGate, &gate);
    for (int priority : {Common::PRIORITY_IDLE, Common::PRIORITY_BELOW_NORMAL,
                         Common::PRIORITY_ABOVE_NORMAL, Common::PRIORITY_NORMAL}) {
        thread.SetPriority(priority);
        EXPECT_EQ(thread.GetPriority(), priority);
    }
    Common::SetThreadPriority(thread.GetHandle(), 99);  // anything else: normal
    EXPECT_EQ(GetThreadPriority(thread.GetHandle()), THREAD_PRIORITY_NORMAL);
    gate.open.Set();
    thread.Wait();
}

DWORD ReturnThreadId(void*) {
    return GetCurrentThreadId();
}

TEST(ThreadPool, ReusesAWorkerOnceItsJobEndedAndItsAccessorWasReleased) {
    Common::ThreadPool pool;
    auto first = pool.CreateThread(&ReturnThreadId, nullptr);
    first->Wait();
    DWORD firstThread = first->GetExitCode();
    EXPECT_EQ(first->GetId(), firstThread);
    first.reset();
    auto second = pool.CreateThread(&ReturnThreadId, nullptr);
    second->Wait();
    EXPECT_EQ(second->GetExitCode(), firstThread);

    // While an accessor is held, its worker is not handed out again.
    auto third = pool.CreateThread(&ReturnThreadId, nullptr);
    third->Wait();
    EXPECT_NE(third->GetExitCode(), firstThread);
    EXPECT_EQ(pool.GetActiveThreadCount(), 2u);
    second.reset();
    third.reset();
    EXPECT_EQ(pool.GetActiveThreadCount(), 0u);
    EXPECT_EQ(pool.GetFreeThreadCount(), 2u);
}

TEST(ThreadPool, KeepsSixteenIdleWorkersAndStopsTheSeventeenth) {
    Common::ThreadPool pool;
    Gate gate;
    std::vector<std::unique_ptr<Common::ThreadAccessor>> jobs;
    std::set<DWORD> ids;
    for (int i = 0; i < 17; ++i) {
        jobs.push_back(pool.CreateThread(&WaitAtGate, &gate));
        ids.insert(jobs.back()->GetId());
    }
    EXPECT_EQ(ids.size(), 17u);
    gate.open.Set();
    for (auto& job : jobs) job->Wait();
    jobs.clear();
    EXPECT_EQ(pool.GetFreeThreadCount(), 16u);
    EXPECT_EQ(pool.GetActiveThreadCount(), 0u);
    EXPECT_EQ(gate.runs.load(), 17);
}

TEST(ThreadPool, AccessorOfAJobRefusesTerminateAndSetPriority) {
    AssertionCapture capture;
    Common::ThreadPool pool;
    Gate gate;
    auto job = pool.CreateThread(&WaitAtGate, &gate, Common::PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(job->GetPriority(), Common::PRIORITY_BELOW_NORMAL);
    EXPECT_FALSE(job->WaitFor(0));
    job->SetPriority(Common::PRIORITY_ABOVE_NORMAL);
    job->Terminate();
    EXPECT_EQ(job->GetPriority(), Common::PRIORITY_BELOW_NORMAL);
    EXPECT_FALSE(job->WaitFor(20));  // still running
    gate.open.Set();
    EXPECT_TRUE(job->WaitFor(5000));
    EXPECT_EQ(job->GetExitCode(), 7u);
    auto texts = AssertionCapture::Expressions();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "!\"not supported for a pool thread\"");
    EXPECT_EQ(texts[1], "!\"not supported for a pool thread\"");
}

TEST(ThreadPool, DefaultPoolIsOneProcessWideInstance) {
    EXPECT_EQ(&Common::GetDefaultThreadPool(), &Common::GetDefaultThreadPool());
    auto job = Common::GetDefaultThreadPool().CreateThread(&ReturnThreadId, nullptr);
    job->Wait();
    EXPECT_NE(job->GetExitCode(), GetCurrentThreadId());
}

TEST(Tls, SlotsHoldPerThreadValues) {
    DWORD key = Common::Tls::Alloc();
    ASSERT_NE(key, Common::Tls::OUT_OF_INDEXES);
    int value = 5;
    ASSERT_TRUE(TlsSetValue(key, &value));
    EXPECT_EQ(Common::Tls::GetValue(key), &value);
    void* other = &value;
    std::pair<DWORD, void**> slot(key, &other);
    Common::Thread thread(
        [](void* argument) -> DWORD {
            auto* slot = static_cast<std::pair<DWORD, void**>*>(argument);
            *slot->second = Common::Tls::GetValue(slot->first);
            return 0;
        },
        &slot);
    thread.Wait();
    EXPECT_EQ(other, nullptr);
    EXPECT_TRUE(Common::Tls::Free(key));

    AssertionCapture capture;
    EXPECT_FALSE(Common::Tls::Free(Common::Tls::OUT_OF_INDEXES));
    auto texts = AssertionCapture::Expressions();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "key != Common::Tls::OUT_OF_INDEXES");
}

}  // namespace
