#include "notify/shell_notification.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_check.h"
#include "fs/win32_shell_dir.h"
#include "fs_fixture.h"
#include "support/check_result.h"
#include "windows/shell_calls.h"
#include "winsys/windows.h"

namespace {

using fs_test::N;
using fs_test::W;

// What a sink was handed: a folder (its item list and path) or, for a
// change that could not be delivered, nothing.
struct delivery {
    bool failure = false;
    std::string list;
    std::string path;
};

// Records every call; `action` runs inside the call on the window thread.
// A new sink holds one reference, its creator's (see sink_ref).
class shell_sink : public change_sink {
public:
    void OnChange(i_dir* directory) override {
        delivery d;
        if (!directory) {
            d.failure = true;
        } else {
            auto* shell = dynamic_cast<win32_shell_dir*>(directory);
            d.list = shell ? shell->ItemList() : std::string("<not a shell folder>");
            d.path = N(directory->GetPath());
        }
        if (action) action(directory);
        {
            std::lock_guard<std::mutex> guard(lock_);
            seen_.push_back(d);
        }
        changed_.notify_all();
    }

    // Waits until `count` calls were recorded (5 s at most).
    bool WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(5),
                                 [&] { return seen_.size() >= count; });
    }
    std::vector<delivery> Seen() {
        std::lock_guard<std::mutex> guard(lock_);
        return seen_;
    }
    std::size_t Count() { return Seen().size(); }

    std::function<void(i_dir*)> action;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<delivery> seen_;
};

// The creator's reference of a sink.
struct sink_ref {
    sink_ref() : sink(new shell_sink) {}
    ~sink_ref() { sink->Release(); }
    shell_sink* operator->() const { return sink; }
    shell_sink* sink;
};

bool SameFolder(const std::string& a, const std::string& b) {
    return shell_calls::ListsEqual(a.data(), b.data());
}

void Notify(LONG event, const std::u16string& path) {
    SHChangeNotify(event, SHCNF_PATHW, path.c_str(), nullptr);
}

class ShellNotificationTest : public fs_test::DirTest {
protected:
    void SetUp() override {
        fs_test::DirTest::SetUp();
        root_.reset(OpenShellRoot());
        ASSERT_TRUE(root_);
        watched_ = OpenShell(path_);
        ASSERT_TRUE(watched_);
        barrierHost_ = host_ + "_barrier";
        std::filesystem::create_directories(barrierHost_);
        barrierDir_ = OpenShell(path_ + u"_barrier");
        ASSERT_TRUE(barrierDir_);
        barrier_->action = [](i_dir* dir) {
            if (dir) dir->RenewNotification();
        };
        barrierDir_->EnableNotification(barrier_.sink);
        ASSERT_TRUE(barrierDir_->IsOk()) << barrierDir_->PeekLastError().ToUtf8String();
    }
    void TearDown() override {
        shell_notification::FailNextEntryAllocations(0);
        barrierDir_.reset();
        watched_.reset();
        root_.reset();
        std::error_code ec;
        std::filesystem::remove_all(barrierHost_, ec);
        fs_test::DirTest::TearDown();
    }

    std::unique_ptr<win32_shell_dir> OpenShell(const std::u16string& path) {
        i_dir* dir = root_->OpenDir(path.c_str());
        EXPECT_TRUE(dir) << N(path) << ": " << root_->PeekLastError().ToUtf8String();
        auto* shell = dynamic_cast<win32_shell_dir*>(dir);
        if (dir && !shell) delete dir;
        return std::unique_ptr<win32_shell_dir>(shell);
    }

    // Returns once every change message posted before it has been handled:
    // the window thread handles messages in order, and the barrier's own
    // change is delivered to its sink.
    [[nodiscard]] ::testing::AssertionResult Barrier() {
        const std::size_t before = barrier_->Count();
        Notify(SHCNE_UPDATEDIR, path_ + u"_barrier");
        CHECK_TRUE(barrier_->WaitFor(before + 1)) << "the barrier change never came";
        return ::testing::AssertionSuccess();
    }

    [[nodiscard]] ::testing::AssertionResult Watch(win32_shell_dir* dir, shell_sink* sink) {
        dir->EnableNotification(sink);
        CHECK_TRUE(dir->IsOk()) << dir->PeekLastError().ToUtf8String();
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<win32_shell_dir> root_;
    std::unique_ptr<win32_shell_dir> watched_;
    std::string barrierHost_;
    std::unique_ptr<win32_shell_dir> barrierDir_;
    sink_ref barrier_;
};

// Message ids belong to sinks: directories watched for one sink share its
// registration, the next sink takes the lowest free id, and an id freed by
// the last user of a registration is given out again. Watching again for
// the same sink changes nothing and succeeds; watching for no sink ends
// the use.
TEST_F(ShellNotificationTest, MessageIdsBelongToSinksAndAreReused) {
    std::filesystem::create_directories(host_ + "/a");
    std::filesystem::create_directories(host_ + "/b");
    auto a = OpenShell(path_ + u"\\a");
    auto b = OpenShell(path_ + u"\\b");
    ASSERT_TRUE(a && b);
    // The barrier's sink holds 1024.
    EXPECT_EQ(shell_notification::MessageIdOf(*barrierDir_), 1024u);

    sink_ref first, second, third;
    ASSERT_TRUE(Watch(watched_.get(), first.sink));
    ASSERT_TRUE(Watch(a.get(), first.sink));
    EXPECT_EQ(shell_notification::MessageIdOf(*watched_), 1025u);
    EXPECT_EQ(shell_notification::MessageIdOf(*a), 1025u);
    ASSERT_TRUE(Watch(b.get(), second.sink));
    EXPECT_EQ(shell_notification::MessageIdOf(*b), 1026u);

    ASSERT_TRUE(Watch(a.get(), first.sink));  // the same sink again
    EXPECT_EQ(shell_notification::MessageIdOf(*a), 1025u);

    watched_->EnableNotification(nullptr);
    EXPECT_TRUE(watched_->IsOk());
    EXPECT_EQ(shell_notification::MessageIdOf(*watched_), 0u);
    EXPECT_EQ(shell_notification::MessageIdOf(*a), 1025u);  // still used by a
    a.reset();  // destroying the last user removes the registration

    ASSERT_TRUE(Watch(watched_.get(), third.sink));
    EXPECT_EQ(shell_notification::MessageIdOf(*watched_), 1025u);
    EXPECT_EQ(shell_notification::MessageIdOf(*b), 1026u);

    // Changing a directory's sink moves it to the new sink's registration;
    // the old one, without users, frees its id.
    ASSERT_TRUE(Watch(b.get(), third.sink));
    EXPECT_EQ(shell_notification::MessageIdOf(*b), 1025u);
    a = OpenShell(path_ + u"\\a");
    ASSERT_TRUE(a);
    sink_ref fourth;
    ASSERT_TRUE(Watch(a.get(), fourth.sink));
    EXPECT_EQ(shell_notification::MessageIdOf(*a), 1026u);
}

// A created file reaches the sink (through the shell's file-system watch) as
// a new directory of the watched folder; further changes of the folder are
// not reported until a directory of that folder is renewed.
TEST_F(ShellNotificationTest, ChangeReportedOnceUntilRenewed) {
    sink_ref sink;
    ASSERT_TRUE(Watch(watched_.get(), sink.sink));
    std::ofstream(host_ + "/one.txt") << "1";
    ASSERT_TRUE(sink->WaitFor(1));

    // Two more creations before renewing: nothing reaches the sink.
    Notify(SHCNE_CREATE, path_ + u"\\two.txt");
    Notify(SHCNE_CREATE, path_ + u"\\three.txt");
    ASSERT_TRUE(Barrier());
    std::vector<delivery> seen = sink->Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].failure);
    EXPECT_TRUE(SameFolder(seen[0].list, watched_->ItemList()));
    EXPECT_EQ(seen[0].path, N(path_) + "\\");

    // Renewed through another directory of the same folder watched for the
    // sink; one that is not watched renews nothing.
    auto other = OpenShell(path_);
    ASSERT_TRUE(other);
    other->RenewNotification();
    Notify(SHCNE_CREATE, path_ + u"\\three.txt");
    ASSERT_TRUE(Barrier());
    EXPECT_EQ(sink->Count(), 1u);
    ASSERT_TRUE(Watch(other.get(), sink.sink));
    other->RenewNotification();
    Notify(SHCNE_CREATE, path_ + u"\\four.txt");
    ASSERT_TRUE(sink->WaitFor(2));
    Notify(SHCNE_CREATE, path_ + u"\\five.txt");
    ASSERT_TRUE(Barrier());
    EXPECT_EQ(sink->Count(), 2u);

    // A sink that renews the directory it gets hears of every change.
    sink->action = [](i_dir* dir) {
        if (dir) dir->RenewNotification();
    };
    watched_->RenewNotification();
    Notify(SHCNE_CREATE, path_ + u"\\six.txt");
    ASSERT_TRUE(sink->WaitFor(3));
    Notify(SHCNE_CREATE, path_ + u"\\seven.txt");
    ASSERT_TRUE(sink->WaitFor(4));
    for (const delivery& d : sink->Seen()) EXPECT_FALSE(d.failure);
}

// The folder handed to the sink is taken from the event: the parent of
// the item for creations, renames and updates of an item, the item itself
// for deletions and folder updates; other events are not followed.
TEST_F(ShellNotificationTest, EventsKeyOnTheItemOrItsParent) {
    std::filesystem::create_directories(host_ + "/sub");
    auto sub = OpenShell(path_ + u"\\sub");
    ASSERT_TRUE(sub);
    sink_ref sink;
    sink->action = [](i_dir* dir) {
        if (dir) dir->RenewNotification();
    };
    ASSERT_TRUE(Watch(watched_.get(), sink.sink));

    struct row {
        LONG event;
        const char* what;
        bool parent;  // true: the watched folder, false: "sub"
    } rows[] = {
        {SHCNE_CREATE, "create", true},         {SHCNE_MKDIR, "mkdir", true},
        {SHCNE_RMDIR, "rmdir", true},           {SHCNE_UPDATEITEM, "update item", true},
        {SHCNE_RENAMEFOLDER, "rename", true},   {SHCNE_DELETE, "delete", false},
        {SHCNE_UPDATEDIR, "update dir", false},
    };
    std::size_t expected = 0;
    for (const row& r : rows) {
        Notify(r.event, path_ + u"\\sub");
        ASSERT_TRUE(sink->WaitFor(++expected)) << r.what;
        const delivery d = sink->Seen().back();
        ASSERT_FALSE(d.failure) << r.what;
        EXPECT_TRUE(SameFolder(d.list, r.parent ? watched_->ItemList() : sub->ItemList()))
            << r.what << ": " << d.path;
    }
    Notify(SHCNE_ATTRIBUTES, path_ + u"\\sub");  // not followed
    ASSERT_TRUE(Barrier());
    EXPECT_EQ(sink->Count(), expected);
}

// Messages of the hidden window: ids above the highest given out and ids
// without a registration are answered with 0 and reach no sink, as does a
// registration's id whose notification cannot be read.
TEST_F(ShellNotificationTest, HiddenWindowAnswersForeignMessages) {
    HWND window = shell_notification::HiddenWindow();
    ASSERT_NE(window, nullptr);
    std::filesystem::create_directories(host_ + "/b");  // before watching: no event
    auto b = OpenShell(path_ + u"\\b");
    ASSERT_TRUE(b);
    sink_ref first, second;
    ASSERT_TRUE(Watch(watched_.get(), first.sink));
    ASSERT_TRUE(Watch(b.get(), second.sink));
    const UINT highest = shell_notification::MessageIdOf(*b);
    const UINT free = shell_notification::MessageIdOf(*watched_);
    watched_->EnableNotification(nullptr);  // `free` has no registration now

    EXPECT_EQ(SendMessageA(window, WM_USER - 1, 0, 0), 0);
    EXPECT_EQ(SendMessageA(window, highest + 1, 0, 0), 0);
    EXPECT_EQ(SendMessageA(window, free, 0, 0), 0);
    EXPECT_EQ(SendMessageA(window, highest, 12345, GetCurrentProcessId()), 0);
    ASSERT_TRUE(Barrier());
    EXPECT_EQ(first->Count(), 0u);
    EXPECT_EQ(second->Count(), 0u);
    EXPECT_TRUE(IsWindow(window));
}

// A sink may give up the registration it is called for: here its last
// users, the watched directory and the delivered one, let go inside the
// call, and the sink (whose only reference the registration held) lives
// until the call has returned.
TEST_F(ShellNotificationTest, SinkMayRemoveItsRegistrationWhileCalled) {
    static std::atomic<bool> destroyed{false};
    destroyed = false;
    class last_sink : public shell_sink {
        void Destroy() override {
            destroyed = true;
            shell_sink::Destroy();
        }
    };
    auto* sink = new last_sink;
    win32_shell_dir* owner = watched_.release();
    bool stillAlive = false;
    sink->action = [&owner, &stillAlive, sink](i_dir* dir) {
        delete owner;  // its registration use goes with it
        owner = nullptr;
        dir->EnableNotification(nullptr);  // the last use
        stillAlive = !destroyed && sink->action != nullptr;
    };
    owner->EnableNotification(sink);
    ASSERT_TRUE(owner->IsOk());
    sink->Release();  // the registration holds the only reference now
    Notify(SHCNE_CREATE, path_ + u"\\x");
    ASSERT_TRUE(Barrier());
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(stillAlive);
    EXPECT_EQ(owner, nullptr);

    // The registration is gone: the next sink gets its id again.
    watched_ = OpenShell(path_);
    ASSERT_TRUE(watched_);
    sink_ref next;
    ASSERT_TRUE(Watch(watched_.get(), next.sink));
    EXPECT_EQ(shell_notification::MessageIdOf(*watched_), 1025u);
}

// Directories watched and given up on another thread while changes are
// delivered: every registration is gone at the end and its id free again.
TEST_F(ShellNotificationTest, WatchingWhileChangesAreDelivered) {
    sink_ref sink;
    sink->action = [](i_dir* dir) {
        if (dir) dir->RenewNotification();
    };
    ASSERT_TRUE(Watch(watched_.get(), sink.sink));
    std::thread churn([&] {
        for (int i = 0; i < 100; ++i) {
            auto dir = OpenShell(path_);
            if (!dir) return;
            sink_ref own;
            dir->EnableNotification(i % 2 ? sink.sink : own.sink);
            dir->RenewNotification();
        }
    });
    for (int i = 0; i < 100; ++i) Notify(SHCNE_CREATE, path_ + u"\\f" + W(std::to_string(i)));
    churn.join();
    ASSERT_TRUE(Barrier());
    EXPECT_GE(sink->Count(), 1u);
    watched_.reset();
    auto again = OpenShell(path_);
    ASSERT_TRUE(again);
    sink_ref next;
    ASSERT_TRUE(Watch(again.get(), next.sink));
    EXPECT_EQ(shell_notification::MessageIdOf(*again), 1025u);
}

// A change that cannot be delivered reaches the sink as a call without
// directory, and nothing of it stays pending, so the next change of that
// folder is reported again. Here the folder can no longer be bound: a
// deleted file keys on the file itself.
TEST_F(ShellNotificationTest, UnboundFolderIsReportedAsFailure) {
    std::ofstream(host_ + "/gone.txt") << "x";  // before watching: no event
    sink_ref sink;
    ASSERT_TRUE(Watch(watched_.get(), sink.sink));
    Notify(SHCNE_DELETE, path_ + u"\\gone.txt");
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_TRUE(sink->Seen()[0].failure);
    Notify(SHCNE_DELETE, path_ + u"\\gone.txt");
    ASSERT_TRUE(sink->WaitFor(2));
    EXPECT_TRUE(sink->Seen()[1].failure);
    // Through the shell's file-system watch.
    std::filesystem::remove(host_ + "/gone.txt");
    ASSERT_TRUE(sink->WaitFor(3));
    EXPECT_TRUE(sink->Seen()[2].failure);
    EXPECT_TRUE(watched_->IsOk());
}

// The same when a change cannot be noted for want of memory.
TEST_F(ShellNotificationTest, ChangeWithoutMemoryIsReportedAsFailure) {
    sink_ref sink;
    ASSERT_TRUE(Watch(watched_.get(), sink.sink));
    shell_notification::FailNextEntryAllocations(1);
    Notify(SHCNE_CREATE, path_ + u"\\new.txt");
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_TRUE(sink->Seen()[0].failure);
    Notify(SHCNE_CREATE, path_ + u"\\newer.txt");
    ASSERT_TRUE(sink->WaitFor(2));
    const delivery d = sink->Seen()[1];
    EXPECT_FALSE(d.failure);
    EXPECT_TRUE(SameFolder(d.list, watched_->ItemList()));
}

// Runs `body` in a child process of its own (the shell set-up and the
// hidden window are made once per process) and expects it to return 0;
// a failed CHILD_ASSERT names its check on the child's stderr.
void RunInChild(int (*body)()) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int code = body();
            std::fflush(nullptr);
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

// Without SHChangeNotification_Lock the shell passes the item lists and the
// event in the message itself. The exports are looked up once per process,
// so this runs in a child process.
int OldDelivery() {
    winsys::testing::SetExportAbsent("shell32", "SHChangeNotification_Lock");
    const std::string host = std::string(std::getenv("WINSYS_ROOT")) + "/drive_c/fst/old_delivery";
    std::filesystem::create_directories(host);
    std::unique_ptr<win32_shell_dir> root(OpenShellRoot());
    CHILD_ASSERT(root);
    CHILD_ASSERT(!shell_calls::ShellEntries().notificationLock);
    std::unique_ptr<win32_shell_dir> dir(
        dynamic_cast<win32_shell_dir*>(root->OpenDir(u"C:\\fst\\old_delivery")));
    CHILD_ASSERT(dir);
    sink_ref sink;
    dir->EnableNotification(sink.sink);
    CHILD_ASSERT(dir->IsOk());
    CHILD_ASSERT(shell_notification::MessageIdOf(*dir) == 1024);

    // From the shell.
    Notify(SHCNE_CREATE, u"C:\\fst\\old_delivery\\a.txt");
    CHILD_ASSERT(sink->WaitFor(1));
    CHILD_ASSERT(!sink->Seen()[0].failure);
    CHILD_ASSERT(SameFolder(sink->Seen()[0].list, dir->ItemList()));

    // Handed in directly: the registration's id is handled, an id above the
    // highest given out and an id without registration are not.
    sink_ref other;
    std::unique_ptr<win32_shell_dir> again(
        dynamic_cast<win32_shell_dir*>(root->OpenDir(u"C:\\fst\\old_delivery")));
    CHILD_ASSERT(again);
    again->EnableNotification(other.sink);
    CHILD_ASSERT(shell_notification::MessageIdOf(*again) == 1025);
    again.reset();  // 1025 is free again, and the highest given out
    dir->RenewNotification();
    PIDLIST_ABSOLUTE lists[2] = {SHSimpleIDListFromPath(u"C:\\fst\\old_delivery\\b.txt"), nullptr};
    CHILD_ASSERT(lists[0]);
    HWND window = shell_notification::HiddenWindow();
    const auto wParam = reinterpret_cast<WPARAM>(lists);
    CHILD_ASSERT(SendMessageA(window, 1026, wParam, SHCNE_CREATE) == 0);
    CHILD_ASSERT(SendMessageA(window, 1025, wParam, SHCNE_CREATE) == 0);
    CHILD_ASSERT(sink->Count() == 1);
    CHILD_ASSERT(other->Count() == 0);
    CHILD_ASSERT(SendMessageA(window, 1024, wParam, SHCNE_CREATE) == 0);
    CHILD_ASSERT(sink->Count() == 2);  // handled inside the call
    ILFree(lists[0]);
    return 0;
}

TEST(ShellNotificationOldDelivery, ListsComeInTheMessage) {
    RunInChild(&OldDelivery);
}

// The hidden window is made by the first watch of the process; when its
// event, or the window itself, cannot be made, the watch fails with the
// open error (the Windows error as its cause when there is one) and the
// next watch tries again. Runs in a child process, which has no hidden
// window yet.
int WindowStart() {
    const std::string host = std::string(std::getenv("WINSYS_ROOT")) + "/drive_c/fst/window_start";
    std::filesystem::create_directories(host);
    std::unique_ptr<win32_shell_dir> root(OpenShellRoot());
    CHILD_ASSERT(root);
    std::unique_ptr<win32_shell_dir> dir(
        dynamic_cast<win32_shell_dir*>(root->OpenDir(u"C:\\fst\\window_start")));
    CHILD_ASSERT(dir);
    CHILD_ASSERT(!shell_notification::HiddenWindow());
    sink_ref sink;

    winsys::testing::FailNextCalls("CreateEventA", 1, ERROR_NOT_ENOUGH_MEMORY);
    dir->EnableNotification(sink.sink);
    Common::Error e = dir->TakeLastError();
    CHILD_ASSERT(e.GetCode() == FileErrors::kOpenError);
    CHILD_ASSERT(e.GetCause().IsSet());
    CHILD_ASSERT(shell_notification::MessageIdOf(*dir) == 0);

    winsys::testing::FailNextCalls("CreateWindowExA", 1, ERROR_NOT_ENOUGH_MEMORY);
    dir->EnableNotification(sink.sink);
    CHILD_ASSERT(dir->TakeLastError().GetCode() == FileErrors::kOpenError);
    CHILD_ASSERT(!shell_notification::HiddenWindow());

    dir->EnableNotification(sink.sink);
    CHILD_ASSERT(dir->IsOk());
    CHILD_ASSERT(shell_notification::HiddenWindow());
    CHILD_ASSERT(shell_notification::MessageIdOf(*dir) == 1024);
    Notify(SHCNE_CREATE, u"C:\\fst\\window_start\\a.txt");
    CHILD_ASSERT(sink->WaitFor(1));
    CHILD_ASSERT(!sink->Seen()[0].failure);
    return 0;
}

TEST(ShellNotificationWindow, FailedStartIsReportedAndRetried) {
    RunInChild(&WindowStart);
}

}  // namespace
