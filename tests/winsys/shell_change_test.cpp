#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file_fixture.h"
#include "inotify_overflow.h"
#include "winsys/windows.h"

namespace {

using winsys_test::FileTest;

constexpr UINT kMsg = WM_USER + 0x100;  // the registrations use kMsg and kMsg + 1

// What the window procedure saw of one notification message.
struct Received {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LONG event = 0;  // -1: the notification could not be locked
    std::u16string first;
    std::u16string second;
    bool hasSecond = false;
};

// How the window procedure reads a notification.
enum class Reading { Lock, OldLists, Unread };

std::mutex g_lock;
std::condition_variable g_arrived;
std::deque<Received> g_received;
// Set by the test, read by the window procedure on the window's thread.
std::atomic<Reading> g_reading{Reading::Lock};

std::u16string PathOf(PCIDLIST_ABSOLUTE pidl) {
    char16_t path[MAX_PATH] = {};
    if (!SHGetPathFromIDListW(pidl, path)) return u"<no path>";
    return path;
}

LRESULT CALLBACK NotifyProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    if (msg != kMsg && msg != kMsg + 1) return DefWindowProcA(hwnd, msg, wp, lp);
    Received r;
    r.msg = msg;
    r.wParam = wp;
    r.lParam = lp;
    PIDLIST_ABSOLUTE* lists = nullptr;
    HANDLE lock = nullptr;
    if (g_reading == Reading::Lock) {
        lock = SHChangeNotification_Lock(reinterpret_cast<HANDLE>(wp), static_cast<DWORD>(lp),
                                         &lists, &r.event);
        if (!lock) r.event = -1;
    } else if (g_reading == Reading::OldLists) {
        lists = reinterpret_cast<PIDLIST_ABSOLUTE*>(wp);
        r.event = static_cast<LONG>(lp);
    }
    if (lists) {
        r.first = lists[0] ? PathOf(lists[0]) : u"<null>";
        r.hasSecond = lists[1] != nullptr;
        if (lists[1]) r.second = PathOf(lists[1]);
    }
    if (lock) SHChangeNotification_Unlock(lock);
    std::lock_guard<std::mutex> guard(g_lock);
    g_received.push_back(r);
    g_arrived.notify_all();
    return 0;
}

// A window on a thread of its own that runs GetMessageA, and a fresh folder
// under C:\ to watch.
class ShellChangeTest : public FileTest {
protected:
    void SetUp() override {
        FileTest::SetUp();
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_received.clear();
            g_reading = Reading::Lock;
        }
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = NotifyProc;
        wc.lpszClassName = "ShellChangeTestWindow";
        ASSERT_NE(RegisterClassExA(&wc), 0) << GetLastError();
        StartWindow();
    }

    // Makes the window on a thread of its own.
    void StartWindow() {
        std::mutex m;
        std::condition_variable made;
        bool ready = false;
        thread_ = std::thread([&] {
            HWND w = CreateWindowExA(0, "ShellChangeTestWindow", nullptr, 0, 0, 0, 0, 0, nullptr,
                                     nullptr, nullptr, nullptr);
            {
                // Notified under the lock: StartWindow returns, and destroys `made`,
                // only once this thread has let go of the lock.
                std::lock_guard<std::mutex> guard(m);
                hwnd_ = w;
                ready = true;
                made.notify_all();
            }
            if (!w) return;
            MSG msg;
            while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        });
        std::unique_lock<std::mutex> lock(m);
        made.wait(lock, [&] { return ready; });
        ASSERT_NE(hwnd_, nullptr);
    }
    void TearDown() override {
        StopWindow();
        UnregisterClassA("ShellChangeTestWindow", nullptr);
        FileTest::TearDown();
    }

    // Closes the window (on its thread) and waits for the thread.
    void StopWindow() {
        if (!thread_.joinable()) return;
        PostMessageA(hwnd_, WM_CLOSE, 0, 0);
        thread_.join();
    }

    ULONG Register(const std::u16string& folder, int sources, LONG events = SHCNE_ALLEVENTS,
                   BOOL recursive = FALSE, UINT msg = kMsg) {
        PIDLIST_ABSOLUTE pidl = SHSimpleIDListFromPath(folder.c_str());
        EXPECT_NE(pidl, nullptr);
        SHChangeNotifyEntry entry{pidl, recursive};
        ULONG id = SHChangeNotifyRegister(hwnd_, sources, events, msg, 1, &entry);
        ILFree(pidl);
        return id;
    }

    // The next notification message, or one with msg 0 when none comes in
    // `ms` milliseconds.
    static Received Next(int ms = 5000) {
        std::unique_lock<std::mutex> lock(g_lock);
        if (!g_arrived.wait_for(lock, std::chrono::milliseconds(ms),
                                [] { return !g_received.empty(); }))
            return Received{};
        Received r = g_received.front();
        g_received.pop_front();
        return r;
    }

    static bool MakeEmptyFile(const std::u16string& path) {
        HANDLE h = Open(path, GENERIC_WRITE, 0, CREATE_NEW);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        return true;
    }
    // Writes into an existing file.
    static bool Write(const std::u16string& path, const std::string& data) {
        HANDLE h = Open(path, GENERIC_WRITE, 0);
        if (h == INVALID_HANDLE_VALUE) return false;
        DWORD put = 0;
        BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
        CloseHandle(h);
        return ok != FALSE;
    }

    std::thread thread_;
    HWND hwnd_ = nullptr;
};

// Each change of the watched folder arrives as one message; the lock gives
// its event and the lists of the item (and of the new name for a rename).
TEST_F(ShellChangeTest, EachChangeArrivesWithItsEventAndLists) {
    const std::u16string outside = dir_ + u"_out.txt";  // beside the watched folder
    ULONG id = Register(dir_, SHCNRF_InterruptLevel | SHCNRF_ShellLevel | SHCNRF_NewDelivery);
    ASSERT_NE(id, 0u) << GetLastError();

    auto move = [](const std::u16string& from, const std::u16string& to) {
        return MoveFileW(from.c_str(), to.c_str()) != FALSE;
    };
    struct Step {
        const char* what;
        std::function<bool()> act;
        LONG event;
        std::u16string first;
        std::u16string second;
    };
    const Step steps[] = {
        {"create a file", [&] { return MakeEmptyFile(P("a.txt")); }, SHCNE_CREATE, P("a.txt"), u""},
        {"make a folder", [&] { return CreateDirectoryW(P("sub").c_str(), nullptr) != FALSE; },
         SHCNE_MKDIR, P("sub"), u""},
        {"rename the file", [&] { return move(P("a.txt"), P("b.txt")); }, SHCNE_RENAMEITEM,
         P("a.txt"), P("b.txt")},
        {"rename the folder", [&] { return move(P("sub"), P("sub2")); }, SHCNE_RENAMEFOLDER,
         P("sub"), P("sub2")},
        {"write the file", [&] { return Write(P("b.txt"), "data"); }, SHCNE_UPDATEITEM, P("b.txt"),
         u""},
        {"move the file out", [&] { return move(P("b.txt"), outside); }, SHCNE_DELETE, P("b.txt"),
         u""},
        {"move it back in", [&] { return move(outside, P("c.txt")); }, SHCNE_CREATE, P("c.txt"),
         u""},
        {"delete the file", [&] { return DeleteFileW(P("c.txt").c_str()) != FALSE; }, SHCNE_DELETE,
         P("c.txt"), u""},
        {"remove the folder", [&] { return RemoveDirectoryW(P("sub2").c_str()) != FALSE; },
         SHCNE_RMDIR, P("sub2"), u""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.act()) << GetLastError();
        Received r = Next();
        ASSERT_EQ(r.msg, kMsg);
        EXPECT_EQ(r.lParam, static_cast<LPARAM>(GetCurrentProcessId()));
        EXPECT_EQ(r.event, step.event);
        EXPECT_EQ(r.first, step.first);
        EXPECT_EQ(r.hasSecond, !step.second.empty());
        EXPECT_EQ(r.second, step.second);
    }
    // A change inside the subfolder of a non-recursive entry is not seen.
    ASSERT_TRUE(CreateDirectoryW(P("quiet").c_str(), nullptr));
    EXPECT_EQ(Next().event, SHCNE_MKDIR);
    ASSERT_TRUE(MakeEmptyFile(P("quiet\\inner.txt")));
    EXPECT_EQ(Next(200).msg, 0u);
    EXPECT_TRUE(SHChangeNotifyDeregister(id));
}

// A recursive entry sees the whole subtree, folders made after the
// registration included; removing the watched folder itself is reported.
TEST_F(ShellChangeTest, RecursiveEntryWatchesTheSubtreeAndTheFolderItself) {
    ASSERT_TRUE(CreateDirectoryW(P("w").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(P("w\\old").c_str(), nullptr));
    const int sources = SHCNRF_InterruptLevel | SHCNRF_NewDelivery;
    ASSERT_NE(Register(P("w"), sources, SHCNE_ALLEVENTS, TRUE), 0u);

    ASSERT_TRUE(MakeEmptyFile(P("w\\old\\f.txt")));
    Received r = Next();
    EXPECT_EQ(r.event, SHCNE_CREATE);
    EXPECT_EQ(r.first, P("w\\old\\f.txt"));

    ASSERT_TRUE(CreateDirectoryW(P("w\\new").c_str(), nullptr));
    EXPECT_EQ(Next().event, SHCNE_MKDIR);
    ASSERT_TRUE(CreateDirectoryW(P("w\\new\\deep").c_str(), nullptr));
    r = Next();
    EXPECT_EQ(r.event, SHCNE_MKDIR);
    EXPECT_EQ(r.first, P("w\\new\\deep"));
    ASSERT_TRUE(MakeEmptyFile(P("w\\new\\deep\\g.txt")));
    r = Next();
    EXPECT_EQ(r.event, SHCNE_CREATE);
    EXPECT_EQ(r.first, P("w\\new\\deep\\g.txt"));

    // A renamed subfolder is watched under its new name.
    ASSERT_TRUE(MoveFileW(P("w\\new").c_str(), P("w\\renamed").c_str()));
    r = Next();
    EXPECT_EQ(r.event, SHCNE_RENAMEFOLDER);
    EXPECT_EQ(r.second, P("w\\renamed"));
    ASSERT_TRUE(DeleteFileW(P("w\\renamed\\deep\\g.txt").c_str()));
    r = Next();
    EXPECT_EQ(r.event, SHCNE_DELETE);
    EXPECT_EQ(r.first, P("w\\renamed\\deep\\g.txt"));

    for (const char* rel : {"w\\renamed\\deep", "w\\renamed", "w\\old\\f.txt", "w\\old"}) {
        std::u16string path = P(rel);
        ASSERT_TRUE(RemoveDirectoryW(path.c_str()) || DeleteFileW(path.c_str())) << rel;
        r = Next();
        EXPECT_EQ(r.first, path);
    }
    ASSERT_TRUE(RemoveDirectoryW(P("w").c_str()));
    r = Next();
    EXPECT_EQ(r.event, SHCNE_RMDIR);
    EXPECT_EQ(r.first, P("w"));
}

// Without new delivery, wParam points to the two lists and lParam is the
// event.
TEST_F(ShellChangeTest, OldDeliveryPassesTheListsAndTheEvent) {
    g_reading = Reading::OldLists;
    const ULONG id = Register(dir_, SHCNRF_InterruptLevel | SHCNRF_ShellLevel);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(CreateDirectoryW(P("d").c_str(), nullptr));
    Received r = Next();
    EXPECT_EQ(r.lParam, SHCNE_MKDIR);
    EXPECT_EQ(r.first, P("d"));
    EXPECT_FALSE(r.hasSecond);
    ASSERT_TRUE(MoveFileW(P("d").c_str(), P("e").c_str()));
    r = Next();
    EXPECT_EQ(r.lParam, SHCNE_RENAMEFOLDER);
    EXPECT_EQ(r.first, P("d"));
    EXPECT_EQ(r.second, P("e"));

    // Lists of messages read late are still there.
    g_reading = Reading::Unread;
    const char* names[] = {"f1", "f2", "f3"};
    for (const char* name : names) ASSERT_TRUE(CreateDirectoryW(P(name).c_str(), nullptr));
    std::vector<Received> late;
    for (size_t i = 0; i < std::size(names); ++i) late.push_back(Next());
    for (size_t i = 0; i < std::size(names); ++i) {
        ASSERT_EQ(late[i].lParam, SHCNE_MKDIR);
        auto lists = reinterpret_cast<PIDLIST_ABSOLUTE*>(late[i].wParam);
        EXPECT_EQ(PathOf(lists[0]), P(names[i]));
        EXPECT_EQ(lists[1], nullptr);
    }

    // A message still queued when its registration ends keeps its lists.
    ASSERT_TRUE(SHChangeNotifyDeregister(id));
    const ULONG shell = Register(dir_, SHCNRF_ShellLevel);
    ASSERT_NE(shell, 0u);
    SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, P("late.txt").c_str(), nullptr);
    ASSERT_TRUE(SHChangeNotifyDeregister(shell));
    Received after = Next();
    ASSERT_EQ(after.lParam, SHCNE_CREATE);
    EXPECT_EQ(PathOf(reinterpret_cast<PIDLIST_ABSOLUTE*>(after.wParam)[0]), P("late.txt"));
}

// The sources decide what reaches a registration: SHChangeNotify the
// shell-level ones, file-system changes the interrupt-level ones; the
// events mask filters both.
TEST_F(ShellChangeTest, SourcesAndEventsDecideWhatArrives) {
    const int shell = SHCNRF_ShellLevel | SHCNRF_NewDelivery;
    const int interrupt = SHCNRF_InterruptLevel | SHCNRF_NewDelivery;
    ASSERT_NE(Register(dir_, shell), 0u);
    ASSERT_NE(Register(dir_, interrupt, SHCNE_MKDIR, FALSE, kMsg + 1), 0u);

    // SHChangeNotify with paths: the folder itself, a missing item in it.
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, dir_.c_str(), nullptr);
    Received r = Next();
    EXPECT_EQ(r.msg, kMsg);
    EXPECT_EQ(r.event, SHCNE_UPDATEDIR);
    EXPECT_EQ(r.first, dir_);
    SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW | SHCNF_FLUSH, P("ghost.txt").c_str(), nullptr);
    r = Next();
    EXPECT_EQ(r.event, SHCNE_CREATE);
    EXPECT_EQ(r.first, P("ghost.txt"));

    // With lists: both items reach the program.
    PIDLIST_ABSOLUTE a = SHSimpleIDListFromPath(P("x.txt").c_str());
    PIDLIST_ABSOLUTE b = SHSimpleIDListFromPath(P("y.txt").c_str());
    SHChangeNotify(SHCNE_RENAMEITEM, SHCNF_IDLIST, a, b);
    ILFree(a);
    ILFree(b);
    r = Next();
    EXPECT_EQ(r.event, SHCNE_RENAMEITEM);
    EXPECT_EQ(r.first, P("x.txt"));
    EXPECT_EQ(r.second, P("y.txt"));

    // Outside the folder, below it (not recursive), or no item: nothing.
    SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, u"C:\\ft\\elsewhere.txt", nullptr);
    SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, P("sub\\deep.txt").c_str(), nullptr);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    EXPECT_EQ(Next(200).msg, 0u);

    // A real change reaches the interrupt-level registration only, and
    // only the events it asked for.
    ASSERT_TRUE(MakeEmptyFile(P("real.txt")));
    ASSERT_TRUE(CreateDirectoryW(P("real").c_str(), nullptr));
    r = Next();
    EXPECT_EQ(r.msg, kMsg + 1);
    EXPECT_EQ(r.event, SHCNE_MKDIR);
    EXPECT_EQ(r.first, P("real"));
    EXPECT_EQ(Next(200).msg, 0u);
}

// After SHChangeNotifyDeregister nothing more arrives; a second call fails.
TEST_F(ShellChangeTest, DeregisterStopsMessages) {
    ULONG id = Register(dir_, SHCNRF_InterruptLevel | SHCNRF_ShellLevel | SHCNRF_NewDelivery);
    ASSERT_NE(id, 0u);
    ULONG other = Register(dir_, SHCNRF_ShellLevel | SHCNRF_NewDelivery);
    EXPECT_NE(other, id);
    ASSERT_TRUE(SHChangeNotifyDeregister(other));
    ASSERT_TRUE(MakeEmptyFile(P("one.txt")));
    EXPECT_EQ(Next().event, SHCNE_CREATE);
    ASSERT_TRUE(SHChangeNotifyDeregister(id));
    ASSERT_TRUE(MakeEmptyFile(P("two.txt")));
    SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, P("two.txt").c_str(), nullptr);
    EXPECT_EQ(Next(300).msg, 0u);
    EXPECT_FALSE(SHChangeNotifyDeregister(id));
    EXPECT_FALSE(SHChangeNotifyDeregister(0));
}

// Registrations without a live window, entry, user message or file-system
// folder are refused with a last error.
TEST_F(ShellChangeTest, RefusedRegistrations) {
    ASSERT_TRUE(CreateDirectoryW(P("d").c_str(), nullptr));
    ASSERT_TRUE(MakeEmptyFile(P("file.txt")));
    PIDLIST_ABSOLUTE folder = SHSimpleIDListFromPath(P("d").c_str());
    PIDLIST_ABSOLUTE missing = SHSimpleIDListFromPath(P("none\\deeper").c_str());
    PIDLIST_ABSOLUTE file = SHSimpleIDListFromPath(P("file.txt").c_str());
    ASSERT_TRUE(folder && missing && file);
    const BYTE malformed[] = {1, 0, 0, 0};  // an item shorter than its own count
    HWND gone = CreateWindowExA(0, "ShellChangeTestWindow", nullptr, 0, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_TRUE(DestroyWindow(gone));

    const int all = SHCNRF_InterruptLevel | SHCNRF_ShellLevel | SHCNRF_NewDelivery;
    struct Case {
        const char* what;
        HWND hwnd;
        int sources;
        UINT msg;
        int count;
        PCIDLIST_ABSOLUTE pidl;
        DWORD error;
    };
    const Case cases[] = {
        {"no window", nullptr, all, kMsg, 1, folder, ERROR_INVALID_WINDOW_HANDLE},
        {"destroyed window", gone, all, kMsg, 1, folder, ERROR_INVALID_WINDOW_HANDLE},
        {"no entry", hwnd_, all, kMsg, 0, folder, ERROR_INVALID_PARAMETER},
        {"message below WM_USER", hwnd_, all, WM_USER - 1, 1, folder, ERROR_INVALID_PARAMETER},
        {"null list", hwnd_, all, kMsg, 1, nullptr, ERROR_INVALID_PARAMETER},
        {"malformed list", hwnd_, all, kMsg, 1, reinterpret_cast<PCIDLIST_ABSOLUTE>(malformed),
         ERROR_INVALID_PARAMETER},
        {"missing folder", hwnd_, all, kMsg, 1, missing, ERROR_PATH_NOT_FOUND},
        {"a file", hwnd_, all, kMsg, 1, file, ERROR_DIRECTORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SHChangeNotifyEntry entry{c.pidl, FALSE};
        SetLastError(0);
        EXPECT_EQ(
            SHChangeNotifyRegister(c.hwnd, c.sources, SHCNE_ALLEVENTS, c.msg, c.count, &entry), 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Shell-level reports need no existing folder.
    SHChangeNotifyEntry entry{missing, FALSE};
    EXPECT_NE(SHChangeNotifyRegister(hwnd_, SHCNRF_ShellLevel, SHCNE_ALLEVENTS, kMsg, 1, &entry),
              0u);
    entry.pidl = folder;
    EXPECT_NE(SHChangeNotifyRegister(hwnd_, all, SHCNE_ALLEVENTS, WM_USER, 1, &entry), 0u);
    ILFree(folder);
    ILFree(missing);
    ILFree(file);
}

// A notification is locked only in this process, freed by the unlock; one
// never read is freed with its registration, one locked outlives it until
// unlocked.
TEST_F(ShellChangeTest, LockUnlockAndUnreadNotifications) {
    g_reading = Reading::Unread;
    ULONG id = Register(dir_, SHCNRF_InterruptLevel | SHCNRF_NewDelivery);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(MakeEmptyFile(P("one.txt")));
    ASSERT_TRUE(MakeEmptyFile(P("two.txt")));
    ASSERT_TRUE(MakeEmptyFile(P("three.txt")));
    Received first = Next();
    Received second = Next();
    Received third = Next();
    ASSERT_NE(third.msg, 0u);
    const DWORD pid = GetCurrentProcessId();
    auto handle = [](const Received& r) { return reinterpret_cast<HANDLE>(r.wParam); };

    PIDLIST_ABSOLUTE* lists = nullptr;
    LONG event = 0;
    EXPECT_EQ(SHChangeNotification_Lock(handle(first), pid + 1, &lists, &event), nullptr);
    EXPECT_EQ(SHChangeNotification_Lock(reinterpret_cast<HANDLE>(12345), pid, &lists, &event),
              nullptr);
    HANDLE lock = SHChangeNotification_Lock(handle(first), pid, &lists, &event);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(event, SHCNE_CREATE);
    EXPECT_EQ(PathOf(lists[0]), P("one.txt"));
    EXPECT_EQ(lists[1], nullptr);
    EXPECT_TRUE(SHChangeNotification_Unlock(lock));
    EXPECT_FALSE(SHChangeNotification_Unlock(lock));
    EXPECT_EQ(SHChangeNotification_Lock(handle(first), pid, &lists, &event), nullptr);

    lock = SHChangeNotification_Lock(handle(second), pid, &lists, &event);
    ASSERT_NE(lock, nullptr);
    ASSERT_TRUE(SHChangeNotifyDeregister(id));
    // The third, never read, went with the registration.
    EXPECT_EQ(SHChangeNotification_Lock(handle(third), pid, nullptr, nullptr), nullptr);
    EXPECT_EQ(PathOf(lists[0]), P("two.txt"));
    EXPECT_TRUE(SHChangeNotification_Unlock(lock));
}

// Changes for a destroyed window are dropped; the registration stays until
// it is deregistered.
TEST_F(ShellChangeTest, DestroyedWindowDropsNotifications) {
    ULONG id = Register(dir_, SHCNRF_InterruptLevel | SHCNRF_ShellLevel | SHCNRF_NewDelivery);
    ASSERT_NE(id, 0u);
    StopWindow();
    // A new window registered behind the old registration hears the same
    // change after it: once its message came, the old one's was dropped or
    // sent (to whatever window now has the old handle, this one included).
    StartWindow();
    ULONG next = Register(dir_, SHCNRF_InterruptLevel | SHCNRF_ShellLevel | SHCNRF_NewDelivery,
                          SHCNE_ALLEVENTS, FALSE, kMsg + 1);
    ASSERT_NE(next, 0u);
    ASSERT_TRUE(MakeEmptyFile(P("lost.txt")));
    SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, P("lost.txt").c_str(), nullptr);
    // The creation (interrupt level) and the call (shell level), each
    // given to the registrations in their order.
    for (int level = 0; level < 2; ++level) {
        Received r = Next();
        EXPECT_EQ(r.msg, kMsg + 1) << level;
        EXPECT_EQ(r.event, SHCNE_CREATE) << level;
        EXPECT_EQ(r.first, P("lost.txt")) << level;
    }
    EXPECT_EQ(Next(0).msg, 0u);
    EXPECT_TRUE(SHChangeNotifyDeregister(next));
    EXPECT_TRUE(SHChangeNotifyDeregister(id));
}

// Waits for the next message of each of `msgs` with `event` for `path`
// (others are passed over); true when all came.
bool AllArrive(std::vector<UINT> msgs, LONG event, const std::u16string& path) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::unique_lock<std::mutex> lock(g_lock);
    while (!msgs.empty()) {
        if (!g_arrived.wait_until(lock, until, [] { return !g_received.empty(); })) return false;
        Received r = g_received.front();
        g_received.pop_front();
        if (r.event != event || r.first != path) continue;
        for (auto it = msgs.begin(); it != msgs.end(); ++it) {
            if (*it != r.msg) continue;
            msgs.erase(it);
            break;
        }
    }
    return true;
}

// Two registrations of one folder share its inotify watch: each gets the
// changes, and one deregistered leaves the other working.
TEST_F(ShellChangeTest, TwoRegistrationsOfOneFolder) {
    const int sources = SHCNRF_InterruptLevel | SHCNRF_NewDelivery;
    ULONG first = Register(dir_, sources, SHCNE_ALLEVENTS, FALSE, kMsg);
    ULONG second = Register(dir_, sources, SHCNE_ALLEVENTS, TRUE, kMsg + 1);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(MakeEmptyFile(P("one.txt")));
    EXPECT_TRUE(AllArrive({kMsg, kMsg + 1}, SHCNE_CREATE, P("one.txt")));

    ASSERT_TRUE(SHChangeNotifyDeregister(first));
    ASSERT_TRUE(MakeEmptyFile(P("two.txt")));
    Received r = Next();
    EXPECT_EQ(r.msg, kMsg + 1);
    EXPECT_EQ(r.event, SHCNE_CREATE);
    EXPECT_EQ(r.first, P("two.txt"));
    EXPECT_EQ(Next(200).msg, 0u);

    // The other way round: the recursive one goes first.
    first = Register(dir_, sources, SHCNE_ALLEVENTS, FALSE, kMsg);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(SHChangeNotifyDeregister(second));
    ASSERT_TRUE(DeleteFileW(P("two.txt").c_str()));
    r = Next();
    EXPECT_EQ(r.msg, kMsg);
    EXPECT_EQ(r.event, SHCNE_DELETE);
    EXPECT_EQ(Next(200).msg, 0u);
    EXPECT_TRUE(SHChangeNotifyDeregister(first));
}

// A folder watched by a change handle and a shell registration: each sees
// the change, and either one ending leaves the other working.
TEST_F(ShellChangeTest, ChangeHandleAndRegistrationOfOneFolder) {
    ULONG id = Register(dir_, SHCNRF_InterruptLevel | SHCNRF_NewDelivery);
    ASSERT_NE(id, 0u);
    HANDLE h = FindFirstChangeNotificationW(dir_.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(MakeEmptyFile(P("one.txt")));
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(Next().first, P("one.txt"));

    ASSERT_TRUE(FindCloseChangeNotification(h));
    ASSERT_TRUE(MakeEmptyFile(P("two.txt")));
    EXPECT_EQ(Next().first, P("two.txt"));

    h = FindFirstChangeNotificationW(dir_.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SHChangeNotifyDeregister(id));
    ASSERT_TRUE(MakeEmptyFile(P("three.txt")));
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(Next(200).msg, 0u);
    ASSERT_TRUE(FindCloseChangeNotification(h));
}

// When the kernel loses changes, a registration reports each of its
// folders as updated, and a folder made in a recursive entry meanwhile is
// watched from then on.
TEST_F(ShellChangeTest, LostChangesReportTheFolderUpdated) {
    if (!winsys_test::InotifyQueueCanOverflow()) GTEST_SKIP() << "inotify queue too long";
    ASSERT_TRUE(CreateDirectoryW(P("busy").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(P("quiet").c_str(), nullptr));
    ASSERT_TRUE(MakeEmptyFile(P("busy\\a")));
    ASSERT_TRUE(MakeEmptyFile(P("busy\\b")));
    HANDLE busy =
        FindFirstChangeNotificationW(P("busy").c_str(), FALSE, FILE_NOTIFY_CHANGE_LAST_ACCESS);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    ULONG id =
        Register(P("quiet"), SHCNRF_InterruptLevel | SHCNRF_NewDelivery, SHCNE_ALLEVENTS, TRUE);
    ASSERT_NE(id, 0u);

    const std::string made = Host(P("quiet")) + "/made";
    winsys_test::OverflowInotifyQueue(Host(P("busy\\a")), Host(P("busy\\b")),
                                      [&] { mkdir(made.c_str(), 0755); });
    Received r = Next();
    EXPECT_EQ(r.event, SHCNE_UPDATEDIR);
    EXPECT_EQ(r.first, P("quiet"));
    ASSERT_TRUE(MakeEmptyFile(P("quiet\\made\\f.txt")));
    r = Next();
    EXPECT_EQ(r.event, SHCNE_CREATE);
    EXPECT_EQ(r.first, P("quiet\\made\\f.txt"));
    EXPECT_TRUE(SHChangeNotifyDeregister(id));
    FindCloseChangeNotification(busy);
}

TEST_F(ShellChangeTest, ExportsOfShell32) {
    HMODULE shell = LoadLibraryA("shell32.dll");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(GetProcAddress(shell, MAKEINTRESOURCEA(2)),
              reinterpret_cast<FARPROC>(&SHChangeNotifyRegister));
    EXPECT_EQ(GetProcAddress(shell, MAKEINTRESOURCEA(4)),
              reinterpret_cast<FARPROC>(&SHChangeNotifyDeregister));
    EXPECT_EQ(GetProcAddress(shell, "SHChangeNotification_Lock"),
              reinterpret_cast<FARPROC>(&SHChangeNotification_Lock));
    EXPECT_EQ(GetProcAddress(shell, "SHChangeNotification_Unlock"),
              reinterpret_cast<FARPROC>(&SHChangeNotification_Unlock));
    EXPECT_EQ(GetProcAddress(shell, "SHChangeNotify"), reinterpret_cast<FARPROC>(&SHChangeNotify));
    EXPECT_EQ(GetProcAddress(shell, "SHChangeNotifyRegister"), nullptr);  // ordinal only
    FreeLibrary(shell);
}

}  // namespace
