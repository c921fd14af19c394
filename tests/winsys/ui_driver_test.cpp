// The UI driver: the socket exists only when WINSYS_UI_DRIVER names a path
// inside the machine; its requests act on a window through the window's own
// thread; a malformed line gets an error line and the driver goes on.
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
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
    // The next line; what came before the client's time ran out (see
    // Within), or before the driver closed the connection.
    std::string Line() {
        std::string line;
        char c;
        while (::recv(fd_, &c, 1, 0) == 1 && c != '\n') line += c;
        return line;
    }
    // Receives wait at most `seconds`: a test then fails instead of waiting
    // for ever on a driver that does not answer.
    void Within(int seconds) {
        timeval t{seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    int Fd() const { return fd_; }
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
    std::vector<POINT> moves;  // with the left button down
    std::vector<POINT> releases;
    int childClicks = 0;
    std::u16string chars;
    std::vector<WPARAM> keys;
};
Seen* g_seen = nullptr;

// WM_APP with a Hold holds the window's thread in its window procedure
// until the test releases it.
struct Hold {
    std::promise<void> holding;
    std::shared_future<void> release;
};

void Note() {
    if (GetCurrentThreadId() != g_seen->uiThread) ++g_seen->wrongThread;
}

LRESULT CALLBACK TopProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Note();
    switch (msg) {
        case WM_LBUTTONDOWN:
            g_seen->topClicks.push_back(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            return 0;
        case WM_MOUSEMOVE:
            if (wp & MK_LBUTTON) g_seen->moves.push_back(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            return 0;
        case WM_LBUTTONUP:
            g_seen->releases.push_back(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            return 0;
        case WM_APP: {
            // Holds the thread until the test lets it go.
            auto* hold = reinterpret_cast<Hold*>(lp);
            hold->holding.set_value();
            hold->release.wait();
            return 0;
        }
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
    // The clicks are taken before the thread is told to end (a posted
    // quit comes before the input still queued).
    EXPECT_EQ(client.Ask("idle"), "ok");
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
        {std::string(1100000, 'x'), "error request longer than"},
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

// The socket file is 0600 as bind makes it (its mode is never changed
// afterwards, whatever the umask), and a client of another user is not
// served even where the file lets it in.
TEST_F(UiDriverTest, TheSocketIsTheUsersAloneFromItsCreation) {
    const mode_t umaskBefore = ::umask(022);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, Root().c_str(), IN_CREATE | IN_ATTRIB), 0);
    ASSERT_TRUE(winsys::testing::StartUiDriver());
    EXPECT_EQ(::umask(umaskBefore), 022u) << "the process's umask is put back";
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    bool created = false, changed = false;
    alignas(inotify_event) char events[8192];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            if (e->len && std::string(e->name) == "ui.sock") {
                created = created || (e->mask & IN_CREATE);
                changed = changed || (e->mask & IN_ATTRIB);
            }
            at += sizeof(inotify_event) + e->len;
        }
    ::close(watch);
    EXPECT_TRUE(created);
    EXPECT_FALSE(changed) << "the mode was set after the socket was made";

    // A driver that serves another user (this process plays that user's
    // client): the connection is closed unanswered, whatever the socket's
    // mode lets through.
    winsys::testing::StopUiDriver();
    ::setenv("WINSYS_UI_DRIVER", path_.c_str(), 1);
    ASSERT_TRUE(winsys::testing::StartUiDriverServing(::geteuid() + 1));
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    {
        Client stranger(path_);
        ASSERT_TRUE(stranger.Connected());
        stranger.Within(10);
        // A send that fails finds the connection closed already.
        char c = 0;
        const bool answered = ::send(stranger.Fd(), "list\n", 5, MSG_NOSIGNAL) == 5 &&
                              ::recv(stranger.Fd(), &c, 1, 0) == 1;
        EXPECT_FALSE(answered) << "a client of another user got an answer";
    }
    winsys::testing::StopUiDriver();
    ::setenv("WINSYS_UI_DRIVER", path_.c_str(), 1);
    ASSERT_TRUE(winsys::testing::StartUiDriver());
    if (::geteuid() == 0) {
        // As root, a real client of user 65534 as well: what connect says
        // (errno), else whether an answer came (1) or the driver closed the
        // connection unanswered (0).
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        auto otherUser = [&address] {
            const pid_t pid = ::fork();
            if (pid == 0) {
                if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                    ::_exit(200);
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                    ::_exit(errno == EACCES ? 100 : 201);
                timeval t{10, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
                // A send that fails finds the connection closed already.
                char c = 0;
                if (::send(fd, "list\n", 5, MSG_NOSIGNAL) != 5) ::_exit(0);
                ::_exit(::recv(fd, &c, 1, 0) == 1 ? 1 : 0);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        };
        // The machine's folder lets the other user through; the socket does not.
        struct stat root {};
        ASSERT_EQ(::stat(Root().c_str(), &root), 0);
        ASSERT_EQ(::chmod(Root().c_str(), 0711), 0);
        EXPECT_EQ(otherUser(), 100) << "the socket lets another user in";
        ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
        EXPECT_EQ(otherUser(), 0) << "a client of another user got an answer";
        ::chmod(Root().c_str(), root.st_mode & 07777);
    }
    Client client(path_);
    client.Within(10);
    EXPECT_EQ(client.Ask("idle 0"), "ok") << "the user's own client is served";
}

// A program the driven one starts (a launcher, a tool) sees neither
// variable: it neither serves the driver nor takes the socket away when it
// ends.
TEST_F(UiDriverTest, ProgramsTheDrivenOneStartsNeitherSeeNorTakeTheSocket) {
    ::setenv("WINSYS_UI_DRIVER_OUTPUT", Root().c_str(), 1);
    ASSERT_TRUE(winsys::testing::StartUiDriver());
    EXPECT_EQ(std::getenv("WINSYS_UI_DRIVER"), nullptr);
    EXPECT_EQ(std::getenv("WINSYS_UI_DRIVER_OUTPUT"), nullptr);
    EXPECT_EQ(GetEnvironmentVariableW(u"WINSYS_UI_DRIVER", nullptr, 0), 0u);

    fs::create_directories(Root() + "/drive_c/Tools");
    fs::copy_file(std::string(WINSYS_HELPER_DIR) + "/winsys_helper_proc_child",
                  Root() + "/drive_c/Tools/proc_child.exe", fs::copy_options::overwrite_existing);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, &sa, 0));
    ASSERT_TRUE(SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = write;
    si.hStdOutput = write;
    si.hStdError = write;
    PROCESS_INFORMATION pi{};
    std::u16string line =
        u"C:\\Tools\\proc_child.exe env WINSYS_UI_DRIVER env WINSYS_UI_DRIVER_OUTPUT";
    ASSERT_TRUE(
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    CloseHandle(write);
    std::string out;
    char buf[256];
    DWORD got = 0;
    while (ReadFile(read, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
    CloseHandle(read);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_EQ(out, "<unset>\n<unset>\n");

    EXPECT_TRUE(fs::is_socket(path_)) << "the child's end took the socket away";
    Client client(path_);
    ASSERT_TRUE(client.Connected());
    client.Within(10);
    EXPECT_EQ(client.Ask("idle 0"), "ok");
}

// Each client is served on its own: a second one is answered while the
// first stays connected, and a client that sends and never reads holds
// neither the other clients nor the window's thread nor the driver's end.
TEST_F(UiDriverTest, ClientsAreServedEachOnItsOwn) {
    UiThread ui;
    ASSERT_TRUE(winsys::testing::StartUiDriver());
    Client first(path_), second(path_);
    first.Within(10);
    second.Within(10);
    EXPECT_EQ(first.Ask("idle"), "ok");
    EXPECT_EQ(second.Ask("list").rfind("ok [", 0), 0u) << "the second client waits for the first";

    // The first client sends requests and reads none of their answers until
    // the driver stops taking more (the answers fill the socket).
    ASSERT_EQ(::fcntl(first.Fd(), F_SETFL, O_NONBLOCK), 0);
    const std::string request = "texts \"Driven\"\n";
    size_t sent = 0;
    for (int stalls = 0; stalls < 3 && sent < 64 * 1024 * 1024;) {
        const ssize_t n = ::send(first.Fd(), request.data(), request.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        pollfd p{first.Fd(), POLLOUT, 0};
        if (::poll(&p, 1, 300) == 0) ++stalls;
    }
    EXPECT_EQ(second.Ask("click-text \"Driven\" \"Press me\""), "ok");
    EXPECT_EQ(second.Ask("idle"), "ok");

    // Sixteen clients at once; the next is told so and closed.
    std::vector<std::unique_ptr<Client>> more;
    for (int i = 0; i < 14; ++i) {
        more.push_back(std::make_unique<Client>(path_));
        more.back()->Within(10);
        EXPECT_EQ(more.back()->Ask("idle 0"), "ok") << i;
    }
    Client beyond(path_);
    beyond.Within(10);
    EXPECT_EQ(beyond.Line(), "error the driver serves 16 clients already");
    more.clear();

    // The driver ends while the first client still does not read and the
    // second waits for a window's thread that is held.
    Hold hold;
    std::promise<void> release;
    hold.release = release.get_future().share();
    auto holding = hold.holding.get_future();
    PostMessageW(ui.Top(), WM_APP, 0, reinterpret_cast<LPARAM>(&hold));
    holding.wait();
    second.Send("idle 600000\n");
    // (The pause lets the driver take the request and wait; the stop ends
    // the wait, or finds the request not yet read.)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    winsys::testing::StopUiDriver();
    EXPECT_FALSE(fs::exists(path_));
    const std::string stopped = second.Line();
    EXPECT_TRUE(stopped == "error the driver stops" || stopped.empty()) << stopped;
    release.set_value();
    const Seen& seen = ui.Finish();
    EXPECT_EQ(seen.topClicks.size(), 1u);
    EXPECT_EQ(seen.wrongThread, 0);
}

// The PNG goes to the file whose path was checked, also when the path
// names something else by the time the window's thread draws it: the file
// is opened once, as the request comes.
TEST_F(UiDriverTest, APngPathIsCheckedAndWrittenThroughOneOpen) {
    UiThread ui;
    ASSERT_TRUE(winsys::testing::StartUiDriver());
    Client client(path_);
    client.Within(20);
    EXPECT_EQ(client.Ask("idle"), "ok");
    const std::string outside = fs::temp_directory_path() / "winsys-ui-png-target";
    std::ofstream(outside) << "keep";
    const std::string png = Root() + "/race.png";

    Hold hold;
    std::promise<void> release;
    hold.release = release.get_future().share();
    auto holding = hold.holding.get_future();
    PostMessageW(ui.Top(), WM_APP, 0, reinterpret_cast<LPARAM>(&hold));
    holding.wait();
    client.Send("png \"Driven\" \"" + png + "\"\n");
    // The request waits for the held thread; meanwhile the path becomes a
    // link out of the machine. (The pause lets the driver look at the path
    // first, as it did when it checked the path and wrote the PNG later.)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fs::create_symlink(outside, Root() + "/race.link");
    fs::rename(Root() + "/race.link", png);
    release.set_value();
    const std::string answer = client.Line();
    EXPECT_TRUE(answer == "ok" || answer.rfind("error a PNG goes to a file inside", 0) == 0)
        << answer;
    std::ifstream in(outside);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(kept == "keep") << "the PNG went out of the machine (" << kept.size() << " bytes)";
    fs::remove(outside);

    // A link, a FIFO or a folder at the path itself is never written through.
    const std::string fifo = Root() + "/fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(Root() + "/folder.png");
    for (const std::string& path : {png, fifo, Root() + "/folder.png"}) {
        const std::string refused = client.Ask("png \"Driven\" \"" + path + "\"");
        EXPECT_EQ(refused.rfind("error a PNG goes to a file inside", 0), 0u)
            << path << ": " << refused;
    }
    EXPECT_EQ(ui.Finish().wrongThread, 0);
}

// click-at and drag act at points counted from the window's corner; a
// drag's moves come one by one with the button down, and the button goes
// up at the end.
TEST_F(UiDriverTest, ClickAtAndDragActAtPointsOfTheWindow) {
    UiThread ui;
    ASSERT_TRUE(winsys::testing::StartUiDriver());
    Client client(path_);
    EXPECT_EQ(client.Ask("idle"), "ok");
    const struct {
        const char* request;
        const char* answer;
    } cases[] = {
        {"click-at \"Driven\" 45 55", "ok"},
        {"drag \"\" 10 10 60 30 5", "ok"},
        {"click-at \"Driven\" x 5", "error click-at takes points of the window"},
        {"click-at \"Driven\" 5 99999999", "error click-at takes points of the window"},
        {"drag \"Driven\" 1 2 3 4 0", "error a drag takes 1 to 1000 steps"},
        {"drag \"Driven\" 1 2 3", "error unknown request"},
        {"click-at \"Nowhere\" 1 1", "error no window \"Nowhere\""},
    };
    for (const auto& c : cases) {
        const std::string answer = client.Ask(c.request);
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.request << " -> " << answer;
    }
    EXPECT_EQ(client.Ask("idle"), "ok");
    const Seen& seen = ui.Finish();
    EXPECT_EQ(seen.wrongThread, 0);
    auto points = [](const std::vector<POINT>& v) {
        std::vector<std::pair<LONG, LONG>> out;
        for (const POINT& p : v) out.emplace_back(p.x, p.y);
        return out;
    };
    using Points = std::vector<std::pair<LONG, LONG>>;
    EXPECT_EQ(points(seen.topClicks), (Points{{45, 55}, {10, 10}}));
    EXPECT_EQ(points(seen.moves), (Points{{20, 14}, {30, 18}, {40, 22}, {50, 26}, {60, 30}}));
    EXPECT_EQ(points(seen.releases), (Points{{45, 55}, {60, 30}}));
}

// The screen's PNG is the composite a person sees: windows over black,
// a layered one with its alpha over what lies under it; or a part of it.
TEST_F(UiDriverTest, TheScreensPngIsTheCompositeLayeredWindowsIncluded) {
    UiThread ui;
    // Half-transparent black over a part of "Driven" (100, 100 to 300, 250).
    HWND layer = CreateWindowExW(WS_EX_LAYERED, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 160, 190,
                                 100, 100, nullptr, nullptr, nullptr, nullptr);
    HDC screenDc = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screenDc);
    HBITMAP bits = CreateCompatibleBitmap(screenDc, 100, 100);
    HGDIOBJ old = SelectObject(mem, bits);
    RECT all{0, 0, 100, 100};
    FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    POINT from{0, 0};
    SIZE size{100, 100};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 128, AC_SRC_ALPHA};
    ASSERT_TRUE(
        UpdateLayeredWindow(layer, screenDc, nullptr, &size, mem, &from, 0, &blend, ULW_ALPHA));
    SelectObject(mem, old);
    DeleteObject(bits);
    DeleteDC(mem);
    ReleaseDC(nullptr, screenDc);

    ASSERT_TRUE(winsys::RunOnWindowThread(
        ui.Top(), [&] { UpdateWindow(ui.Top()); }, 5000));
    ASSERT_TRUE(winsys::testing::StartUiDriver());
    Client client(path_);
    const std::string whole = Root() + "/screen.png", part = Root() + "/part.png";
    // The answer gives the size and a CRC-32 per row: rows alike (black
    // above every window) alike, a row through a window another.
    const std::string answer = client.Ask("screen \"" + whole + "\"");
    const std::string head = "ok {\"width\":" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) +
                             ",\"height\":" + std::to_string(GetSystemMetrics(SM_CYSCREEN)) +
                             ",\"rows\":[";
    ASSERT_EQ(answer.rfind(head, 0), 0u) << answer.substr(0, 80);
    std::vector<std::string> rows;
    const size_t end = answer.find(']');
    ASSERT_EQ(answer.substr(end), "]}");
    for (size_t at = head.size(); at < end;) {
        const size_t next = std::min(answer.find(',', at), end);
        rows.push_back(answer.substr(at, next - at));
        at = next + 1;
    }
    ASSERT_EQ(rows.size(), static_cast<size_t>(GetSystemMetrics(SM_CYSCREEN)));
    EXPECT_EQ(rows[0], rows[99]);
    EXPECT_NE(rows[0], rows[200]);
    EXPECT_EQ(client.Ask("screen \"" + part + "\" 100 100 300 250")
                  .rfind("ok {\"width\":200,\"height\":150,\"rows\":[", 0),
              0u);
    for (const char* bad : {" 10 10 5 5", " 1 2 3", " a 0 10 10"})
        EXPECT_EQ(client.Ask("screen \"" + part + "\"" + bad).rfind("error", 0), 0u) << bad;
    EXPECT_EQ(client.Ask("screen \"/tmp/winsys-ui-screen.png\"")
                  .rfind("error a PNG goes to a file inside", 0),
              0u);

    auto pixelsOf = [](const std::string& path) {
        cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
        winsys::testing::Pixels p;
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
            p.width = cairo_image_surface_get_width(s);
            p.height = cairo_image_surface_get_height(s);
            const int stride = cairo_image_surface_get_stride(s);
            const unsigned char* data = cairo_image_surface_get_data(s);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    uint32_t v;
                    std::memcpy(&v, data + static_cast<size_t>(y) * stride + 4 * x, 4);
                    p.argb.push_back(v);
                }
        }
        cairo_surface_destroy(s);
        return p;
    };
    const auto screen = pixelsOf(whole);
    ASSERT_EQ(screen.width, GetSystemMetrics(SM_CXSCREEN));
    ASSERT_EQ(screen.height, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(screen.At(50, 50), 0xFF000000u) << "no window: black";
    EXPECT_EQ(screen.At(110, 200), 0xFFFFFFFFu) << "Driven's white";
    const uint32_t shaded = screen.At(170, 200);
    EXPECT_EQ(shaded >> 24, 0xFFu);
    for (int shift : {0, 8, 16})
        EXPECT_NEAR(static_cast<int>((shaded >> shift) & 0xFF), 0x7F, 2) << "under the layer";
    const auto piece = pixelsOf(part);
    ASSERT_EQ(piece.width, 200);
    ASSERT_EQ(piece.height, 150);
    EXPECT_EQ(piece.At(10, 100), screen.At(110, 200));
    EXPECT_EQ(piece.At(70, 100), shaded);
    DestroyWindow(layer);
    EXPECT_EQ(ui.Finish().wrongThread, 0);
}

// A long text typed in one request arrives whole, written as escapes
// (six bytes a character, twelve for one beyond 16 bits).
TEST_F(UiDriverTest, ALongTextIsTypedWhole) {
    UiThread ui;
    ASSERT_TRUE(winsys::testing::StartUiDriver());
    Client client(path_);
    EXPECT_EQ(client.Ask("idle"), "ok");
    const std::u16string unit = u"a\u00e9\u20ac\U0001D11E";  // four characters, five units
    std::u16string text;
    while (text.size() < 32768) text += unit;
    text.resize(32768 - 1);  // ends with a whole character
    std::string request = "type \"";
    for (char16_t c : text) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        request += escape;
    }
    EXPECT_EQ(client.Ask(request + "\""), "ok");
    EXPECT_EQ(client.Ask("idle 60000"), "ok");
    const Seen& seen = ui.Finish();
    EXPECT_EQ(seen.chars.size(), text.size());
    EXPECT_TRUE(seen.chars == text);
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
