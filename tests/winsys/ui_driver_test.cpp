// The UI driver: the socket exists only when WINSYS_UI_DRIVER names a path
// inside the machine; its requests act on a window through the window's own
// thread; a malformed line gets an error line and the driver goes on.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "helpers/paint_text.h"
#include "helpers/run_helper.h"
#include "internal/window_tasks.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/testing_uidriver.h"
#include "winsys/windows.h"

namespace {

namespace fs = std::filesystem;

std::string Root() {
    const char* root = std::getenv("WINSYS_ROOT");
    return root ? root : "";
}

bool AnySocketUnder(const std::string& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_socket(ec)) return true;
    return false;
}

// A client of the driver's socket: one line out, one line back.
class Client {
public:
    explicit Client(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Connected() const { return fd_ >= 0; }
    void Send(const std::string& text) {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    std::string Line() {
        std::string line;
        char c;
        while (::recv(fd_, &c, 1, 0) == 1 && c != '\n') line += c;
        return line;
    }
    std::string Ask(const std::string& request) {
        Send(request + "\n");
        return Line();
    }

private:
    int fd_ = -1;
};

// What the window procedures saw; written on the UI thread only, read by
// the test after that thread has ended.
struct Seen {
    DWORD uiThread = 0;
    int wrongThread = 0;
    std::vector<POINT> topClicks;
    int childClicks = 0;
    std::u16string chars;
    std::vector<WPARAM> keys;
};
Seen* g_seen = nullptr;

void Note() {
    if (GetCurrentThreadId() != g_seen->uiThread) ++g_seen->wrongThread;
}

LRESULT CALLBACK TopProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Note();
    switch (msg) {
        case WM_LBUTTONDOWN:
            g_seen->topClicks.push_back(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            return 0;
        case WM_CHAR:
            g_seen->chars += static_cast<char16_t>(wp);
            return 0;
        case WM_KEYDOWN:
            g_seen->keys.push_back(wp);
            return 0;
        case WM_PAINT:
            // "Press me", and three rows that each show "Change" beside
            // their title (rows 20 px apart, the last one lower down).
            winsys_test::PaintTextsOnWhite(hwnd, {{40, 50, u"Press me"},
                                                  {5, 2, u"Row A"},
                                                  {130, 2, u"Change"},
                                                  {5, 22, u"Row B"},
                                                  {130, 24, u"Change"},
                                                  {5, 125, u"Row C"},
                                                  {130, 125, u"Change"}});
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

LRESULT CALLBACK ChildProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Note();
    if (msg == WM_LBUTTONDOWN) {
        ++g_seen->childClicks;
        return 0;
    }
    if (msg == WM_PAINT) {
        winsys_test::PaintTextOnWhite(hwnd, 2, 2, u"In");
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A top-level window "Driven" (200 x 150 at 100, 100, clipping its
// children) with a child of id 7 at (120, 80) in it that paints "In", made
// and served by a thread of its own.
class UiThread {
public:
    UiThread() {
        std::promise<void> ready;
        auto made = ready.get_future();
        thread_ = std::thread([this, &ready] {
            seen_.uiThread = GetCurrentThreadId();
            g_seen = &seen_;
            static const bool registered = [] {
                WNDCLASSEXW wc{};
                wc.cbSize = sizeof wc;
                wc.lpfnWndProc = TopProc;
                wc.lpszClassName = u"DriverTop";
                RegisterClassExW(&wc);
                wc.lpfnWndProc = ChildProc;
                wc.lpszClassName = u"DriverChild";
                RegisterClassExW(&wc);
                return true;
            }();
            (void)registered;
            top_ =
                CreateWindowExW(0, u"DriverTop", u"Driven", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                                100, 100, 200, 150, nullptr, nullptr, nullptr, nullptr);
            CreateWindowExW(0, u"DriverChild", u"child", WS_CHILD | WS_VISIBLE, 120, 80, 40, 30,
                            top_, reinterpret_cast<HMENU>(7), nullptr, nullptr);
            // A disabled window above it (as a wizard's shadow): "" still names "Driven".
            HWND shade =
                CreateWindowExW(0, u"DriverChild", u"", WS_POPUP | WS_VISIBLE | WS_DISABLED, 400,
                                100, 50, 50, nullptr, nullptr, nullptr, nullptr);
            ready.set_value();
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            DestroyWindow(shade);
            DestroyWindow(top_);
        });
        made.wait();
    }
    // Ends the thread; what it saw is then the test's to read.
    const Seen& Finish() {
        if (thread_.joinable()) {
            PostThreadMessageW(seen_.uiThread, WM_QUIT, 0, 0);
            thread_.join();
        }
        return seen_;
    }
    ~UiThread() { Finish(); }
    HWND Top() const { return top_; }

private:
    Seen seen_;
    HWND top_ = nullptr;
    std::thread thread_;
};

class UiDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = Root() + "/ui.sock";
        ::setenv("WINSYS_UI_DRIVER", path_.c_str(), 1);
    }
    void TearDown() override {
        winsys::testing::StopUiDriver();
        ::unsetenv("WINSYS_UI_DRIVER");
        ::unsetenv("WINSYS_UI_DRIVER_OUTPUT");
    }
    std::string path_;
};

TEST_F(UiDriverTest, NoSocketWithoutTheVariable) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value)
            ::setenv("WINSYS_UI_DRIVER", value, 1);
        else
            ::unsetenv("WINSYS_UI_DRIVER");
        EXPECT_FALSE(winsys::testing::StartUiDriver());
        EXPECT_FALSE(AnySocketUnder(Root()));
    }
}

TEST_F(UiDriverTest, APathOutsideTheMachineIsRefusedWithOneLine) {
    const std::string outside = fs::temp_directory_path() / "winsys-ui-outside";
    fs::create_directories(outside);
    fs::create_directories(Root() + "/away");
    std::error_code ec;
    fs::create_directory_symlink(outside, Root() + "/away/out", ec);
    fs::create_directories(Root() + "/folder");
    const std::string cases[] = {
        outside + "/ui.sock",                  // outside the root
        Root() + "/../ui.sock",                // leaves it by ".."
        Root() + "/away/out/ui.sock",          // leaves it through a link
        "ui.sock",                             // relative
        Root() + "/missing/ui.sock",           // no such folder
        Root() + "/folder",                    // a folder
        Root() + "/" + std::string(120, 'x'),  // too long for a socket
        Root() + "/machine.yaml",              // a file that is no socket
    };
    for (const std::string& path : cases) {
        ::setenv("WINSYS_UI_DRIVER", path.c_str(), 1);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(winsys::testing::StartUiDriver()) << path;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("winsys: no UI driver: ", 0), 0u) << path << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_FALSE(AnySocketUnder(Root()));
    EXPECT_FALSE(AnySocketUnder(outside));
    EXPECT_TRUE(fs::is_regular_file(Root() + "/machine.yaml"));
    fs::remove_all(outside);
}

TEST_F(UiDriverTest, RequestsActOnTheWindowThroughItsOwnThread) {
    UiThread ui;
    ASSERT_TRUE(winsys::testing::StartUiDriver());
    Client client(path_);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Ask("idle"), "ok");

    const std::string list = client.Ask("list");
    EXPECT_EQ(list.rfind("ok [", 0), 0u) << list;
    EXPECT_NE(list.find("\"class\":\"DriverTop\",\"title\":\"Driven\",\"rect\":[100,100,300,250]"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("\"title\":\"child\",\"rect\":[220,180,260,210],\"id\":7,\"visible\":true"),
              std::string::npos)
        << list;
    for (const char* window : {"\"Driven\"", "\"\""}) {
        const std::string texts = client.Ask(std::string("texts ") + window);
        EXPECT_NE(texts.find("{\"text\":\"Press me\""), std::string::npos) << window << texts;
    }

    EXPECT_EQ(client.Ask("click-text \"Driven\" \"Press me\""), "ok");
    EXPECT_EQ(client.Ask("click-id \"Driven\" 7"), "ok");
    EXPECT_EQ(client.Ask("type \"a\\u00e9 b\""), "ok");
    EXPECT_EQ(client.Ask("key shift+tab"), "ok");
    EXPECT_EQ(client.Ask("key F4"), "ok");
    const std::string png = Root() + "/driven.png";
    EXPECT_EQ(client.Ask("png \"\" \"" + png + "\""), "ok");
    EXPECT_EQ(client.Ask("idle 5000"), "ok");

    const Seen& seen = ui.Finish();
    EXPECT_EQ(seen.wrongThread, 0);
    ASSERT_EQ(seen.topClicks.size(), 1u);
    // "Press me" was drawn at (40, 50) in the client area.
    EXPECT_GE(seen.topClicks[0].x, 40);
    EXPECT_GE(seen.topClicks[0].y, 50);
    EXPECT_EQ(seen.childClicks, 1);
    EXPECT_EQ(seen.chars, u"a\u00e9 b\t");
    EXPECT_NE(std::find(seen.keys.begin(), seen.keys.end(), WPARAM{VK_F4}), seen.keys.end());
    std::ifstream in(png, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

// A text every row shows is clicked in the row a second text names: the
// one on the line nearest that text's, whatever the order it was painted in.
TEST_F(UiDriverTest, ClickTextWithARowClicksTheTextOnThatRowsLine) {
    UiThread ui;
    ASSERT_TRUE(winsys::testing::StartUiDriver());
    Client client(path_);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Ask("idle"), "ok");
    const struct {
        const char* request;
        const char* answer;
    } cases[] = {
        {"click-text \"Driven\" \"Change\" \"Row B\"", "ok"},
        {"click-text \"Driven\" \"Change\" \"Row C\"", "ok"},
        {"click-text \"\" \"Change\" \"Row A\"", "ok"},
        {"click-text \"Driven\" \"Change\"", "ok"},  // no row: the first painted
        {"click-text \"Driven\" \"Change\" \"Row Z\"", "error no text \"Row Z\" is shown"},
        {"click-text \"Driven\" \"Absent\" \"Row A\"", "error no text \"Absent\" is shown"},
        {"click-text \"Driven\" \"Change\" \"Row A\" \"more\"", "error unknown request"},
    };
    for (const auto& c : cases) {
        const std::string answer = client.Ask(c.request);
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.request << " -> " << answer;
    }
    const Seen& seen = ui.Finish();
    EXPECT_EQ(seen.wrongThread, 0);
    std::vector<LONG> rows;
    for (const POINT& p : seen.topClicks) {
        EXPECT_GE(p.x, 130) << "on a \"Change\", not on a title";
        rows.push_back(p.y);
    }
    ASSERT_EQ(rows.size(), 4u);
    // Each click lands on the line of its row's "Change" (text 16 px high).
    const LONG tops[] = {24, 125, 2, 2};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_GE(rows[i], tops[i]) << i;
        EXPECT_LT(rows[i], tops[i] + 16) << i;
    }
}

// The texts of a window are listed with its own first, then its children's,
// also when the window repainted after its child (the child's text is then
// the older one).
TEST_F(UiDriverTest, TextsListTheWindowsOwnBeforeItsChildrens) {
    UiThread ui;
    ASSERT_TRUE(winsys::testing::StartUiDriver());
    Client client(path_);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Ask("idle"), "ok");
    InvalidateRect(ui.Top(), nullptr, TRUE);
    EXPECT_EQ(client.Ask("idle"), "ok");
    const auto painted = winsys::testing::PaintedText(ui.Top());
    ASSERT_FALSE(painted.empty());
    EXPECT_EQ(painted.front().text, u"In") << "the child's text is the older";

    char top[32];
    std::snprintf(top, sizeof top, "\"hwnd\":\"0x%llx\"}",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ui.Top())));
    const std::string texts = client.Ask("texts \"Driven\"");
    ASSERT_EQ(texts.rfind("ok [{", 0), 0u) << texts;
    const std::string first = texts.substr(0, texts.find('}') + 1);
    EXPECT_TRUE(first.ends_with(top)) << "the window's own text first: " << texts;
    const size_t in = texts.find("{\"text\":\"In\"");
    ASSERT_NE(in, std::string::npos) << texts;
    EXPECT_EQ(texts.find(top, in), std::string::npos) << "the child's text comes last: " << texts;
    EXPECT_EQ(ui.Finish().wrongThread, 0);
}

TEST_F(UiDriverTest, BadRequestsGetAnErrorLineAndTheDriverGoesOn) {
    UiThread ui;
    const std::string scratch = fs::temp_directory_path() / "winsys-ui-scratch";
    fs::create_directories(scratch);
    ::setenv("WINSYS_UI_DRIVER_OUTPUT", scratch.c_str(), 1);
    ASSERT_TRUE(winsys::testing::StartUiDriver());
    auto client = std::make_unique<Client>(path_);
    ASSERT_TRUE(client->Connected());
    struct Case {
        std::string request;
        std::string answer;  // its start
    };
    const Case cases[] = {
        {"", "error empty request"},
        {"frobnicate", "error unknown request"},
        {"list extra", "error unknown request"},
        {"click-text \"Driven\" \"unclosed", "error malformed request: a string without"},
        {"click-text \"Driven\"\"x\"", "error malformed request: no space after a string"},
        {"type \"\\q\"", "error malformed request: an unknown escape"},
        {"type \"\\u12zz\"", "error malformed request: a bad \\u escape"},
        {"type \"\\u12\"", "error malformed request: a short \\u escape"},
        {"click-text \"Nowhere\" \"Press me\"", "error no window \"Nowhere\""},
        {"click-text \"Driven\" \"Absent\"", "error no text \"Absent\" is shown"},
        {"click-id \"Driven\" 8", "error no control 8 is shown"},
        {"click-id \"Driven\" seven", "error a control id is a number"},
        {"key hyper", "error unknown key \"hyper\""},
        {"key shift+", "error unknown key"},
        {"idle -1", "error idle takes milliseconds"},
        {"clock 100", "error the virtual clock is off"},
        {"png \"Driven\" \"/etc/driven.png\"", "error a PNG goes to a file inside"},
        {"png \"Driven\" \"" + Root() + "/../driven.png\"", "error a PNG goes to a file inside"},
        {"png \"Driven\" \"" + Root() + "\"", "error a PNG goes to a file inside"},
        {"png \"Driven\" \"" + scratch + "/shot.png\"", "ok"},
        {std::string(70000, 'x'), "error request longer than"},
        {"list", "ok ["},
    };
    for (const Case& c : cases) {
        const std::string answer = client->Ask(c.request);
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.request.substr(0, 80) << " -> " << answer;
        EXPECT_EQ(answer.find('\n'), std::string::npos);
    }
    EXPECT_TRUE(fs::is_regular_file(scratch + "/shot.png"));
    EXPECT_FALSE(fs::exists("/etc/driven.png"));
    fs::remove_all(scratch);
    // A client that goes makes room for the next.
    client.reset();
    Client second(path_);
    EXPECT_EQ(second.Ask("idle"), "ok");
    EXPECT_EQ(ui.Finish().wrongThread, 0);
}

TEST_F(UiDriverTest, ClockMovesTheVirtualClock) {
    winsys::testing::UseVirtualClock(true, 5000);
    ASSERT_TRUE(winsys::testing::StartUiDriver());
    Client client(path_);
    EXPECT_EQ(client.Ask("clock 250"), "ok");
    EXPECT_EQ(GetTickCount64(), 5250u);
    EXPECT_EQ(client.Ask("idle 0"), "ok") << "no window: nothing to wait for";
}

// What the driver's requests are built on: a task runs on the window's own
// thread; one the thread does not take in time never runs; idleness is the
// owner waiting with an empty queue.
TEST(WindowTasks, ATaskRunsOnTheOwnersThreadOrNotAtAll) {
    UiThread ui;
    DWORD ranOn = 0;
    ASSERT_TRUE(winsys::RunOnWindowThread(
        ui.Top(), [&] { ranOn = GetCurrentThreadId(); }, 5000));
    EXPECT_NE(ranOn, 0u);
    EXPECT_NE(ranOn, GetCurrentThreadId());
    EXPECT_EQ(ranOn, GetWindowThreadProcessId(ui.Top(), nullptr));

    // A thread that does not take messages: the task is dropped, also for
    // later.
    std::promise<void> release;
    std::promise<HWND> made;
    std::atomic<bool> ran{false};
    std::thread busy([&] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"DriverBusy";
        RegisterClassExW(&wc);
        HWND w = CreateWindowExW(0, u"DriverBusy", u"Busy", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                 nullptr, nullptr, nullptr, nullptr);
        made.set_value(w);
        release.get_future().wait();
        MSG m;
        for (int i = 0; i < 5; ++i)
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        DestroyWindow(w);
    });
    const HWND busyWindow = made.get_future().get();
    EXPECT_FALSE(winsys::UiThreadsIdle()) << "a thread that shows a window does not wait";
    EXPECT_FALSE(winsys::RunOnWindowThread(
        busyWindow, [&] { ran = true; }, 50));
    release.set_value();
    busy.join();
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(winsys::RunOnWindowThread(
        busyWindow, [&] { ran = true; }, 50))
        << "no such window";
    EXPECT_FALSE(ran.load());
    const ULONGLONG end = GetTickCount64() + 5000;
    while (!winsys::UiThreadsIdle() && GetTickCount64() < end) Sleep(5);
    EXPECT_TRUE(winsys::UiThreadsIdle());
    PostMessageW(ui.Top(), WM_USER, 0, 0);
    EXPECT_EQ(ui.Finish().wrongThread, 0);
}

// A program (not a test) that shows windows with neither DISPLAY nor the
// driver says so once on stderr; with the driver it says nothing.
TEST(UiDriverProgram, AWindowNobodyCanSeeIsNotedOnce) {
    const auto quiet =
        winsys_test::RunHelper("driven_window", {"twice"},
                               {{"DISPLAY", std::nullopt}, {"WINSYS_UI_DRIVER", std::nullopt}});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err,
              "winsys: no window is shown: neither DISPLAY nor WINSYS_UI_DRIVER is set, so nobody "
              "can see or answer a window\n");
    const auto driven = winsys_test::RunHelper(
        "driven_window", {"twice"},
        {{"DISPLAY", std::nullopt}, {"WINSYS_UI_DRIVER", Root() + "/p.sock"}});
    EXPECT_EQ(driven.status, 0);
    EXPECT_EQ(driven.err, "");
    EXPECT_FALSE(fs::exists(Root() + "/p.sock")) << "the socket goes with the program";
    const auto refused =
        winsys_test::RunHelper("driven_window", {"twice"},
                               {{"DISPLAY", std::nullopt}, {"WINSYS_UI_DRIVER", "/tmp/p.sock"}});
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.err.rfind("winsys: no UI driver: WINSYS_UI_DRIVER (/tmp/p.sock)", 0), 0u)
        << refused.err;
    EXPECT_FALSE(fs::exists("/tmp/p.sock"));
}

}  // namespace
