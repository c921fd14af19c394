#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winsys/testing_ui.h"
#include "winsys/windows.h"

namespace {

struct Event {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Event>* g_events = nullptr;

bool Interesting(UINT m) {
    return (m >= WM_MOUSEMOVE && m <= WM_MOUSEWHEEL) || m == WM_SETFOCUS || m == WM_KILLFOCUS ||
           m == WM_CAPTURECHANGED || m == WM_CHAR || m == WM_KEYDOWN || m == WM_SYSKEYDOWN ||
           m == WM_CLOSE || m == WM_SYSCOMMAND || m == WM_ACTIVATE;
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (g_events && Interesting(msg)) g_events->push_back({hwnd, msg, wp, lp});
    if (msg == WM_CLOSE) return 0;  // kept: the test closes its windows
    if (msg == WM_GETDLGCODE) return DLGC_WANTCHARS;
    if (msg == WM_LBUTTONDOWN && GetWindowLongPtrW(hwnd, GWLP_USERDATA) == 1)
        return SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    if (msg == WM_LBUTTONDOWN && GetWindowLongPtrW(hwnd, GWLP_USERDATA) == 2) SetFocus(hwnd);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

class WindowInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_events = &events_;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = u"InputTestClass";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        top_ = CreateWindowExW(0, u"InputTestClass", u"top", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300,
                               nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(top_, nullptr);
        Pump();
        events_.clear();
    }
    void TearDown() override {
        DestroyWindow(top_);
        Pump();
        UnregisterClassW(u"InputTestClass", nullptr);
        g_events = nullptr;
    }
    HWND Child(int x, int y, int w, int h, int id, DWORD style = WS_VISIBLE,
               HWND parent = nullptr) {
        return CreateWindowExW(0, u"InputTestClass", nullptr, WS_CHILD | style, x, y, w, h,
                               parent ? parent : top_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    std::vector<Event> Of(UINT message) const {
        std::vector<Event> out;
        for (const Event& e : events_)
            if (e.message == message) out.push_back(e);
        return out;
    }
    std::vector<Event> events_;
    HWND top_ = nullptr;
};

TEST_F(WindowInputTest, ClickGoesToTheChildUnderThePointInClientCoordinates) {
    HWND child = Child(8, 8, 50, 50, 1);
    winsys::testing::Click(POINT{10, 10});
    Pump();
    auto downs = Of(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].hwnd, child);
    EXPECT_EQ(GET_X_LPARAM(downs[0].lParam), 2);
    EXPECT_EQ(GET_Y_LPARAM(downs[0].lParam), 2);
    EXPECT_EQ(downs[0].wParam & MK_LBUTTON, MK_LBUTTON);
    ASSERT_EQ(Of(WM_LBUTTONUP).size(), 1u);
    EXPECT_EQ(Of(WM_LBUTTONUP)[0].wParam & MK_LBUTTON, 0u);

    // Disabled, the child leaves the click to its parent.
    events_.clear();
    EnableWindow(child, FALSE);
    winsys::testing::Click(POINT{10, 10});
    Pump();
    downs = Of(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].hwnd, top_);
    EXPECT_EQ(GET_X_LPARAM(downs[0].lParam), 10);

    // A point outside the child's region misses it; inside, it hits.
    EnableWindow(child, TRUE);
    SetWindowRgn(child, CreateRoundRectRgn(0, 0, 50, 50, 20, 20), FALSE);
    events_.clear();
    winsys::testing::Click(POINT{9, 9});  // the cut-off corner
    winsys::testing::Click(POINT{30, 30});
    Pump();
    downs = Of(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].hwnd, top_);
    EXPECT_EQ(downs[1].hwnd, child);
    EXPECT_EQ(GET_X_LPARAM(downs[1].lParam), 22);
}

TEST_F(WindowInputTest, ZOrderDecidesBetweenOverlappingSiblings) {
    HWND first = Child(0, 0, 100, 100, 1);
    HWND second = Child(50, 50, 100, 100, 2);
    EXPECT_EQ(WindowFromPoint(POINT{60, 60}), first);  // made first: on top
    SetWindowPos(first, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(WindowFromPoint(POINT{60, 60}), second);
    EXPECT_EQ(GetWindow(top_, GW_CHILD), second);
    EXPECT_EQ(GetWindow(second, GW_HWNDNEXT), first);
    ShowWindow(second, SW_HIDE);
    EXPECT_EQ(WindowFromPoint(POINT{60, 60}), first);
    EXPECT_EQ(WindowFromPoint(POINT{500, 500}), nullptr);
}

// A layered window with WS_EX_TRANSPARENT (a drop shadow made after the
// window it frames, so above it) lets the mouse through to the windows
// below; a disabled window above them does not.
TEST_F(WindowInputTest, ATransparentLayeredWindowLetsClicksThrough) {
    HWND shade = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                                 u"InputTestClass", u"", WS_POPUP | WS_VISIBLE | WS_DISABLED, 0, 0,
                                 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(shade, nullptr);
    EXPECT_EQ(WindowFromPoint(POINT{60, 60}), top_);
    events_.clear();
    winsys::testing::Click(POINT{60, 60});
    Pump();
    auto downs = Of(WM_LBUTTONDOWN);
    EXPECT_EQ(downs.size(), 1u);
    if (!downs.empty()) {
        EXPECT_EQ(downs[0].hwnd, top_);
    }

    // Without WS_EX_TRANSPARENT it takes the point, also when disabled.
    // (The click activated the window below, which came to the top.)
    SetWindowLongPtrW(shade, GWL_EXSTYLE, WS_EX_LAYERED | WS_EX_TOOLWINDOW);
    SetWindowPos(shade, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(WindowFromPoint(POINT{60, 60}), shade);
    events_.clear();
    winsys::testing::Click(POINT{60, 60});
    Pump();
    EXPECT_TRUE(Of(WM_LBUTTONDOWN).empty());
    DestroyWindow(shade);
    Pump();
}

TEST_F(WindowInputTest, CaptureKeepsTheMouseAndGivesSignedCoordinates) {
    HWND child = Child(100, 100, 50, 50, 1);
    SetCapture(child);
    winsys::testing::MoveMouse(POINT{90, 80});
    Pump();
    auto moves = Of(WM_MOUSEMOVE);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].hwnd, child);
    EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), -10);
    EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), -20);
    HWND other = Child(0, 0, 10, 10, 2);
    SetCapture(other);
    ReleaseCapture();
    auto changes = Of(WM_CAPTURECHANGED);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].hwnd, child);
    EXPECT_EQ(reinterpret_cast<HWND>(changes[0].lParam), other);
    EXPECT_EQ(changes[1].hwnd, other);
    EXPECT_EQ(changes[1].lParam, 0);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WindowInputTest, WheelGoesToTheFocusInScreenCoordinates) {
    HWND child = Child(100, 100, 50, 50, 1);
    SetFocus(child);
    winsys::testing::TurnWheel(POINT{5, 6}, -WHEEL_DELTA);
    Pump();
    auto wheels = Of(WM_MOUSEWHEEL);
    ASSERT_EQ(wheels.size(), 1u);
    EXPECT_EQ(wheels[0].hwnd, child);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[0].wParam), -WHEEL_DELTA);
    EXPECT_EQ(GET_X_LPARAM(wheels[0].lParam), 5);
    EXPECT_EQ(GET_Y_LPARAM(wheels[0].lParam), 6);
}

TEST_F(WindowInputTest, FocusSendsKillFocusFirstAndSkipsDisabledWindows) {
    HWND a = Child(0, 0, 10, 10, 1);
    HWND b = Child(20, 0, 10, 10, 2);
    SetFocus(a);
    events_.clear();
    EXPECT_EQ(SetFocus(b), a);
    ASSERT_GE(events_.size(), 2u);
    EXPECT_EQ(events_[0].message, static_cast<UINT>(WM_KILLFOCUS));
    EXPECT_EQ(events_[0].hwnd, a);
    EXPECT_EQ(reinterpret_cast<HWND>(events_[0].wParam), b);
    EXPECT_EQ(events_[1].message, static_cast<UINT>(WM_SETFOCUS));
    EXPECT_EQ(events_[1].hwnd, b);
    EnableWindow(a, FALSE);
    EXPECT_EQ(SetFocus(a), nullptr);
    EXPECT_EQ(GetFocus(), b);
    // Disabling the focus window takes the focus away.
    EnableWindow(b, FALSE);
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(WindowInputTest, TabWalksTabStopsInZOrderAndWraps) {
    HWND a = Child(0, 0, 10, 10, 1, WS_VISIBLE | WS_TABSTOP);
    Child(0, 20, 10, 10, 9, WS_VISIBLE);  // no tab stop
    HWND b = Child(0, 40, 10, 10, 2, WS_VISIBLE | WS_TABSTOP);
    HWND c = Child(0, 60, 10, 10, 3, WS_VISIBLE | WS_TABSTOP);
    SetFocus(a);
    std::vector<HWND> seen;
    auto step = [&](bool back) {
        if (back) winsys::testing::PressKey(VK_SHIFT, true);
        winsys::testing::TapKey(VK_TAB);
        if (back) winsys::testing::PressKey(VK_SHIFT, false);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            if (!IsDialogMessageW(top_, &m)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
        seen.push_back(GetFocus());
    };
    step(false);
    step(false);
    step(false);
    step(true);
    step(true);
    EXPECT_EQ(seen, (std::vector<HWND>{b, c, a, c, b}));
    EXPECT_TRUE(Of(WM_CHAR).empty());  // Tab made no character
}

TEST_F(WindowInputTest, TranslateMessageMakesCharactersWithShiftAndPackets) {
    HWND child = Child(0, 0, 10, 10, 1);
    SetFocus(child);
    winsys::testing::TapKey('A');
    winsys::testing::PressKey(VK_LSHIFT, true);
    EXPECT_LT(GetAsyncKeyState(VK_SHIFT), 0);
    winsys::testing::TapKey('B');
    winsys::testing::TapKey('1');
    winsys::testing::PressKey(VK_LSHIFT, false);
    winsys::testing::TypeText(u"\u00e9z");
    Pump();
    std::u16string typed;
    for (const Event& e : Of(WM_CHAR)) typed.push_back(static_cast<char16_t>(e.wParam));
    EXPECT_EQ(typed, u"aB!\u00e9z");
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    EXPECT_FALSE(TranslateMessage(nullptr));
}

TEST_F(WindowInputTest, KeysTypedAfterAClickGoToTheWindowTheClickFocused) {
    // Both the click and the keys wait in the queue: the keys go where the
    // focus is when they are taken, after the click has moved it.
    HWND a = Child(0, 0, 10, 10, 1);
    HWND b = Child(20, 0, 10, 10, 2);
    SetWindowLongPtrW(b, GWLP_USERDATA, 2);
    SetFocus(a);
    Pump();
    events_.clear();
    POINT at{25, 5};
    ClientToScreen(top_, &at);
    winsys::testing::Click(at);
    winsys::testing::TypeText(u"5");
    Pump();
    EXPECT_EQ(GetFocus(), b);
    const std::vector<Event> chars = Of(WM_CHAR);
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_EQ(chars[0].hwnd, b);
    EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>(u'5'));
    for (const Event& e : Of(WM_KEYDOWN)) EXPECT_EQ(e.hwnd, b);
}

TEST_F(WindowInputTest, AltF4ClosesTheTopLevelWindow) {
    HWND child = Child(0, 0, 10, 10, 1);
    SetFocus(child);
    winsys::testing::PressKey(VK_MENU, true);
    winsys::testing::TapKey(VK_F4);
    winsys::testing::PressKey(VK_MENU, false);
    Pump();
    auto keys = Of(WM_SYSKEYDOWN);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].wParam, static_cast<WPARAM>(VK_F4));
    EXPECT_NE(keys[1].lParam & (1 << 29), 0);
    auto commands = Of(WM_SYSCOMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].hwnd, top_);
    EXPECT_EQ(commands[0].wParam, static_cast<WPARAM>(SC_CLOSE));
    ASSERT_EQ(Of(WM_CLOSE).size(), 1u);
    EXPECT_EQ(Of(WM_CLOSE)[0].hwnd, top_);
}

TEST_F(WindowInputTest, CaptionDragMovesTheWindowWithTheMouse) {
    SetWindowLongPtrW(top_, GWLP_USERDATA, 1);  // drags on a press
    SetWindowPos(top_, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    winsys::testing::MoveMouse(POINT{110, 110});
    winsys::testing::PressMouse(winsys::testing::MouseButton::Left, true);
    winsys::testing::MoveMouse(POINT{150, 130});
    winsys::testing::MoveMouse(POINT{160, 140});
    winsys::testing::PressMouse(winsys::testing::MouseButton::Left, false);
    Pump();
    RECT r{};
    GetWindowRect(top_, &r);
    EXPECT_EQ(r.left, 150);
    EXPECT_EQ(r.top, 130);
    EXPECT_EQ(r.right - r.left, 400);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WindowInputTest, GeometryAndLookups) {
    SetWindowPos(top_, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    HWND child = Child(5, 6, 20, 10, 7);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(child, &r));
    EXPECT_EQ(r.left, 35);
    EXPECT_EQ(r.top, 46);
    EXPECT_EQ(r.right, 55);
    ASSERT_TRUE(GetClientRect(child, &r));
    EXPECT_EQ(r.right, 20);
    EXPECT_EQ(r.bottom, 10);
    POINT p{40, 50};
    ScreenToClient(child, &p);
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 4);
    EXPECT_EQ(GetDlgCtrlID(child), 7);
    EXPECT_EQ(GetParent(child), top_);
    EXPECT_EQ(GetAncestor(child, GA_ROOT), top_);
    EXPECT_EQ(FindWindowW(u"inputtestclass", u"top"), top_);
    EXPECT_EQ(FindWindowW(nullptr, u"nothing"), nullptr);
    int count = 0;
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            if (GetWindowTextLengthW(h) == 3) ++*reinterpret_cast<int*>(lp);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    EXPECT_EQ(count, 1);
    bool listed = false;
    for (const auto& info : winsys::testing::ListWindows())
        if (info.hwnd == child)
            listed = info.id == 7 && info.className == "InputTestClass" && info.rect.left == 35 &&
                     info.parent == top_;
    EXPECT_TRUE(listed);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    EXPECT_TRUE(SetForegroundWindow(top_));
    EXPECT_EQ(GetForegroundWindow(), top_);
}

TEST_F(WindowInputTest, SendInputChecksItsSizeAndInjectsInOrder) {
    HWND child = Child(0, 0, 100, 100, 1);
    SetFocus(child);
    INPUT in[2]{};
    in[0].type = INPUT_KEYBOARD;
    in[0].ki.wVk = 'Q';
    in[1].type = INPUT_KEYBOARD;
    in[1].ki.wVk = 'Q';
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    EXPECT_EQ(SendInput(2, in, sizeof(INPUT) - 1), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SendInput(2, in, sizeof(INPUT)), 2u);
    keybd_event(VK_LSHIFT, 0, 0, 0);
    keybd_event(VK_LSHIFT, 0, KEYEVENTF_KEYUP, 0);
    Pump();
    auto keys = Of(WM_KEYDOWN);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].wParam, static_cast<WPARAM>('Q'));
    EXPECT_EQ(keys[1].wParam, static_cast<WPARAM>(VK_SHIFT));
}

}  // namespace
