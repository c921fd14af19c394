#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"

namespace {

struct Seen {
    UINT message;
    WPARAM wParam;
    DWORD thread;
};
std::vector<Seen>* g_seen = nullptr;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg >= WM_USER && g_seen) g_seen->push_back({msg, wp, GetCurrentThreadId()});
    if (msg == WM_USER + 7) return static_cast<LRESULT>(wp * 2);
    if (msg == WM_USER + 9) throw std::runtime_error("the procedure failed");
    return DefWindowProcW(hwnd, msg, wp, lp);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = &seen_;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = u"WindowTestClass";
        atom_ = RegisterClassExW(&wc);
        ASSERT_NE(atom_, 0) << GetLastError();
    }
    void TearDown() override {
        UnregisterClassW(u"WindowTestClass", nullptr);
        g_seen = nullptr;
    }
    std::vector<Seen> seen_;
    ATOM atom_ = 0;
};

TEST_F(WindowTest, ClassesRegisterOnceAndOnlyUnregisterWithoutWindows) {
    WNDCLASSEXA wa{};
    wa.cbSize = 48;  // the 32-bit size
    wa.lpfnWndProc = RecordingProc;
    wa.lpszClassName = "windowtestclass";  // names compare without case
    EXPECT_EQ(RegisterClassExA(&wa), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    wa.lpszClassName = "Other";
    wa.cbSize = 12;
    EXPECT_EQ(RegisterClassExA(&wa), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    HWND w = CreateWindowExA(0, "WindowTestClass", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(UnregisterClassW(u"WindowTestClass", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    EXPECT_FALSE(UnregisterClassW(u"NoSuchClass", nullptr));
}

// Posted messages arrive in order through GetMessageW and DispatchMessageW;
// a filter picks by range; WM_QUIT ends the loop with its code.
TEST_F(WindowTest, PostedMessagesDispatchInOrderUntilQuit) {
    HWND w = CreateWindowExW(0, u"WindowTestClass", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    SetWindowLongPtrW(w, GWLP_USERDATA, 42);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 42);

    PostMessageW(w, WM_USER + 1, 1, 0);
    PostMessageW(w, WM_USER + 2, 2, 0);
    PostMessageW(w, WM_USER + 3, 3, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    PostQuitMessage(5);
    int loops = 0;
    BOOL r;
    while ((r = GetMessageW(&m, nullptr, 0, 0)) != 0) {
        ASSERT_NE(r, -1);
        TranslateMessage(&m);
        DispatchMessageW(&m);
        ++loops;
    }
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_EQ(loops, 2);
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].wParam, 1u);
    EXPECT_EQ(seen_[1].wParam, 3u);
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// A window belongs to the thread that made it: messages posted or sent from
// other threads run there, and a cross-thread send waits for its answer.
TEST_F(WindowTest, OwnerThreadRunsPostedAndSentMessages) {
    std::atomic<HWND> window{nullptr};
    std::atomic<DWORD> owner{0};
    std::thread ui([&] {
        HWND w = CreateWindowExW(0, u"WindowTestClass", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, nullptr, nullptr);
        owner = GetCurrentThreadId();
        window = w;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        DestroyWindow(w);
    });
    while (!window) Sleep(1);
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), owner.load());
    EXPECT_FALSE(DestroyWindow(window));  // not the owner
    EXPECT_TRUE(PostMessageW(window, WM_USER + 1, 9, 0));
    EXPECT_EQ(SendMessageW(window, WM_USER + 7, 21, 0), 42);
    EXPECT_TRUE(PostThreadMessageW(owner, WM_QUIT, 0, 0));
    ui.join();
    ASSERT_EQ(seen_.size(), 2u);
    for (const auto& s : seen_) EXPECT_EQ(s.thread, owner.load());
    EXPECT_EQ(seen_[0].message + seen_[1].message, 2 * WM_USER + 8);
    EXPECT_FALSE(PostThreadMessageW(owner, WM_USER, 0, 0));  // the thread has ended
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(WindowTest, MsgWaitSeesHandlesAndQueue) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 1000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    SetEvent(event);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 1000, QS_ALLINPUT), WAIT_OBJECT_0);
    CloseHandle(event);

    // A window that needs painting is input of QS_PAINT only, until its
    // WM_PAINT has been handled.
    HWND window = CreateWindowExW(0, u"WindowTestClass", u"", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(InvalidateRect(window, nullptr, FALSE));
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_POSTMESSAGE), WAIT_TIMEOUT);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_PAINT), WAIT_OBJECT_0);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT), WAIT_OBJECT_0);
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);
    DestroyWindow(window);

    UINT a = RegisterWindowMessageW(u"SomeMessage");
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageA("somemessage"), a);
    EXPECT_NE(RegisterWindowMessageW(u"Another"), a);
}

// A window made on a thread of its own that handles messages until it is
// told to stop; the test thread then talks to it across threads.
class UiThread {
public:
    explicit UiThread(const char16_t* cls, HWND parent = nullptr) {
        thread_ = std::thread([this, cls, parent] {
            HWND w =
                CreateWindowExW(0, cls, u"first", 0, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
            id_ = GetCurrentThreadId();
            window_ = w;
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
            DestroyWindow(w);
        });
        while (!window_) Sleep(1);
    }
    ~UiThread() {
        PostThreadMessageW(id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND Window() const { return window_; }
    DWORD Id() const { return id_; }

private:
    std::atomic<HWND> window_{nullptr};
    std::atomic<DWORD> id_{0};
    std::thread thread_;
};

// Sending to no window, or to one that is gone, answers 0 and says why.
TEST_F(WindowTest, SendToNoWindowAnswersZeroWithInvalidHandle) {
    HWND gone = CreateWindowExW(0, u"WindowTestClass", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_TRUE(DestroyWindow(gone));
    for (HWND target : {static_cast<HWND>(nullptr), gone}) {
        SetLastError(0);
        EXPECT_EQ(SendMessageW(target, WM_USER + 7, 1, 0), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        EXPECT_FALSE(SetWindowTextW(target, u"x"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    }
    EXPECT_TRUE(seen_.empty());
}

// The text of a window is set and read through its owner's thread.
TEST_F(WindowTest, WindowTextGoesThroughTheOwner) {
    UiThread ui(u"WindowTestClass");
    WCHAR buffer[16] = {};
    EXPECT_EQ(GetWindowTextW(ui.Window(), buffer, 16), 5);
    EXPECT_EQ(std::u16string(buffer), u"first");
    EXPECT_TRUE(SetWindowTextW(ui.Window(), u"Downloading files"));
    EXPECT_EQ(GetWindowTextLengthW(ui.Window()), 17);
    EXPECT_EQ(GetWindowTextW(ui.Window(), buffer, 5), 4);  // cut, with its NUL
    EXPECT_EQ(std::u16string(buffer), u"Down");
    EXPECT_TRUE(SetWindowTextW(ui.Window(), nullptr));
    EXPECT_EQ(GetWindowTextLengthW(ui.Window()), 0);
}

// The system's arrow cursor always loads; the program has no icon 1, so
// its icon is null and a class takes it.
TEST_F(WindowTest, SystemCursorLoadsAndMissingIconIsNull) {
    EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);
    EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_NE(LoadIconW(nullptr, IDI_APPLICATION), nullptr);
    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(5)), nullptr);
    HINSTANCE self = GetModuleHandleW(nullptr);
    EXPECT_EQ(LoadIconW(self, MAKEINTRESOURCEW(1)), nullptr);
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED), nullptr);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = self;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(self, MAKEINTRESOURCEW(1));
    wc.hIconSm = static_cast<HICON>(
        LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR | LR_SHARED));
    wc.lpszClassName = u"IconlessClass";
    EXPECT_NE(RegisterClassExW(&wc), 0);
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    EXPECT_TRUE(UnregisterClassW(u"IconlessClass", self));
}

std::vector<std::pair<UINT_PTR, HWND>>* g_timerCalls = nullptr;
void CALLBACK TimerCallback(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    if (g_timerCalls) g_timerCalls->push_back({id, hwnd});
}

class TimerTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        winsys::testing::UseVirtualClock(true);
        window_ = CreateWindowExW(0, u"WindowTestClass", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        g_timerCalls = &calls_;
    }
    void TearDown() override {
        g_timerCalls = nullptr;
        if (IsWindow(window_)) DestroyWindow(window_);
        winsys::testing::UseVirtualClock(false);
        WindowTest::TearDown();
    }
    // The messages waiting now, taken in order.
    std::vector<MSG> Drain() {
        std::vector<MSG> out;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) out.push_back(m);
        return out;
    }
    HWND window_ = nullptr;
    std::vector<std::pair<UINT_PTR, HWND>> calls_;
};

// A timer ticks on the virtual clock, yields to posted messages, restarts
// its period when taken, and stops when killed or with its window.
TEST_F(TimerTest, TimerFiresOnTheClockAfterPostedMessages) {
    EXPECT_EQ(SetTimer(window_, 1005, 1000, nullptr), 1u);
    EXPECT_TRUE(Drain().empty());
    winsys::testing::AdvanceClock(999);
    EXPECT_TRUE(Drain().empty());
    winsys::testing::AdvanceClock(1);
    PostMessageW(window_, WM_USER + 1, 0, 0);
    auto got = Drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, WM_USER + 1);
    EXPECT_EQ(got[1].message, WM_TIMER);
    EXPECT_EQ(got[1].hwnd, window_);
    EXPECT_EQ(got[1].wParam, 1005u);
    // Missed periods do not pile up: one WM_TIMER, then a full period.
    winsys::testing::AdvanceClock(5000);
    EXPECT_EQ(Drain().size(), 1u);
    winsys::testing::AdvanceClock(999);
    EXPECT_TRUE(Drain().empty());

    EXPECT_TRUE(KillTimer(window_, 1005));
    winsys::testing::AdvanceClock(5000);
    EXPECT_TRUE(Drain().empty());
    EXPECT_FALSE(KillTimer(window_, 1005));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    SetTimer(window_, 7, 1, nullptr);  // clamped to 10 ms
    winsys::testing::AdvanceClock(9);
    EXPECT_TRUE(Drain().empty());
    ASSERT_TRUE(DestroyWindow(window_));
    winsys::testing::AdvanceClock(100);
    EXPECT_TRUE(Drain().empty());
    EXPECT_FALSE(KillTimer(window_, 7));
}

// GetMessageW waits for a timer until the clock reaches it.
TEST_F(TimerTest, GetMessageWaitsForTheClock) {
    SetTimer(window_, 3, 500, nullptr);
    std::thread clock([] {
        Sleep(0);
        winsys::testing::AdvanceClock(500);
    });
    MSG m;
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
    clock.join();
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_EQ(GetTickCount64(), 1500u);
}

// A thread timer's callback runs from DispatchMessageW; a WM_TIMER posted
// by someone else with a made-up callback never calls it.
TEST_F(TimerTest, CallbacksRunOnlyForRealTimers) {
    UINT_PTR id = SetTimer(nullptr, 0, 100, &TimerCallback);
    ASSERT_NE(id, 0u);
    EXPECT_NE(SetTimer(nullptr, 0, 100, &TimerCallback), id);
    KillTimer(nullptr, id + 1);
    winsys::testing::AdvanceClock(100);
    for (const MSG& m : Drain()) DispatchMessageW(&m);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].first, id);
    EXPECT_EQ(calls_[0].second, nullptr);

    PostMessageW(window_, WM_TIMER, 77, reinterpret_cast<LPARAM>(&TimerCallback));
    for (const MSG& m : Drain()) DispatchMessageW(&m);
    EXPECT_EQ(calls_.size(), 1u);
    KillTimer(nullptr, id);
}

// PM_QS_SENDMESSAGE answers senders and leaves posted messages waiting;
// MsgWait with QS_SENDMESSAGE waits for its handle, answering senders,
// and does not wake for posted messages.
TEST_F(WindowTest, SentMessagesAloneAreHandledWithoutPostedOnes) {
    HWND w = CreateWindowExW(0, u"WindowTestClass", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    PostMessageW(w, WM_USER + 1, 1, 0);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<LRESULT> answer{0};
    std::thread sender([&] {
        answer = SendMessageW(w, WM_USER + 7, 4, 0);
        SetEvent(done);
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE), WAIT_OBJECT_0);
    sender.join();
    EXPECT_EQ(answer.load(), 8);
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_SENDMESSAGE));
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_POSTMESSAGE));
    EXPECT_EQ(m.message, WM_USER + 1);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].message, WM_USER + 7);
    CloseHandle(done);
    DestroyWindow(w);
}

// A procedure that throws while handling a message sent from another
// thread: the sender gets 0 at once, the exception leaves the call that
// handled the message on the window's thread, and the messages sent after
// it are handled by the next call.
TEST_F(WindowTest, AProcedureThatThrowsStillAnswersItsSender) {
    HWND w = CreateWindowExW(0, u"WindowTestClass", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    std::atomic<LRESULT> failed{-1}, later{-1};
    std::thread sender([&] {
        failed = SendMessageW(w, WM_USER + 9, 0, 0);
        later = SendMessageW(w, WM_USER + 7, 5, 0);
        PostMessageW(w, WM_USER + 1, 0, 0);
    });
    MSG m;
    try {
        GetMessageW(&m, nullptr, 0, 0);
        ADD_FAILURE() << "GetMessageW returned " << m.message;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the procedure failed");
    }
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
    sender.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(later.load(), 10);
    DestroyWindow(w);
}

std::vector<std::pair<UINT, UINT>>* g_shown = nullptr;  // message, show flag or SWP_ flags
LRESULT CALLBACK ShowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (g_shown && msg == WM_SHOWWINDOW) g_shown->push_back({msg, static_cast<UINT>(wp)});
    if (g_shown && msg == WM_WINDOWPOSCHANGED)
        g_shown->push_back({msg, reinterpret_cast<const WINDOWPOS*>(lp)->flags});
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Showing and hiding a window tell it of the change of its position state
// after WM_SHOWWINDOW, as SetWindowPos does, with its place unchanged; a
// ShowWindow that changes nothing tells it nothing.
TEST_F(WindowTest, ShowingAndHidingChangeThePositionState) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ShowProc;
    wc.lpszClassName = u"ShowTestClass";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    std::vector<std::pair<UINT, UINT>> shown;
    g_shown = &shown;
    HWND w = CreateWindowExW(0, u"ShowTestClass", nullptr, WS_POPUP, 10, 20, 30, 40, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    constexpr UINT kKept = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    EXPECT_TRUE(ShowWindow(w, SW_SHOW));
    EXPECT_TRUE(ShowWindow(w, SW_HIDE));
    EXPECT_FALSE(ShowWindow(w, SW_HIDE));
    const std::vector<std::pair<UINT, UINT>> expected{
        {WM_SHOWWINDOW, TRUE},
        {WM_WINDOWPOSCHANGED, kKept | SWP_SHOWWINDOW},
        {WM_SHOWWINDOW, FALSE},
        {WM_WINDOWPOSCHANGED, kKept | SWP_HIDEWINDOW}};
    EXPECT_EQ(shown, expected);
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left + r.top + r.right + r.bottom, 10 + 20 + 40 + 60);
    g_shown = nullptr;
    DestroyWindow(w);
    UnregisterClassW(u"ShowTestClass", nullptr);
}

std::atomic<int>* g_refuse = nullptr;
std::vector<std::pair<UINT, WPARAM>>* g_session = nullptr;
LRESULT CALLBACK SessionProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_QUERYENDSESSION || msg == WM_ENDSESSION) {
        if (g_session) g_session->push_back({msg, wp});
        if (msg == WM_QUERYENDSESSION && g_refuse && *g_refuse && !(lp & ENDSESSION_CRITICAL))
            return FALSE;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// The end of the session asks every top-level window on its own thread,
// leaves message-only windows and the desktop out, and tells them whether it ends.
TEST_F(WindowTest, EndSessionAsksTopLevelWindowsOnTheirThreads) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = SessionProc;
    wc.lpszClassName = u"SessionClass";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    std::atomic<int> refuse{1};
    std::vector<std::pair<UINT, WPARAM>> session;
    g_refuse = &refuse;
    g_session = &session;
    {
        UiThread refusing(u"SessionClass");
        UiThread allowing(u"WindowTestClass");
        UiThread hidden(u"SessionClass", HWND_MESSAGE);
        // The desktop window is no window of the process: it is not asked.
        ASSERT_NE(GetDesktopWindow(), nullptr);

        auto r = winsys::testing::QueryEndSession(0);
        ASSERT_EQ(r.answers.size(), 2u);
        EXPECT_EQ(r.answers[0].window, refusing.Window());
        EXPECT_FALSE(r.answers[0].allowed);
        EXPECT_EQ(r.answers[1].window, allowing.Window());
        EXPECT_TRUE(r.answers[1].allowed);
        EXPECT_FALSE(r.ending);
        EXPECT_EQ(session, (std::vector<std::pair<UINT, WPARAM>>{{WM_QUERYENDSESSION, 0},
                                                                 {WM_ENDSESSION, FALSE}}));
        session.clear();
        r = winsys::testing::QueryEndSession(ENDSESSION_CRITICAL);
        EXPECT_TRUE(r.answers[0].allowed);
        EXPECT_TRUE(r.ending);
        EXPECT_EQ(session.back(), (std::pair<UINT, WPARAM>{WM_ENDSESSION, TRUE}));
    }
    g_refuse = nullptr;
    g_session = nullptr;
    UnregisterClassW(u"SessionClass", nullptr);
}

// The reason is the window's own: only its thread sets or removes it, and
// every call is recorded. The functions are user32 exports that an older
// system lacks.
TEST_F(WindowTest, ShutdownBlockReasonBelongsToTheWindowThread) {
    using Call = winsys::testing::ShutdownBlockCall;
    HWND own = CreateWindowExW(0, u"WindowTestClass", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                               nullptr, nullptr);
    UiThread other(u"WindowTestClass");
    EXPECT_TRUE(ShutdownBlockReasonCreate(own, u"Installing"));
    EXPECT_FALSE(ShutdownBlockReasonCreate(other.Window(), u"Installing"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    DWORD n = 0;
    ASSERT_TRUE(ShutdownBlockReasonQuery(own, nullptr, &n));
    EXPECT_EQ(n, 11u);
    WCHAR buffer[16];
    n = 16;
    ASSERT_TRUE(ShutdownBlockReasonQuery(own, buffer, &n));
    EXPECT_EQ(std::u16string(buffer), u"Installing");
    EXPECT_FALSE(ShutdownBlockReasonQuery(other.Window(), nullptr, &n));
    EXPECT_TRUE(ShutdownBlockReasonDestroy(own));
    EXPECT_FALSE(ShutdownBlockReasonQuery(own, nullptr, &n));

    auto calls = winsys::testing::ShutdownBlockCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, Call::Kind::Create);
    EXPECT_EQ(calls[0].reason, "Installing");
    EXPECT_EQ(calls[0].thread, GetCurrentThreadId());
    EXPECT_TRUE(calls[0].result);
    EXPECT_EQ(calls[1].error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(calls[2].kind, Call::Kind::Destroy);

    HMODULE user32 = GetModuleHandleA("User32.dll");
    ASSERT_NE(user32, nullptr);
    EXPECT_NE(GetProcAddress(user32, "ShutdownBlockReasonCreate"), nullptr);
    winsys::testing::SetExportAbsent("user32.dll", "ShutdownBlockReasonCreate");
    EXPECT_EQ(GetProcAddress(user32, "ShutdownBlockReasonCreate"), nullptr);
    EXPECT_NE(GetProcAddress(user32, "ShutdownBlockReasonDestroy"), nullptr);
    DestroyWindow(own);
}

// The execution state is per thread; each call returns the one before.
TEST(ExecutionState, PerThreadAndRecorded) {
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
    EXPECT_EQ(SetThreadExecutionState(ES_DISPLAY_REQUIRED), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    std::thread([] { EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS); }).join();
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    for (DWORD bad : {ES_USER_PRESENT | ES_CONTINUOUS, 0x100u, ES_AWAYMODE_REQUIRED}) {
        EXPECT_EQ(SetThreadExecutionState(bad), 0u) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    auto calls = winsys::testing::ExecutionStateCalls();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].flags, ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXPECT_EQ(calls[0].thread, GetCurrentThreadId());
    EXPECT_NE(calls[2].thread, GetCurrentThreadId());
    EXPECT_EQ(calls[6].previous, 0u);
}

}  // namespace
