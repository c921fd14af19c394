#include "fs/change_notification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "fs/windows_dir.h"
#include "fs/winnt_dir.h"
#include "fs_fixture.h"
#include "winsys/windows.h"

namespace {

using fs_test::W;

std::atomic<bool> g_failReopen{false};

// The NT-path directory, whose reopening for a delivery can be made to
// fail.
class watched_dir : public winnt_dir {
public:
    using winnt_dir::winnt_dir;

    win32_dir* OpenWin32Dir(const char16_t* name) override {
        if (g_failReopen) return nullptr;
        std::u16string path;
        if (!NormalizeWindowsPath(m_path, name, false, path)) return nullptr;
        return new watched_dir(path, m_token);
    }
    std::uint32_t Cookie() const { return NotificationCookie(); }
};

// Counts deliveries and failures; optionally renews, or removes the
// registration of the directory that registered it, from inside the call.
// A new sink holds one reference, its creator's.
class counting_sink : public change_sink {
public:
    enum Mode { Nothing, Renew, RemoveOwner };
    explicit counting_sink(Mode mode = Renew) : mode(mode) {}

    void OnChange(i_dir* directory) override {
        std::lock_guard<std::mutex> guard(lock);
        if (!directory) {
            ++failures;
            return;
        }
        ++changes;
        auto* windows = dynamic_cast<win32_dir*>(directory);
        cookies.push_back(windows ? GetNotificationCookie(windows) : 0xFFFFFFFFu);
        paths.push_back(directory->GetPath());
        if (!expectFile.empty()) {
            // The delivered directory is a working directory of its own.
            std::unique_ptr<si_file> file(
                dynamic_cast<rio_dir*>(directory)->OpenI(expectFile.c_str(), true));
            if (file) ++filesSeen;
        }
        if (mode == Renew) directory->RenewNotification();
        if (mode == RemoveOwner && owner) {
            owner->EnableNotification(nullptr);
            ownerCookieAfter = owner->Cookie();
            directory->RenewNotification();  // the closed registration stays silent
        }
    }
    int Changes() {
        std::lock_guard<std::mutex> guard(lock);
        return changes;
    }
    int Failures() {
        std::lock_guard<std::mutex> guard(lock);
        return failures;
    }
    bool WaitFor(int wantChanges, int wantFailures = 0, int ms = 5000) {
        for (int i = 0; i < ms / 5; ++i) {
            if (Changes() >= wantChanges && Failures() >= wantFailures) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    Mode mode;
    watched_dir* owner = nullptr;
    std::uint32_t ownerCookieAfter = 99;
    std::u16string expectFile;
    int filesSeen = 0;
    std::mutex lock;
    int changes = 0;
    int failures = 0;
    std::vector<std::uint32_t> cookies;
    std::vector<std::u16string> paths;
};

class ChangeNotificationTest : public fs_test::DirTest {
protected:
    void TearDown() override {
        StopSentinel();
        g_failReopen = false;
        winsys::testing::ClearFailures();
        winsys::testing::UseVirtualClock(false);
        fs_test::DirTest::TearDown();
    }
    std::unique_ptr<watched_dir> Watched(const std::string& sub) {
        std::filesystem::create_directories(host_ + "/" + sub);
        return std::make_unique<watched_dir>(path_ + u"\\" + W(sub) + u"\\", nullptr);
    }
    void Touch(const std::string& rel) { std::ofstream(host_ + "/" + rel) << "x"; }
    // Whether no slot is held: a new registration gets cookie 1.
    [[nodiscard]] ::testing::AssertionResult NextRegistrationStartsAtOne() {
        auto other = Watched("o");
        auto* sink = new counting_sink;
        other->EnableNotification(sink);
        const std::uint32_t cookie = other->Cookie();
        other.reset();
        sink->Release();
        CHECK_EQ(cookie, 1u);
        return ::testing::AssertionSuccess();
    }
    // The sentinel: a registration made after those a test watches, in
    // their bucket. The bucket's worker waits on its armed registrations in
    // their order and delivers the first one signalled, and the stand-in
    // signals change handles in the order of the host's events; so once a
    // change made in the sentinel's folder after some step has reached the
    // sentinel's sink, every delivery that step caused for an earlier
    // registration has been made and its sink has returned.
    void StartSentinel() {
        sentinel_ = Watched("sentinel");
        sentinelSink_ = new counting_sink(counting_sink::Nothing);
        sentinel_->EnableNotification(sentinelSink_);
    }
    void StopSentinel() {
        sentinel_.reset();
        if (sentinelSink_) sentinelSink_->Release();
        sentinelSink_ = nullptr;
    }
    // Whether everything done so far has been delivered, or not, to the
    // registrations made before the sentinel.
    [[nodiscard]] ::testing::AssertionResult Settled() {
        CHECK_TRUE(sentinel_);
        sentinel_->RenewNotification();
        std::filesystem::create_directory(host_ + "/sentinel/" + std::to_string(++sentinelMarks_));
        CHECK_TRUE(sentinelSink_->WaitFor(sentinelMarks_));
        return ::testing::AssertionSuccess();
    }

private:
    std::unique_ptr<watched_dir> sentinel_;
    counting_sink* sentinelSink_ = nullptr;
    int sentinelMarks_ = 0;
};

// One delivery per arming: create, rename and remove each reach the sink as
// a reopened directory with the registration's cookie, changes made before
// renewing are not reported, and nothing comes after the removal.
TEST_F(ChangeNotificationTest, DeliversOncePerArmingAndStopsAfterRemoval) {
    auto dir = Watched("w");
    auto* sink = new counting_sink(counting_sink::Nothing);
    dir->EnableNotification(sink);
    ASSERT_EQ(dir->Cookie(), 1u);
    StartSentinel();

    std::filesystem::create_directory(host_ + "/w/made");  // create
    ASSERT_TRUE(sink->WaitFor(1));
    ASSERT_TRUE(Settled());
    std::filesystem::rename(host_ + "/w/made", host_ + "/w/renamed");  // not armed
    ASSERT_TRUE(Settled());
    EXPECT_EQ(sink->Changes(), 1);

    for (const char* step : {"rename", "remove"}) {
        dir->RenewNotification();
        dir->RenewNotification();  // renewing twice arms once
        if (std::string(step) == "rename")
            std::filesystem::rename(host_ + "/w/renamed", host_ + "/w/again");
        else
            std::filesystem::remove(host_ + "/w/again");
        int want = std::string(step) == "rename" ? 2 : 3;
        ASSERT_TRUE(sink->WaitFor(want)) << step;
        ASSERT_TRUE(Settled());
        EXPECT_EQ(sink->Changes(), want) << step;
    }
    for (auto c : sink->cookies) EXPECT_EQ(c, 1u);
    for (auto& p : sink->paths) EXPECT_EQ(p, dir->Path());

    dir->RenewNotification();
    dir->EnableNotification(nullptr);
    EXPECT_EQ(dir->Cookie(), 0u);
    std::filesystem::create_directory(host_ + "/w/after");
    ASSERT_TRUE(Settled());
    EXPECT_EQ(sink->Changes(), 3);
    EXPECT_EQ(sink->Failures(), 0);
    sink->Release();
    StopSentinel();

    // With every registration gone the list starts again at cookie 1.
    auto* sink2 = new counting_sink;
    dir->EnableNotification(sink2);
    EXPECT_EQ(dir->Cookie(), 1u);
    sink2->Release();  // the registration holds its own reference
    dir.reset();
}

// Registrations fill buckets of 63: the 64th starts the second bucket with
// cookie 64, and changes in every bucket are delivered. (Two buckets are
// used where the user's limit of inotify instances is below 256, else
// three.)
TEST_F(ChangeNotificationTest, RegistrationsSpreadOverBuckets) {
    auto* sink = new counting_sink(counting_sink::Nothing);
    std::vector<std::unique_ptr<watched_dir>> dirs;
    int limit = 128;
    std::ifstream("/proc/sys/fs/inotify/max_user_instances") >> limit;
    const int count = limit >= 256 ? 130 : 70;
    for (int i = 0; i < count; ++i) {
        dirs.push_back(Watched("d" + std::to_string(i)));
        dirs.back()->EnableNotification(sink);
        ASSERT_EQ(dirs.back()->Cookie(), static_cast<std::uint32_t>(i + 1));
    }
    EXPECT_EQ(dirs[63]->Cookie(), 64u);
    auto behind = Watched("behind");
    behind->EnableNotification(sink);
    ASSERT_EQ(behind->Cookie(), static_cast<std::uint32_t>(count + 1));
    const std::string last = "d" + std::to_string(count - 1);
    Touch("d0/a");
    Touch("d63/a");
    Touch(last + "/a");
    ASSERT_TRUE(sink->WaitFor(3));
    // Each bucket's worker delivers its registrations in their order, and
    // the changes are signalled in the order made: once a change of a
    // registration behind each of the three in its bucket has come, any
    // second delivery of theirs has come before it.
    std::vector<std::string> marks = {"d62", "behind"};
    if (count > 126) marks.push_back("d125");
    for (const std::string& m : marks) Touch(m + "/a");
    ASSERT_TRUE(sink->WaitFor(static_cast<int>(3 + marks.size())));
    {
        std::lock_guard<std::mutex> guard(sink->lock);
        std::vector<std::string> each = marks;
        for (const char* d : {"d0", "d63"}) each.push_back(d);
        each.push_back(last);
        EXPECT_EQ(sink->changes, static_cast<int>(each.size()));
        for (const std::string& d : each) {
            const std::u16string path = path_ + u"\\" + W(d) + u"\\";
            EXPECT_EQ(std::count(sink->paths.begin(), sink->paths.end(), path), 1) << d;
        }
    }
    behind.reset();

    // A freed slot is taken again by the next registration.
    dirs[5]->EnableNotification(nullptr);
    auto extra = Watched("extra");
    extra->EnableNotification(sink);
    EXPECT_EQ(extra->Cookie(), 6u);

    // Out-of-range cookies and a free slot change nothing.
    EXPECT_EQ(SetChangeNotification(1000, nullptr, dirs[0].get(), sink), 0u);
    HANDLE h = FindFirstChangeNotificationW(dirs[0]->Path().c_str(), FALSE, 1);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetChangeNotification(1000, h, nullptr, nullptr), 0u);
    EXPECT_FALSE(FindCloseChangeNotification(h));  // closed by the call
    RenewChangeNotification(1000);
    RenewChangeNotification(0);
    dirs[6]->EnableNotification(nullptr);
    EXPECT_EQ(SetChangeNotification(7, nullptr, dirs[0].get(), sink), 0u);
    sink->Release();
    extra.reset();
    dirs.clear();
}

// The registering directory gives up its registration from inside the
// callback: the handle closes at once, renewing the delivered directory does
// nothing, and the slot is freed when the worker drops that directory.
TEST_F(ChangeNotificationTest, RemovalFromInsideTheCallback) {
    auto dir = Watched("w");
    auto* sink = new counting_sink(counting_sink::RemoveOwner);
    sink->owner = dir.get();
    dir->EnableNotification(sink);
    ASSERT_EQ(dir->Cookie(), 1u);
    StartSentinel();
    Touch("w/a");
    ASSERT_TRUE(sink->WaitFor(1));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(sink->ownerCookieAfter, 0u);
    Touch("w/b");
    ASSERT_TRUE(Settled());
    EXPECT_EQ(sink->Changes(), 1);
    StopSentinel();
    // The slot is free again: the next registration starts from cookie 1.
    EXPECT_TRUE(NextRegistrationStartsAtOne());
    sink->Release();
}

// The owner registers again and again while changes stream in and its sink
// gives the registration up from the notification thread each time: every
// registration succeeds (none acts on a cookie the sink has just freed),
// the owner's own error slot is never written from the other thread (checked
// under ThreadSanitizer), and when the owner gives up last nothing is left
// registered.
TEST_F(ChangeNotificationTest, OwnerRegistersWhileItsSinkGivesItUp) {
    auto dir = Watched("w");
    auto* sink = new counting_sink(counting_sink::RemoveOwner);
    sink->owner = dir.get();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            Touch("w/f" + std::to_string(i % 8));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    int failed = 0;
    for (int i = 0; i < 400; ++i) {
        dir->EnableNotification(sink);
        if (!dir->IsOk()) {
            ++failed;
            (void)dir->TakeLastError();
        }
        if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    writer.join();
    EXPECT_EQ(failed, 0);
    EXPECT_GT(sink->Changes(), 0);
    dir->EnableNotification(nullptr);
    EXPECT_TRUE(dir->IsOk());
    EXPECT_EQ(dir->Cookie(), 0u);
    // Nothing is left once the worker has let go of the directories it
    // delivered: the next registration starts from cookie 1.
    ::testing::AssertionResult atOne = NextRegistrationStartsAtOne();
    for (int i = 0; i < 1000 && !atOne; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        atOne = NextRegistrationStartsAtOne();
    }
    EXPECT_TRUE(atOne);
    sink->Release();
}

// Replacing the sink while changes are being delivered: the worker never
// uses a sink after the replacement released it (checked under ASan).
TEST_F(ChangeNotificationTest, ReplacingTheSinkWhileDelivering) {
    auto dir = Watched("w");
    auto* first = new counting_sink;
    dir->EnableNotification(first);
    first->Release();  // the registration keeps its own reference
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            Touch("w/f" + std::to_string(i % 8));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 300; ++i) {
        auto* next = new counting_sink;
        dir->EnableNotification(next);  // releases the previous sink
        next->Release();
        ASSERT_EQ(dir->Cookie(), 1u);
    }
    stop = true;
    writer.join();
    dir->EnableNotification(nullptr);
}

// A failed wait is reported to the sinks and the worker stops watching that
// set instead of waiting again at once; renewing arms it again.
TEST_F(ChangeNotificationTest, FailedWaitIsReportedAndDoesNotSpin) {
    // The worker's pauses move the virtual clock at once, by their length.
    constexpr ULONGLONG kStart = 1000;
    winsys::testing::UseVirtualClock(true, kStart);
    auto dir = Watched("w");
    auto* sink = new counting_sink;
    winsys::testing::FailNextCalls("WaitForMultipleObjects", 50, ERROR_INVALID_HANDLE);
    dir->EnableNotification(sink);
    ASSERT_TRUE(sink->WaitFor(0, 1));
    // Waiting on at most the wake event, the worker pauses 20 ms after each
    // of the 49 failures that follow the reported one, and the sink heard
    // once.
    constexpr ULONGLONG kEnd = kStart + 49 * 20;
    for (int i = 0; i < 1000 && GetTickCount64() < kEnd; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(GetTickCount64(), kEnd);
    EXPECT_EQ(sink->Failures(), 1);
    winsys::testing::ClearFailures();
    winsys::testing::UseVirtualClock(false);
    StartSentinel();
    Touch("w/ignored");
    ASSERT_TRUE(Settled());
    EXPECT_EQ(sink->Changes(), 0);
    dir->RenewNotification();
    ASSERT_TRUE(Settled());
    Touch("w/seen");
    EXPECT_TRUE(sink->WaitFor(1, 1));
    dir->EnableNotification(nullptr);
    sink->Release();
}

// A directory that cannot be opened again is reported as a failure, not
// dropped; the registration is silent until renewed.
TEST_F(ChangeNotificationTest, UndeliverableChangeIsReported) {
    auto dir = Watched("w");
    auto* sink = new counting_sink;
    dir->EnableNotification(sink);
    g_failReopen = true;
    Touch("w/a");
    ASSERT_TRUE(sink->WaitFor(0, 1));
    g_failReopen = false;
    StartSentinel();
    Touch("w/unseen");
    ASSERT_TRUE(Settled());
    EXPECT_EQ(sink->Changes(), 0);
    dir->RenewNotification();
    Touch("w/b");
    EXPECT_TRUE(sink->WaitFor(1, 1));
    dir->EnableNotification(nullptr);
    sink->Release();
}

// Directories opened through the current directory take part in change
// notification themselves: a created file reaches the sink as a reopened
// directory of the same path holding the registration's cookie, the
// destroyed directory gives its registration up, and the machine root and a
// missing folder are refused with an error instead of a registration.
TEST_F(ChangeNotificationTest, DirectoriesOfTheCurrentDirectoryDeliverChanges) {
    std::filesystem::create_directories(host_ + "/w");
    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    ASSERT_TRUE(current);
    std::unique_ptr<rio_dir> dir(current->OpenDir((path_ + u"\\w").c_str()));
    ASSERT_TRUE(dir) << current->TakeLastError().ToUtf8String();
    auto* sink = new counting_sink(counting_sink::Nothing);
    sink->expectFile = u"new.txt";
    dir->EnableNotification(sink);
    ASSERT_TRUE(dir->IsOk()) << dir->TakeLastError().ToUtf8String();
    auto* windows = dynamic_cast<win32_dir*>(dir.get());
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->NotificationCookie(), 1u);
    StartSentinel();

    std::unique_ptr<rio_file> made(dir->CreateIO(u"new.txt", true, nullptr));
    ASSERT_TRUE(made) << dir->TakeLastError().ToUtf8String();
    made.reset();
    ASSERT_TRUE(sink->WaitFor(1));
    ASSERT_TRUE(Settled());
    {
        std::lock_guard<std::mutex> guard(sink->lock);
        EXPECT_EQ(sink->changes, 1);
        EXPECT_EQ(sink->filesSeen, 1);
        EXPECT_EQ(sink->cookies, std::vector<std::uint32_t>{1u});
        EXPECT_EQ(sink->paths, std::vector<std::u16string>{std::u16string(dir->GetPath())});
    }
    // Renewed through the directory, the next change is reported too.
    dir->RenewNotification();
    Touch("w/second");
    ASSERT_TRUE(sink->WaitFor(2));

    // Destroying the directory ends its registration: the next one starts
    // again from cookie 1, and the old folder is silent.
    dir.reset();
    std::unique_ptr<rio_dir> other(current->OpenDir((path_ + u"\\o").c_str()));
    std::filesystem::create_directories(host_ + "/o");
    ASSERT_TRUE(other);
    auto* sink2 = new counting_sink;
    // The worker frees the slot once it drops the delivered directory, just
    // after the sink has returned: wait for that rather than for a while.
    auto* otherWindows = dynamic_cast<win32_dir*>(other.get());
    for (int i = 0; i < 1000; ++i) {
        other->EnableNotification(sink2);
        if (otherWindows->NotificationCookie() == 1u) break;
        other->EnableNotification(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(otherWindows->NotificationCookie(), 1u);
    Touch("w/third");
    ASSERT_TRUE(Settled());
    EXPECT_EQ(sink->Changes(), 2);
    other.reset();
    sink2->Release();

    // The machine root and a folder that does not exist.
    std::unique_ptr<rio_dir> root(current->OpenDir(u"C:\\.."));
    ASSERT_TRUE(root);
    root->EnableNotification(sink);
    EXPECT_EQ(root->TakeLastError().GetCode(), FileErrors::kOpenError);
    EXPECT_EQ(dynamic_cast<win32_dir*>(root.get())->NotificationCookie(), 0u);
    std::unique_ptr<rio_dir> missing(current->OpenDir((path_ + u"\\missing").c_str()));
    ASSERT_TRUE(missing);
    missing->EnableNotification(sink);
    EXPECT_FALSE(missing->IsOk());
    EXPECT_EQ(dynamic_cast<win32_dir*>(missing.get())->NotificationCookie(), 0u);
    sink->Release();
}

}  // namespace
