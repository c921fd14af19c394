// Named events, mutexes and semaphores shared by the processes of one
// machine: another process's handles, an owner killed with SIGKILL, bad
// names and a damaged store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "helpers/run_helper.h"
#include "internal/handles.h"
#include "internal/machine.h"
#include "winsys/windows.h"

namespace {

// A helper process started in the background; its first output line says
// it is ready.
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::string program = winsys_test::HelperPath("named_objects");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Reap();
        }
        if (out_ >= 0) ::close(out_);
    }
    // The first line the child writes ("" when it ended first).
    std::string Line() {
        std::string line;
        char c;
        while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void Kill() { ::kill(pid_, SIGKILL); }
    // The exit status (-1 when killed).
    int Reap() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -2;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST(SharedNames, AMutexOfAKilledProcessIsAbandonedToTheNextWaiter) {
    Child owner({"hold", "Global\\x"});
    ASSERT_EQ(owner.Line(), "held");
    HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\x");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(m, 30), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    // A second waiter in this process waits too; killed (not yet reaped, a
    // zombie), the owner hands the mutex on abandoned to the first waiter.
    HANDLE other = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\x");
    ASSERT_NE(other, nullptr);
    owner.Kill();
    HANDLE both[] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), m};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), WAIT_ABANDONED_0 + 1);
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);  // this thread owns it twice
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(owner.Reap(), -1);
    // Free now, and no longer abandoned.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    for (HANDLE h : {both[0], m, other}) CloseHandle(h);
    // With every handle closed and the owner gone, the name is free.
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\x"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(SharedNames, AMutexTakenWithoutContentionIsAbandonedWhenItsOwnerIsKilled) {
    // The other process takes the free mutex (and again) with no lock; a
    // waiter asleep here gets it abandoned once the owner is killed and
    // hands it on free.
    HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\taken");
    ASSERT_NE(m, nullptr);
    Child owner({"take", "Global\\taken"});
    ASSERT_EQ(owner.Line(), "held");
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    std::thread killer([&] {
        Sleep(50);
        owner.Kill();
    });
    EXPECT_EQ(WaitForSingleObject(m, 30000), WAIT_ABANDONED);
    killer.join();
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    std::atomic<DWORD> after{WAIT_FAILED};
    std::thread([&] {
        after = WaitForSingleObject(m, 0);
        if (after == WAIT_OBJECT_0) ReleaseMutex(m);
    }).join();
    EXPECT_EQ(after.load(), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(owner.Reap(), -1);
    CloseHandle(m);
}

TEST(SharedNames, NamedMutexHandlesThatShareACacheEntryStayApart) {
    // Handle values 4 * 4096 apart share the entry of the handles' cache
    // that the lock-free wait and release read; a closed value given again
    // reaches only its new mutex.
    HANDLE first = CreateMutexW(nullptr, FALSE, u"Global\\cache-a");
    ASSERT_NE(first, nullptr);
    const auto base = reinterpret_cast<UINT_PTR>(first);
    winsys::SetNextHandleValue(reinterpret_cast<HANDLE>(base + 4 * 4096));
    HANDLE second = CreateMutexW(nullptr, FALSE, u"Global\\cache-b");
    ASSERT_EQ(reinterpret_cast<UINT_PTR>(second), base + 4 * 4096);
    for (HANDLE held : {first, second}) {
        HANDLE other = held == first ? second : first;
        ASSERT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);
        std::atomic<DWORD> seen[2] = {WAIT_FAILED, WAIT_FAILED};
        std::thread([&] {
            seen[0] = WaitForSingleObject(held, 0);
            seen[1] = WaitForSingleObject(other, 0);
            if (seen[1] == WAIT_OBJECT_0) ReleaseMutex(other);
        }).join();
        EXPECT_EQ(seen[0].load(), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_EQ(seen[1].load(), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_FALSE(ReleaseMutex(other));
        EXPECT_TRUE(ReleaseMutex(held));
    }
    // `first` is held while closed; its value now names another mutex.
    ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    HANDLE keep = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\cache-a");
    ASSERT_TRUE(CloseHandle(first));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
    EXPECT_FALSE(ReleaseMutex(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    winsys::SetNextHandleValue(first);
    HANDLE again = CreateMutexW(nullptr, FALSE, u"Global\\cache-c");
    ASSERT_EQ(again, first);
    std::atomic<DWORD> other{WAIT_FAILED};
    std::thread([&] {
        other = WaitForSingleObject(again, 0);
        if (other == WAIT_OBJECT_0) ReleaseMutex(again);
    }).join();
    EXPECT_EQ(other.load(), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_FALSE(ReleaseMutex(again));  // this thread owns cache-a, not cache-c
    EXPECT_TRUE(ReleaseMutex(keep));
    for (HANDLE h : {second, again, keep}) CloseHandle(h);
}

TEST(SharedNames, AnEventSetElsewhereReleasesAWaitForAllWithALocalEvent) {
    HANDLE named = CreateEventW(nullptr, TRUE, FALSE, u"Global\\go");
    HANDLE local = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_TRUE(named && local);
    HANDLE both[] = {named, local};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(winsys_test::RunHelper("named_objects", {"set", "Global\\go"}).status, 0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
    // The auto-reset local event was taken with it; the named one stays set.
    EXPECT_EQ(WaitForSingleObject(local, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(named, 0), WAIT_OBJECT_0);

    // A waiter already asleep is woken by the other process's signal.
    ASSERT_TRUE(ResetEvent(named));
    std::thread setter([] {
        Sleep(50);
        EXPECT_EQ(winsys_test::RunHelper("named_objects", {"set", "go"}).status, 1);  // "Local\go"
        EXPECT_EQ(winsys_test::RunHelper("named_objects", {"set", "Global\\go"}).status, 0);
    });
    EXPECT_EQ(WaitForSingleObject(named, 10000), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(named);
    CloseHandle(local);
}

TEST(SharedNames, ASemaphoresCountIsShared) {
    HANDLE s = CreateSemaphoreW(nullptr, 0, 3, u"Local\\slots");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(winsys_test::RunHelper("named_objects", {"release", "slots", "2"}).status, 0);
    EXPECT_EQ(winsys_test::RunHelper("named_objects", {"release", "slots", "2"}).status, 1);
    // The second helper's first release went through: the count is full.
    EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);
}

TEST(SharedNames, BadNamesAndKinds) {
    std::u16string longName(MAX_PATH + 1, u'n');
    struct Case {
        std::u16string name;
        DWORD error;
    } cases[] = {
        {longName, ERROR_FILENAME_EXCED_RANGE},
        {u"Global\\a\\b", ERROR_BAD_PATHNAME},
        {u"Local\\a\\b", ERROR_BAD_PATHNAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        EXPECT_EQ(CreateMutexW(nullptr, FALSE, c.name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, c.name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    HANDLE m = CreateMutexW(nullptr, FALSE, std::u16string(MAX_PATH, u'n').c_str());
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, std::u16string(MAX_PATH, u'n').c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(m);
}

TEST(SharedNames, ADamagedStoreIsMadeAnewWithAWarning) {
    const std::string path = winsys::RootDir() + "/.winsys/objects.store";
    std::filesystem::create_directories(winsys::RootDir() + "/.winsys");
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"truncated", std::string(100, '\x57')},
        {"zeroed, a foreign size", std::string(1 << 20, '\0')},
        {"right size, wrong header", ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bytes.empty()) {  // a good store with its version changed
            ASSERT_EQ(winsys_test::RunHelper("named_objects", {"create", "y"}).status, 0);
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(8);
            f.put('\x7f');
        } else {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        }
        auto run = winsys_test::RunHelper("named_objects", {"create", "Global\\z"});
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.err.find("damaged; it is made anew"), std::string::npos) << run.err;
        // Made anew once: the next process finds it sound.
        run = winsys_test::RunHelper("named_objects", {"create", "Global\\z"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
    }
}

TEST(SharedNames, ThreadsOfOneProcessShareANamedMutexAndEvents) {
    // Four threads count under one named mutex, each through its own
    // handle, and hand a named auto-reset event round; a local event ends
    // their waits.
    constexpr int kThreads = 4, kTurns = 300;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE baton = CreateEventW(nullptr, FALSE, TRUE, u"Global\\baton");
    ASSERT_TRUE(done && baton);
    int counted = 0;  // guarded by the named mutex
    std::atomic<int> batons{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\count");
            HANDLE e = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, u"Global\\baton");
            for (int i = 0; i < kTurns; ++i) {
                ASSERT_EQ(WaitForSingleObject(m, 10000), WAIT_OBJECT_0);
                int seen = counted;
                counted = seen + 1;
                ASSERT_TRUE(ReleaseMutex(m));
                HANDLE either[] = {done, e};
                if (WaitForMultipleObjects(2, either, FALSE, 0) == WAIT_OBJECT_0 + 1) {
                    batons.fetch_add(1);
                    SetEvent(e);
                }
            }
            CloseHandle(m);
            CloseHandle(e);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counted, kThreads * kTurns);
    EXPECT_GT(batons.load(), 0);
    EXPECT_EQ(WaitForSingleObject(baton, 0), WAIT_OBJECT_0);  // the last holder set it again
    CloseHandle(baton);
    CloseHandle(done);
}

TEST(SharedNames, ProcessesKilledAtRandomPointsLeaveTheStoreUsable) {
    // Two children work on through the whole test; fifty more are killed
    // at random points of the same work, ten at a time.
    std::vector<std::unique_ptr<Child>> survivors;
    for (int i = 0; i < 2; ++i) {
        survivors.push_back(
            std::make_unique<Child>(std::vector<std::string>{"chaos", std::to_string(i)}));
        ASSERT_EQ(survivors.back()->Line(), "go");
    }
    std::mt19937 random(46);
    for (int batch = 0; batch < 5; ++batch) {
        std::vector<std::unique_ptr<Child>> victims;
        for (int i = 0; i < 10; ++i)
            victims.push_back(std::make_unique<Child>(
                std::vector<std::string>{"chaos", std::to_string(100 + batch * 10 + i)}));
        for (auto& v : victims) {
            EXPECT_EQ(v->Line(), "go");
            ::usleep(random() % 20000);
            v->Kill();
        }
        for (auto& v : victims) EXPECT_EQ(v->Reap(), -1);
    }
    // This process takes every mutex and the semaphore's whole count.
    for (const char16_t* name : {u"Global\\chaos-m0", u"Global\\chaos-m1", u"chaos-m2"}) {
        HANDLE m = CreateMutexW(nullptr, FALSE, name);
        ASSERT_NE(m, nullptr);
        DWORD r = WaitForSingleObject(m, 10000);
        EXPECT_TRUE(r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0) << r;
        EXPECT_TRUE(ReleaseMutex(m));
        CloseHandle(m);
    }
    HANDLE s = CreateSemaphoreW(nullptr, 2, 2, u"Global\\chaos-s0");
    ASSERT_NE(s, nullptr);
    // Counts a killed child held are lost, as on Windows; the survivors
    // give theirs back.
    EXPECT_NE(WaitForSingleObject(s, 10000), WAIT_FAILED);
    CloseHandle(s);
    HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\chaos-stop");
    ASSERT_NE(stop, nullptr);
    ASSERT_TRUE(SetEvent(stop));
    for (auto& s : survivors) EXPECT_EQ(s->Reap(), 0);
    CloseHandle(stop);
}

}  // namespace
