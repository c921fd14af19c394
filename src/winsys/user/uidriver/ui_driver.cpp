// The UI driver: with WINSYS_UI_DRIVER naming a path inside the machine
// root, a Unix socket there lets a test drive the program's windows. Each
// request is one line, each answer one line ("ok", "ok <JSON>" or
// "error <text>"). A request that acts on a window (a click, typing, a
// key, a PNG, its painted text) runs on the thread that owns the window,
// sent to it as a message is; the driver's thread itself only reads the
// window list and the queues' state, both under their locks. Requests are
// never logged (typed text may be a password).
#include "internal/ui_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/hooks.h"
#include "internal/machine.h"
#include "internal/paths.h"
#include "internal/window_tasks.h"
#include "winsys/gdi.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/testing_uidriver.h"

namespace winsys {
namespace {

constexpr size_t kMaxLine = 64 * 1024;
constexpr DWORD kThreadAnswerMs = 10000;
constexpr DWORD kDefaultIdleMs = 5000;

struct Driver {
    std::mutex lock;
    std::thread thread;
    bool running = false;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    std::string path;
};

Driver& D() {
    static auto* d = new Driver;
    return *d;
}

// --- Paths --------------------------------------------------------------------
std::string Resolved(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return std::string();
    std::string out(r);
    std::free(r);
    return out;
}

bool Within(const std::string& path, const std::string& folder) {
    return !folder.empty() && (path == folder || path.rfind(folder + "/", 0) == 0);
}

// Whether the host path `path` (absolute) names a file whose folder lies
// inside one of `folders` once links are resolved; the file itself, when
// it exists, must be a regular file (or a socket, for the driver's own).
bool FileInside(const std::string& path, const std::vector<std::string>& folders, bool socket) {
    if (path.empty() || path[0] != '/' || path.back() == '/') return false;
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    if (name == "." || name == "..") return false;
    const std::string dir = Resolved(slash == 0 ? "/" : path.substr(0, slash));
    if (dir.empty()) return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !(socket ? S_ISSOCK(st.st_mode) : S_ISREG(st.st_mode)))
        return false;
    for (const std::string& f : folders)
        if (Within(dir, Resolved(f))) return true;
    return false;
}

// --- Request lines ------------------------------------------------------------
// A request is words separated by spaces: a bare word, or a JSON string
// (double quotes, backslash escapes) for text.
bool ParseWords(const std::string& line, std::vector<std::u16string>* out, std::string* error) {
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        std::u16string word;
        if (line[i] != '"') {
            const size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                if (line[i] == '"') {
                    *error = "a quote inside a bare word";
                    return false;
                }
                ++i;
            }
            out->push_back(PathFromUtf8(line.substr(start, i - start)));
            continue;
        }
        ++i;
        std::string run;  // UTF-8 bytes since the last escape
        bool closed = false;
        while (i < line.size()) {
            const char c = line[i++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                *error = "a control character inside a string";
                return false;
            }
            if (c != '\\') {
                run += c;
                continue;
            }
            if (i >= line.size()) break;
            const char e = line[i++];
            char16_t unit = 0;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    run += e;
                    continue;
                case 'n':
                    unit = u'\n';
                    break;
                case 't':
                    unit = u'\t';
                    break;
                case 'r':
                    unit = u'\r';
                    break;
                case 'b':
                    unit = u'\b';
                    break;
                case 'f':
                    unit = u'\f';
                    break;
                case 'u': {
                    if (i + 4 > line.size()) {
                        *error = "a short \\u escape";
                        return false;
                    }
                    unsigned v = 0;
                    for (int k = 0; k < 4; ++k) {
                        const char h = line[i++];
                        v <<= 4;
                        if (h >= '0' && h <= '9')
                            v |= static_cast<unsigned>(h - '0');
                        else if (h >= 'a' && h <= 'f')
                            v |= static_cast<unsigned>(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F')
                            v |= static_cast<unsigned>(h - 'A' + 10);
                        else {
                            *error = "a bad \\u escape";
                            return false;
                        }
                    }
                    unit = static_cast<char16_t>(v);
                    break;
                }
                default:
                    *error = std::string("an unknown escape \\") + e;
                    return false;
            }
            word += PathFromUtf8(run);
            run.clear();
            word += unit;
        }
        if (!closed) {
            *error = "a string without its closing quote";
            return false;
        }
        word += PathFromUtf8(run);
        out->push_back(std::move(word));
        if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            *error = "no space after a string";
            return false;
        }
    }
    return true;
}

std::string Json(const std::string& utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Json(const std::u16string& text) {
    return Json(Utf16ToUtf8Lossy(text.c_str()));
}

std::string Handle(HWND h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "\"0x%llx\"",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
    return buf;
}

std::string Rect(const RECT& r) {
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

bool Number(const std::u16string& word, unsigned long long* out) {
    const std::string s = PathToUtf8(word);
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    *out = std::strtoull(s.c_str(), &end, 0);
    return errno == 0 && end && *end == 0;
}

// --- Windows ------------------------------------------------------------------
bool IsTopLevel(HWND h) {
    return GetAncestor(h, GA_ROOT) == h;
}

// The top-level window a request names: "" the topmost visible one that
// takes input (a shadow or an owner a modal dialog disabled does not; when
// none does, the topmost visible one), "#0x…" by handle, else by its exact
// title (the topmost visible one of them).
std::optional<HWND> FindTopLevel(const std::u16string& selector, std::string* error) {
    const std::string want = Utf16ToUtf8Lossy(selector.c_str());
    unsigned long long handle = 0;
    const bool byHandle = !want.empty() && want[0] == '#' && Number(selector.substr(1), &handle);
    std::optional<HWND> shown;
    for (const testing::WindowInfo& w : testing::ListWindows()) {
        if (!IsTopLevel(w.hwnd)) continue;
        if (byHandle) {
            if (reinterpret_cast<uintptr_t>(w.hwnd) == handle) return w.hwnd;
            continue;
        }
        if (!w.visible) continue;
        if (!want.empty()) {
            if (w.text == want) return w.hwnd;
            continue;
        }
        if (w.enabled && !(GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT))
            return w.hwnd;
        if (!shown) shown = w.hwnd;
    }
    if (shown) return shown;
    *error = want.empty() ? "no window is shown" : "no window " + Json(want);
    return std::nullopt;
}

// Runs `task` on the window's thread; its answer, or an error when the
// thread does not take it.
std::string OnThread(HWND hwnd, const std::function<std::string()>& task) {
    std::string answer = "error the window's thread ended";
    if (!RunOnWindowThread(
            hwnd, [&] { answer = task(); }, kThreadAnswerMs))
        return "error the window's thread did not answer within " +
               std::to_string(kThreadAnswerMs) + " ms";
    return answer;
}

POINT Center(const RECT& r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

std::u16string WithoutPrefixes(const std::u16string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// The texts the window `top` shows: those it painted itself first, then
// those its child windows painted (each part in the order painted), so the
// first is the top-level window's own however often its children repaint.
std::vector<testing::TextRun> ShownTexts(HWND top) {
    std::vector<testing::TextRun> runs = testing::PaintedText(top);
    std::stable_partition(runs.begin(), runs.end(), [top](const testing::TextRun& r) {
        return r.window == top || r.window == nullptr;
    });
    return runs;
}

// The rectangles of the places in the window `top` that show `text`: its
// painted runs, then its visible children whose title, without their &
// prefixes, is that text. On the window's thread.
std::vector<RECT> PlacesOf(HWND top, const std::u16string& text) {
    std::vector<RECT> places;
    for (const testing::TextRun& run : ShownTexts(top))
        if (run.text == text) places.push_back(run.rect);
    const std::string want = Utf16ToUtf8Lossy(text.c_str());
    for (const testing::WindowInfo& w : testing::ListWindows())
        if (w.visible && w.hwnd != top && GetAncestor(w.hwnd, GA_ROOT) == top &&
            Utf16ToUtf8Lossy(WithoutPrefixes(PathFromUtf8(w.text)).c_str()) == want)
            places.push_back(w.rect);
    return places;
}

// Clicks the first place that shows `text` in the window `top`; with a
// `row`, the place on the line nearest that of the first place showing
// `row` (vertical distance between centres first, then horizontal), so a
// list whose rows each show "Change" is clicked in the row of its title.
// On the window's thread.
std::string ClickText(HWND top, const std::u16string& text,
                      const std::optional<std::u16string>& row) {
    const std::vector<RECT> places = PlacesOf(top, text);
    if (places.empty()) return "error no text " + Json(text) + " is shown in the window";
    const RECT* chosen = &places.front();
    if (row) {
        const std::vector<RECT> anchors = PlacesOf(top, *row);
        if (anchors.empty()) return "error no text " + Json(*row) + " is shown in the window";
        const POINT at = Center(anchors.front());
        auto distance = [&](const RECT& r) {
            const POINT c = Center(r);
            return std::make_pair(std::abs(c.y - at.y), std::abs(c.x - at.x));
        };
        for (const RECT& r : places)
            if (distance(r) < distance(*chosen)) chosen = &r;
    }
    testing::Click(Center(*chosen));
    return "ok";
}

std::string ClickId(HWND top, unsigned long long id) {
    for (const testing::WindowInfo& w : testing::ListWindows())
        if (w.visible && w.hwnd != top && static_cast<unsigned long long>(w.id) == id &&
            GetAncestor(w.hwnd, GA_ROOT) == top) {
            testing::Click(Center(w.rect));
            return "ok";
        }
    return "error no control " + std::to_string(id) + " is shown in the window";
}

struct KeyName {
    const char* name;
    WORD vk;
};
constexpr KeyName kKeys[] = {
    {"enter", VK_RETURN}, {"return", VK_RETURN}, {"tab", VK_TAB},        {"escape", VK_ESCAPE},
    {"esc", VK_ESCAPE},   {"space", VK_SPACE},   {"backspace", VK_BACK}, {"delete", VK_DELETE},
    {"left", VK_LEFT},    {"right", VK_RIGHT},   {"up", VK_UP},          {"down", VK_DOWN},
    {"home", VK_HOME},    {"end", VK_END},       {"shift", VK_SHIFT},    {"ctrl", VK_CONTROL},
    {"alt", VK_MENU},
};

// A key by name ("tab", "a", "f4", "0x41").
std::optional<WORD> KeyOf(const std::string& name) {
    std::string n;
    for (char c : name) n += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const KeyName& k : kKeys)
        if (n == k.name) return k.vk;
    if (n.size() == 1 && n[0] >= 'a' && n[0] <= 'z') return static_cast<WORD>('A' + (n[0] - 'a'));
    if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') return static_cast<WORD>(n[0]);
    if (n.size() >= 2 && n.size() <= 3 && n[0] == 'f') {
        const int f = std::atoi(n.c_str() + 1);
        if (f >= 1 && f <= 12 && std::to_string(f) == n.substr(1))
            return static_cast<WORD>(VK_F4 - 4 + f);  // F1 is 0x70
    }
    unsigned long long v = 0;
    if (n.rfind("0x", 0) == 0 && Number(PathFromUtf8(n), &v) && v > 0 && v < 0xFF)
        return static_cast<WORD>(v);
    return std::nullopt;
}

// "shift+tab": the keys before the last are held while the last is tapped.
std::optional<std::vector<WORD>> Chord(const std::string& text) {
    std::vector<WORD> keys;
    size_t at = 0;
    for (;;) {
        const size_t plus = text.find('+', at);
        auto k = KeyOf(text.substr(at, plus == std::string::npos ? std::string::npos : plus - at));
        if (!k) return std::nullopt;
        keys.push_back(*k);
        if (plus == std::string::npos) break;
        at = plus + 1;
    }
    return keys;
}

std::string ListJson() {
    std::string out = "[";
    bool first = true;
    for (const testing::WindowInfo& w : testing::ListWindows()) {
        if (!first) out += ",";
        first = false;
        out += "{\"hwnd\":" + Handle(w.hwnd) + ",\"parent\":" + Handle(w.parent) +
               ",\"top\":" + (IsTopLevel(w.hwnd) ? "true" : "false") +
               ",\"class\":" + Json(w.className) + ",\"title\":" + Json(w.text) +
               ",\"rect\":" + Rect(w.rect) + ",\"id\":" + std::to_string(w.id) +
               ",\"visible\":" + (w.visible ? "true" : "false") +
               ",\"enabled\":" + (w.enabled ? "true" : "false") + "}";
    }
    return out + "]";
}

std::string TextsJson(HWND top) {
    std::string out = "[";
    bool first = true;
    for (const testing::TextRun& r : ShownTexts(top)) {
        if (!first) out += ",";
        first = false;
        out += "{\"text\":" + Json(r.text) + ",\"rect\":" + Rect(r.rect) +
               ",\"hwnd\":" + Handle(r.window) + "}";
    }
    return out + "]";
}

std::vector<std::string> PngFolders() {
    std::vector<std::string> folders{RootDir()};
    if (const char* out = std::getenv("WINSYS_UI_DRIVER_OUTPUT"); out && *out)
        folders.emplace_back(out);
    return folders;
}

std::string WaitIdle(DWORD ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Idle twice, a little apart: a worker that posts at once is seen (the
    // second look comes even when the time is up).
    int seen = 0;
    for (;;) {
        seen = UiThreadsIdle() ? seen + 1 : 0;
        if (seen >= 2) return "ok";
        if (seen == 0 && std::chrono::steady_clock::now() >= end)
            return "error not idle within " + std::to_string(ms) + " ms";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

const char* const kUsage =
    "error unknown request; requests: list, texts [WINDOW], click-text WINDOW TEXT [ROW], "
    "click-id WINDOW ID, type TEXT, key KEY[+KEY...], png WINDOW PATH, idle [MS], clock MS";

std::string Answer(const std::string& line) {
    std::vector<std::u16string> words;
    std::string error;
    if (!ParseWords(line, &words, &error)) return "error malformed request: " + error;
    if (words.empty()) return "error empty request";
    const std::string verb = PathToUtf8(words[0]);
    const size_t args = words.size() - 1;
    auto count = [&](size_t low, size_t high) { return args >= low && args <= high; };

    if (verb == "list" && count(0, 0)) return "ok " + ListJson();
    if (verb == "idle" && count(0, 1)) {
        unsigned long long ms = kDefaultIdleMs;
        if (args == 1 && (!Number(words[1], &ms) || ms > 600000))
            return "error idle takes milliseconds (at most 600000)";
        return WaitIdle(static_cast<DWORD>(ms));
    }
    if (verb == "clock" && count(1, 1)) {
        unsigned long long ms = 0;
        if (!Number(words[1], &ms)) return "error clock takes milliseconds";
        if (!testing::VirtualClockActive()) return "error the virtual clock is off";
        testing::AdvanceClock(ms);
        return "ok";
    }
    if ((verb == "type" || verb == "key") && count(1, 1)) {
        std::optional<std::vector<WORD>> chord;
        if (verb == "key" && !(chord = Chord(PathToUtf8(words[1]))))
            return "error unknown key " + Json(words[1]);
        auto top = FindTopLevel(u"", &error);
        if (!top) return "error " + error;
        const std::u16string text = words[1];
        return OnThread(*top, [&] {
            if (!chord) {
                testing::TypeText(text);
                return std::string("ok");
            }
            for (size_t i = 0; i + 1 < chord->size(); ++i) testing::PressKey((*chord)[i], true);
            testing::TapKey(chord->back());
            for (size_t i = chord->size() - 1; i-- > 0;) testing::PressKey((*chord)[i], false);
            return std::string("ok");
        });
    }
    if (verb == "texts" && count(0, 1)) {
        auto top = FindTopLevel(args ? words[1] : u"", &error);
        if (!top) return "error " + error;
        const HWND h = *top;
        return OnThread(h, [h] { return "ok " + TextsJson(h); });
    }
    if ((verb == "click-text" && count(2, 3)) ||
        ((verb == "click-id" || verb == "png") && count(2, 2))) {
        unsigned long long id = 0;
        if (verb == "click-id" && !Number(words[2], &id)) return "error a control id is a number";
        const std::string path = PathToUtf8(words[2]);
        if (verb == "png" && !FileInside(path, PngFolders(), false))
            return "error a PNG goes to a file inside the machine or WINSYS_UI_DRIVER_OUTPUT";
        auto top = FindTopLevel(words[1], &error);
        if (!top) return "error " + error;
        const HWND h = *top;
        const std::u16string text = words[2];
        const std::optional<std::u16string> row =
            args == 3 ? std::optional<std::u16string>(words[3]) : std::nullopt;
        return OnThread(h, [&] {
            if (verb == "click-text") return ClickText(h, text, row);
            if (verb == "click-id") return ClickId(h, id);
            UpdateWindow(h);
            return testing::SaveWindowPng(h, path) ? std::string("ok")
                                                   : "error cannot write " + Json(path);
        });
    }
    return kUsage;
}

// --- The socket -----------------------------------------------------------------
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Serves one client until it goes or the driver stops; false to stop.
bool Serve(int client, int stopFd) {
    std::string buffer;
    bool overlong = false;  // dropping the rest of a line that was too long
    char chunk[4096];
    for (;;) {
        pollfd fds[2] = {{client, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (fds[1].revents) return false;
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            std::string answer;
            if (overlong) {
                overlong = false;
                answer = "error request longer than " + std::to_string(kMaxLine) + " bytes";
            } else {
                answer = Answer(line);
            }
            if (!WriteAll(client, answer + "\n")) return true;
        }
        if (buffer.size() > kMaxLine) {
            overlong = true;
            buffer.clear();
        }
    }
}

void Run(int listenFd, int stopFd) {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const bool more = Serve(client, stopFd);
        ::close(client);
        if (!more) return;
    }
}

void RemoveSocketAtExit() {
    std::lock_guard<std::mutex> guard(D().lock);
    if (D().running) ::unlink(D().path.c_str());
}

void Refuse(const std::string& why) {
    std::fprintf(stderr, "winsys: no UI driver: %s\n", why.c_str());
}

}  // namespace

bool StartUiDriver() {
    const char* named = std::getenv("WINSYS_UI_DRIVER");
    if (!named || !*named) return false;
    const std::string path = named;
    std::lock_guard<std::mutex> guard(D().lock);
    if (D().running) return D().path == path;
    if (!FileInside(path, {RootDir()}, true)) {
        Refuse("WINSYS_UI_DRIVER (" + path + ") does not name a new file inside the machine root " +
               RootDir());
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        Refuse("WINSYS_UI_DRIVER (" + path + ") is longer than a socket path may be");
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());  // a socket left by an earlier run (FileInside checked the kind)
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int pipeFds[2] = {-1, -1};
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 4) != 0 ||
        ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        Refuse("cannot listen at " + path + ": " + std::strerror(errno));
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    static const bool atExit = (std::atexit(&RemoveSocketAtExit), true);
    (void)atExit;
    D().listenFd = fd;
    D().stopPipe[0] = pipeFds[0];
    D().stopPipe[1] = pipeFds[1];
    D().path = path;
    D().running = true;
    D().thread = std::thread(Run, fd, pipeFds[0]);
    return true;
}

bool UiDriverRunning() {
    std::lock_guard<std::mutex> guard(D().lock);
    return D().running;
}

namespace testing {

bool StartUiDriver() {
    return winsys::StartUiDriver();
}

void StopUiDriver() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(D().lock);
        if (!D().running) return;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(D().stopPipe[1], &byte, 1);
        thread = std::move(D().thread);
    }
    thread.join();
    std::lock_guard<std::mutex> guard(D().lock);
    ::close(D().listenFd);
    ::close(D().stopPipe[0]);
    ::close(D().stopPipe[1]);
    ::unlink(D().path.c_str());
    D().listenFd = D().stopPipe[0] = D().stopPipe[1] = -1;
    D().path.clear();
    D().running = false;
}

}  // namespace testing
}  // namespace winsys
