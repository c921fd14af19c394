#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

    UINT a = RegisterWindowMessageW(u"SomeMessage");
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageA("somemessage"), a);
    EXPECT_NE(RegisterWindowMessageW(u"Another"), a);
}

}  // namespace
