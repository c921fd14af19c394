// The presenter under an X server of the test's own: a screenshot of the X
// screen holds the window's pixels, and a click from outside arrives as
// the window's WM_LBUTTONDOWN.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/ui.h"
#include "winsys/windows.h"

extern char** environ;

namespace {

// Starts a program; its pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int RunTool(const std::vector<std::string>& argv) {
    const pid_t pid = Spawn(argv);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= all.size()) {
        const size_t end = all.find(':', at);
        const std::string dir =
            all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

// An X server of the test's own. The server picks a free display itself and
// writes its number once it listens, so two tests starting at once can never
// take one display.
class OwnXServer {
public:
    bool Start() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return false;
        // Only the writing end goes to the server.
        fcntl(ends[1], F_SETFD, 0);
        pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0", "1280x1024x24",
                      "-nolisten", "tcp"});
        close(ends[1]);
        std::string number;
        while (pid_ > 0 && (number.empty() || number.back() != '\n')) {
            pollfd wait{ends[0], POLLIN, 0};
            if (poll(&wait, 1, 30000) <= 0) break;
            char chunk[16];
            const ssize_t got = read(ends[0], chunk, sizeof chunk);
            if (got <= 0) break;
            number.append(chunk, static_cast<size_t>(got));
        }
        close(ends[0]);
        if (number.size() < 2 || number.back() != '\n') {
            Stop();
            return false;
        }
        number.pop_back();
        display_ = ":" + number;
        return true;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~OwnXServer() { Stop(); }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A dump of `xwd`: its size and pixels as 0xRRGGBB.
struct Xwd {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
};

bool ReadXwd(const std::string& path, Xwd* out) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto field = [&](size_t i) -> uint32_t {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i * 4;
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    };
    if (bytes.size() < 100) return false;
    const uint32_t headerSize = field(0), version = field(1), format = field(2),
                   byteOrder = field(7);
    const uint32_t bitsPerPixel = field(11), bytesPerLine = field(12), ncolors = field(19);
    const uint32_t red = field(14), green = field(15), blue = field(16);
    if (version != 7 || format != 2 || bitsPerPixel != 32) return false;  // ZPixmap, 32 bits
    out->width = static_cast<int>(field(4));
    out->height = static_cast<int>(field(5));
    const size_t data = headerSize + ncolors * 12;
    if (bytes.size() < data + static_cast<size_t>(bytesPerLine) * out->height) return false;
    auto channel = [](uint32_t v, uint32_t mask) {
        if (!mask) return 0u;
        while (!(mask & 1)) {
            mask >>= 1;
            v >>= 1;
        }
        return v & mask;
    };
    out->rgb.resize(static_cast<size_t>(out->width) * out->height);
    for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + data +
                            static_cast<size_t>(y) * bytesPerLine + static_cast<size_t>(x) * 4;
            const uint32_t v = byteOrder ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                               (uint32_t{p[2]} << 8) | p[3]
                                         : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) |
                                               (uint32_t{p[1]} << 8) | p[0];
            out->rgb[static_cast<size_t>(y) * out->width + x] =
                (channel(v, red) << 16) | (channel(v, green) << 8) | channel(v, blue);
        }
    return true;
}

// Registers a window class of the test's with its window procedure.
ATOM RegisterProc(const char16_t* name, WNDPROC proc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    return RegisterClassExW(&wc);
}

std::vector<POINT>* g_clicks = nullptr;

LRESULT CALLBACK ShownProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_LBUTTONDOWN && g_clicks)
        g_clicks->push_back(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH fill = CreateSolidBrush(RGB(0xE0, 0xE4, 0xE7));
        RECT all;
        GetClientRect(hwnd, &all);
        FillRect(dc, &all, fill);
        DeleteObject(fill);
        HBRUSH mark = CreateSolidBrush(RGB(0, 0x66, 0xCC));
        RECT box{20, 20, 120, 60};
        FillRect(dc, &box, mark);
        DeleteObject(mark);
        SetBkMode(dc, TRANSPARENT);
        TextOutW(dc, 140, 30, u"Install", 7);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// The presenter on an X server of the test's own for the test's time: it
// lets go of the server before the server goes.
class PresentedOnOwnX {
public:
    bool Start() {
        if (!server_.Start()) return false;
        setenv("DISPLAY", server_.Display().c_str(), 1);
        return true;
    }
    ~PresentedOnOwnX() {
        winsys::testing::StopPresenter();
        unsetenv("DISPLAY");
    }
    const std::string& Display() const { return server_.Display(); }
    void StopServer() { server_.Stop(); }

private:
    OwnXServer server_;
};

// The X screen's pixels (xwd -root).
bool ShootScreen(const std::string& display, Xwd* shot) {
    const std::string dump = testing::TempDir() + "winsys-x11-" + std::to_string(getpid()) + ".xwd";
    const bool ok = RunTool({"xwd", "-root", "-silent", "-display", display, "-out", dump}) == 0 &&
                    ReadXwd(dump, shot);
    std::remove(dump.c_str());
    return ok;
}

// How many of a window's pixels the screen at (left, top) shows otherwise.
int DifferingPixels(HWND window, const Xwd& shot, int left, int top) {
    const auto pixels = winsys::testing::CaptureWindow(window);
    int differ = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if ((pixels.At(x, y) & 0xFFFFFF) !=
                shot.rgb[static_cast<size_t>(y + top) * shot.width + x + left])
                ++differ;
    return differ;
}

TEST(DrawingX11, TheXScreenShowsTheWindowAndAClickFromOutsideArrives) {
    for (const char* tool : {"Xvfb", "xwd", "xdotool"})
        ASSERT_TRUE(OnPath(tool)) << tool
                                  << " is missing: ./dev deps installs xvfb, x11-apps and xdotool";
    PresentedOnOwnX server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start on a free display";

    ASSERT_NE(RegisterProc(u"ShownOnX", ShownProc), 0);
    std::vector<POINT> clicks;
    g_clicks = &clicks;
    HWND w = CreateWindowExW(0, u"ShownOnX", u"", WS_POPUP | WS_VISIBLE, 40, 30, 320, 200, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    Pump();
    ASSERT_TRUE(winsys::testing::FlushPresenter());
    ASSERT_TRUE(winsys::testing::FlushPresenter());

    Xwd shot;
    ASSERT_TRUE(ShootScreen(server.Display(), &shot));
    ASSERT_EQ(shot.width, 1280);
    EXPECT_EQ(DifferingPixels(w, shot, 40, 30), 0);
    EXPECT_EQ(shot.rgb[static_cast<size_t>(30 + 40) * shot.width + 40 + 70], 0x0066CCu);

    ASSERT_EQ(RunTool({"xdotool", "mousemove", "--sync", "150", "110", "click", "1"}), 0);
    for (int i = 0; i < 100 && clicks.empty(); ++i) {
        winsys::testing::FlushPresenter();
        Pump();
    }
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].x, 110);
    EXPECT_EQ(clicks[0].y, 80);

    DestroyWindow(w);
    UnregisterClassW(u"ShownOnX", nullptr);
    g_clicks = nullptr;
}

// A window that goes uncovers the one under it: the X server keeps no pixels
// of a covered part, so the screen shows the lower window's pixels again
// only when the presenter copies them anew.
TEST(DrawingX11, AWindowThatGoesUncoversTheWindowUnderIt) {
    PresentedOnOwnX server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start on a free display";
    ASSERT_NE(RegisterProc(u"UncoveredOnX", ShownProc), 0);
    HWND under = CreateWindowExW(0, u"UncoveredOnX", u"", WS_POPUP | WS_VISIBLE, 40, 30, 320, 200,
                                 nullptr, nullptr, nullptr, nullptr);
    HWND over = CreateWindowExW(WS_EX_TOPMOST, u"UncoveredOnX", u"", WS_POPUP | WS_VISIBLE, 60, 40,
                                200, 120, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(under, nullptr);
    ASSERT_NE(over, nullptr);
    Pump();
    ASSERT_TRUE(winsys::testing::FlushPresenter());
    ASSERT_TRUE(winsys::testing::FlushPresenter());
    DestroyWindow(over);
    Pump();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(winsys::testing::FlushPresenter());

    Xwd shot;
    ASSERT_TRUE(ShootScreen(server.Display(), &shot));
    EXPECT_EQ(DifferingPixels(under, shot, 40, 30), 0);
    DestroyWindow(under);
    UnregisterClassW(u"UncoveredOnX", nullptr);
}

// Partial repaints reach the X screen: a part of a window painted again
// is copied there alone, and a layered window over it shows the new
// composite of its part; everywhere the windows cover, the X screen shows
// what the stand-in's screen holds.
COLORREF g_fill = RGB(0xE0, 0xE4, 0xE7);

LRESULT CALLBACK FilledProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH fill = CreateSolidBrush(g_fill);
        RECT all;
        GetClientRect(hwnd, &all);
        FillRect(dc, &all, fill);  // the update rectangle clips it
        DeleteObject(fill);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(DrawingX11, PartialRepaintsAndTheLayeredWindowOverThemShowTheScreensPixels) {
    PresentedOnOwnX server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start on a free display";
    ASSERT_NE(RegisterProc(u"PartlyOnX", FilledProc), 0);
    g_fill = RGB(0xE0, 0xE4, 0xE7);
    HWND base = CreateWindowExW(0, u"PartlyOnX", u"", WS_POPUP | WS_VISIBLE, 40, 30, 320, 200,
                                nullptr, nullptr, nullptr, nullptr);
    HWND shade = CreateWindowExW(WS_EX_LAYERED, u"PartlyOnX", u"", WS_POPUP | WS_VISIBLE, 200, 100,
                                 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(base, nullptr);
    ASSERT_NE(shade, nullptr);
    Pump();
    // Half-transparent black over the base's lower right part.
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bits = CreateCompatibleBitmap(screen, 200, 150);
    SelectObject(mem, bits);
    RECT all{0, 0, 200, 150};
    FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    POINT to{200, 100}, from{0, 0};
    SIZE size{200, 150};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 128, AC_SRC_ALPHA};
    ASSERT_TRUE(UpdateLayeredWindow(shade, screen, &to, &size, mem, &from, 0, &blend, ULW_ALPHA));
    Pump();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(winsys::testing::FlushPresenter());

    // Two parts painted again in red: one in the open, one under the shade.
    g_fill = RGB(0xC0, 0x20, 0x20);
    for (RECT part : {RECT{10, 10, 60, 40}, RECT{230, 150, 290, 190}}) {
        InvalidateRect(base, &part, FALSE);
        UpdateWindow(base);
    }
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(winsys::testing::FlushPresenter());

    const auto composite = winsys::testing::CaptureWindow(nullptr);
    EXPECT_EQ(composite.At(40 + 20, 30 + 20) & 0xFFFFFF, 0xC02020u);    // repainted
    EXPECT_EQ(composite.At(40 + 100, 30 + 100) & 0xFFFFFF, 0xE0E4E7u);  // not
    Xwd shot;
    ASSERT_TRUE(ShootScreen(server.Display(), &shot));
    int differ = 0;
    for (const RECT& r : {RECT{40, 30, 360, 230}, RECT{200, 100, 400, 250}})
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if ((composite.At(x, y) & 0xFFFFFF) !=
                    shot.rgb[static_cast<size_t>(y) * shot.width + x])
                    ++differ;
    EXPECT_EQ(differ, 0);

    DeleteDC(mem);
    DeleteObject(bits);
    ReleaseDC(nullptr, screen);
    DestroyWindow(shade);
    DestroyWindow(base);
    UnregisterClassW(u"PartlyOnX", nullptr);
}

}  // namespace

namespace {

std::vector<WPARAM>* g_sessionEnds = nullptr;

LRESULT CALLBACK SessionEndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_ENDSESSION && g_sessionEnds) g_sessionEnds->push_back(wp);
    return ShownProc(hwnd, msg, wp, lp);
}

bool StationVisible() {
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    return GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags,
                                     &needed) &&
           (flags.dwFlags & WSF_VISIBLE);
}

}  // namespace

// The X server that showed the windows stops: the process goes on (Xlib's
// own handler would end it), says once on stderr that the display went, no
// longer counts as seen, and, with nobody else seeing them, its windows'
// session ends as at a log-off.
TEST(DrawingX11, AnXServerThatStopsEndsThePresentationAndTheSessionOnly) {
    PresentedOnOwnX server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start on a free display";
    winsys::testing::SeeWindowStationFromDisplay();
    ASSERT_NE(RegisterProc(u"SessionOnX", SessionEndProc), 0);
    std::vector<WPARAM> ends;
    g_sessionEnds = &ends;
    HWND w = CreateWindowExW(0, u"SessionOnX", u"", WS_POPUP | WS_VISIBLE, 40, 30, 320, 200,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    Pump();
    ASSERT_TRUE(winsys::testing::FlushPresenter());
    EXPECT_TRUE(StationVisible());

    ::testing::internal::CaptureStderr();
    server.StopServer();
    for (int i = 0; i < 1000 && ends.empty(); ++i) {
        Pump();
        usleep(10000);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ends, std::vector<WPARAM>{TRUE});
    EXPECT_NE(said.find("winsys: the X display " + server.Display() + " went away"),
              std::string::npos)
        << said;
    EXPECT_FALSE(winsys::testing::FlushPresenter(100));
    EXPECT_FALSE(StationVisible());
    EXPECT_TRUE(IsWindow(w));
    DestroyWindow(w);
    UnregisterClassW(u"SessionOnX", nullptr);
    g_sessionEnds = nullptr;
}
