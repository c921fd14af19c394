// The UI driver: with WINSYS_UI_DRIVER naming a path inside the machine
// root, a Unix socket there lets a test drive the program's windows. Each
// request is one line, each answer one line ("ok", "ok <JSON>" or
// "error <text>"). The socket is the user's alone (made 0600, and a client
// of another user is not served), and each client is served on a thread of
// its own. A request that acts on a window (a click, a drag, typing, a
// key, a PNG, its painted text) runs on the thread that owns the window,
// sent to it as a message is; a client's thread itself only reads the
// window list and the queues' state, both under their locks, and writes
// the answers, so a client that does not read holds that thread only.
// Requests are never logged (typed text may be a password).
#include "internal/ui_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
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

// A request line: room for 32,768 characters of text typed at once, each
// written as a \u escape (a pair of them for characters beyond 16 bits).
constexpr size_t kMaxLine = 1024 * 1024;
constexpr DWORD kThreadAnswerMs = 10000;
constexpr DWORD kDefaultIdleMs = 5000;
// Clients served at once; one more gets an error line and is closed.
constexpr size_t kMaxClients = 16;

// What the driver was started with; fixed while it serves.
struct Settings {
    // The user whose clients are served: this process's own.
    uid_t user = ::geteuid();
    // Where PNG files may go: the machine root, and WINSYS_UI_DRIVER_OUTPUT.
    std::vector<std::string> pngFolders;
    // Readable once the driver stops: a request that waits ends then.
    int stopFd = -1;
};

struct Driver {
    std::mutex lock;
    std::thread thread;
    bool running = false;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    std::string path;
    std::unique_ptr<Settings> settings;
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

// Opens the PNG file `path` for writing, once: its folder is opened and
// checked to lie inside one of `folders` (links resolved), and the file is
// opened in that folder without following a link, so what was checked is
// what is written. The file is a new or a regular one; -1 with `error` set
// otherwise.
int OpenPngFile(const std::string& path, const std::vector<std::string>& folders,
                std::string* error) {
    *error = "a PNG goes to a file inside the machine or WINSYS_UI_DRIVER_OUTPUT";
    if (path.empty() || path[0] != '/' || path.back() == '/') return -1;
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    if (name == "." || name == "..") return -1;
    const int dir =
        ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    const std::string opened = Resolved("/proc/self/fd/" + std::to_string(dir));
    bool inside = false;
    for (const std::string& f : folders) inside = inside || Within(opened, Resolved(f));
    int fd = -1;
    if (inside)
        fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                      0644);
    ::close(dir);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// A file descriptor closed when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }
    bool Close() {
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed;
    }

private:
    int fd_;
};

// Writes the PNG of `pixels` into the file that OpenPngFile opened.
std::string WritePng(testing::Pixels pixels, FileDescriptor& file, const std::string& path) {
    const std::string png = testing::EncodePng(std::move(pixels));
    if (png.empty()) return "error there are no pixels to write";
    bool written = ::ftruncate(file.Get(), 0) == 0;
    for (size_t done = 0; written && done < png.size();) {
        const ssize_t n = ::write(file.Get(), png.data() + done, png.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<size_t>(n);
    }
    if (!written) {
        // No part of a PNG is left behind.
        [[maybe_unused]] const int cut = ::ftruncate(file.Get(), 0);
    }
    const bool closed = file.Close();
    return written && closed ? std::string("ok") : "error cannot write " + Json(path);
}

std::string WaitIdle(DWORD ms, int stopFd) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Idle twice, a little apart: a worker that posts at once is seen (the
    // second look comes even when the time is up).
    int seen = 0;
    for (;;) {
        seen = UiThreadsIdle() ? seen + 1 : 0;
        if (seen >= 2) return "ok";
        if (seen == 0 && std::chrono::steady_clock::now() >= end)
            return "error not idle within " + std::to_string(ms) + " ms";
        pollfd stop{stopFd, POLLIN, 0};
        if (::poll(&stop, 1, 5) > 0) return "error the driver stops";
    }
}

// A coordinate of a request: a whole number within the screens a test
// makes, negative ones included.
bool Coordinate(const std::u16string& word, LONG* out) {
    const std::string s = PathToUtf8(word);
    const bool negative = !s.empty() && s[0] == '-';
    unsigned long long magnitude = 0;
    if (!Number(PathFromUtf8(negative ? s.substr(1) : s), &magnitude) || magnitude > 100000)
        return false;
    *out = static_cast<LONG>(negative ? -static_cast<long long>(magnitude) : magnitude);
    return true;
}

// The point (x, y) of a window, counted from its top-left corner, on the
// screen. On the window's thread.
POINT OnScreen(HWND top, LONG x, LONG y) {
    RECT r{};
    GetWindowRect(top, &r);
    return POINT{r.left + x, r.top + y};
}

// A drag with the left button from `from` to `to` (screen points) in
// `steps` moves, each taken by the program before the next: the press and
// each move run on the window's thread, the driver waits for the program
// to be idle (at most a second) between them, and the release comes at the
// end however the program answered.
std::string Drag(HWND top, POINT from, POINT to, unsigned steps, int stopFd) {
    std::string answer = OnThread(top, [&] {
        testing::MoveMouse(from);
        testing::PressMouse(testing::MouseButton::Left, true);
        return std::string("ok");
    });
    if (answer != "ok") return answer;
    WaitIdle(1000, stopFd);
    for (unsigned i = 1; i <= steps && answer == "ok"; ++i) {
        const POINT at{from.x + static_cast<LONG>((to.x - from.x) * static_cast<long long>(i) /
                                                  static_cast<long long>(steps)),
                       from.y + static_cast<LONG>((to.y - from.y) * static_cast<long long>(i) /
                                                  static_cast<long long>(steps))};
        answer = OnThread(top, [at] {
            testing::MoveMouse(at);
            return std::string("ok");
        });
        WaitIdle(1000, stopFd);
    }
    // The button goes up even when a step was not taken: a button left down
    // would change every later click.
    const std::string released = OnThread(top, [] {
        testing::PressMouse(testing::MouseButton::Left, false);
        return std::string("ok");
    });
    if (released != "ok") testing::PressMouse(testing::MouseButton::Left, false);
    return answer == "ok" ? released : answer;
}

// The CRC-32 (as zlib computes it) of each row of the pixels as red,
// green and blue bytes, with the size: a test compares them with the rows
// of another screen without reading the PNG. The screen's composite is
// opaque, so its premultiplied colours are the colours.
std::string RowsJson(const testing::Pixels& pixels) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::string out = "{\"width\":" + std::to_string(pixels.width) +
                      ",\"height\":" + std::to_string(pixels.height) + ",\"rows\":[";
    for (int y = 0; y < pixels.height; ++y) {
        uint32_t crc = 0xFFFFFFFFu;
        for (int x = 0; x < pixels.width; ++x) {
            const uint32_t v = pixels.At(x, y);
            for (const int shift : {16, 8, 0})
                crc = table[(crc ^ (v >> shift)) & 0xFF] ^ (crc >> 8);
        }
        out += (y ? "," : "") + std::to_string(crc ^ 0xFFFFFFFFu);
    }
    return out + "]}";
}

const char* const kUsage =
    "error unknown request; requests: list, texts [WINDOW], click-text WINDOW TEXT [ROW], "
    "click-id WINDOW ID, click-at WINDOW X Y, drag WINDOW X1 Y1 X2 Y2 [STEPS], type TEXT, "
    "key KEY[+KEY...], png WINDOW PATH, screen PATH [LEFT TOP RIGHT BOTTOM], idle [MS], clock MS";

std::string Answer(const std::string& line, const Settings& settings) {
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
        return WaitIdle(static_cast<DWORD>(ms), settings.stopFd);
    }
    if (verb == "clock" && count(1, 1)) {
        unsigned long long ms = 0;
        if (!Number(words[1], &ms)) return "error clock takes milliseconds";
        if (!testing::VirtualClockActive()) return "error the virtual clock is off";
        testing::AdvanceClock(ms);
        return "ok";
    }
    if (verb == "screen" && (count(1, 1) || count(5, 5))) {
        RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (args == 5 &&
            (!Coordinate(words[2], &area.left) || !Coordinate(words[3], &area.top) ||
             !Coordinate(words[4], &area.right) || !Coordinate(words[5], &area.bottom) ||
             area.right <= area.left || area.bottom <= area.top))
            return "error screen takes a rectangle LEFT TOP RIGHT BOTTOM";
        const std::string path = PathToUtf8(words[1]);
        FileDescriptor file(OpenPngFile(path, settings.pngFolders, &error));
        if (file.Get() < 0) return "error " + error;
        // What the windows hold now; then the X display (when there is one)
        // is given the time to show it too, so that a test finds both alike.
        testing::Pixels pixels = testing::CaptureScreenArea(area);
        const std::string rows = RowsJson(pixels);
        const std::string answer = WritePng(std::move(pixels), file, path);
        testing::FlushPresenter(kThreadAnswerMs);
        return answer == "ok" ? "ok " + rows : answer;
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
    if ((verb == "click-at" && count(3, 3)) || (verb == "drag" && count(5, 6))) {
        LONG xy[4] = {};
        for (size_t i = 0; i < (verb == "drag" ? 4u : 2u); ++i)
            if (!Coordinate(words[2 + i], &xy[i]))
                return "error " + verb + " takes points of the window (X Y)";
        unsigned long long steps = 10;
        if (args == 6 && (!Number(words[6], &steps) || steps < 1 || steps > 1000))
            return "error a drag takes 1 to 1000 steps";
        auto top = FindTopLevel(words[1], &error);
        if (!top) return "error " + error;
        const HWND h = *top;
        if (verb == "click-at")
            return OnThread(h, [&] {
                testing::Click(OnScreen(h, xy[0], xy[1]));
                return std::string("ok");
            });
        POINT ends[2] = {};
        const std::string placed = OnThread(h, [&] {
            ends[0] = OnScreen(h, xy[0], xy[1]);
            ends[1] = OnScreen(h, xy[2], xy[3]);
            return std::string("ok");
        });
        if (placed != "ok") return placed;
        return Drag(h, ends[0], ends[1], static_cast<unsigned>(steps), settings.stopFd);
    }
    if ((verb == "click-text" && count(2, 3)) ||
        ((verb == "click-id" || verb == "png") && count(2, 2))) {
        unsigned long long id = 0;
        if (verb == "click-id" && !Number(words[2], &id)) return "error a control id is a number";
        const std::string path = PathToUtf8(words[2]);
        auto top = FindTopLevel(words[1], &error);
        if (!top) return "error " + error;
        FileDescriptor file(verb == "png" ? OpenPngFile(path, settings.pngFolders, &error) : -1);
        if (verb == "png" && file.Get() < 0) return "error " + error;
        const HWND h = *top;
        const std::u16string text = words[2];
        const std::optional<std::u16string> row =
            args == 3 ? std::optional<std::u16string>(words[3]) : std::nullopt;
        return OnThread(h, [&] {
            if (verb == "click-text") return ClickText(h, text, row);
            if (verb == "click-id") return ClickId(h, id);
            UpdateWindow(h);
            return WritePng(testing::CaptureWindow(h), file, path);
        });
    }
    return kUsage;
}

// --- The socket -----------------------------------------------------------------
// Writes the whole text unless the client goes or the driver stops; a
// client that does not read holds only the thread that serves it.
bool WriteAll(int fd, int stopFd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        if (fds[1].revents) return false;
    }
    return true;
}

// Serves one client until it goes or the driver stops.
void Serve(int client, int stopFd, const Settings& settings) {
    std::string buffer;
    bool overlong = false;  // dropping the rest of a line that was too long
    char chunk[16384];
    for (;;) {
        pollfd fds[2] = {{client, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const size_t scanned = buffer.size();
        buffer.append(chunk, static_cast<size_t>(n));
        size_t from = 0, nl = buffer.find('\n', scanned);
        for (; nl != std::string::npos; nl = buffer.find('\n', from)) {
            std::string answer;
            if (overlong) {
                overlong = false;
                answer = "error request longer than " + std::to_string(kMaxLine) + " bytes";
            } else {
                answer = Answer(buffer.substr(from, nl - from), settings);
            }
            from = nl + 1;
            if (!WriteAll(client, stopFd, answer + "\n")) return;
        }
        buffer.erase(0, from);
        if (buffer.size() > kMaxLine) {
            overlong = true;
            buffer.clear();
        }
    }
}

// Whether the client runs as the user this process runs as: a socket that
// another user reached (through a folder of looser rights) is not served.
bool SameUser(int client, uid_t user) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof peer && peer.uid == user;
}

struct Connection {
    std::thread thread;
    std::atomic<bool> ended{false};
};

// Accepts clients until the driver stops; each is served on a thread of
// its own, so that one client never waits for another. The connections
// are this thread's own: it joins those that ended as new ones come, and
// all of them (told by the stop pipe) before it returns.
void Run(int listenFd, int stopFd, const Settings& settings) {
    std::list<Connection> connections;
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (!SameUser(client, settings.user)) {
            ::close(client);
            continue;
        }
        for (auto it = connections.begin(); it != connections.end();) {
            if (!it->ended.load()) {
                ++it;
                continue;
            }
            it->thread.join();
            it = connections.erase(it);
        }
        if (connections.size() >= kMaxClients) {
            const std::string busy =
                "error the driver serves " + std::to_string(kMaxClients) + " clients already\n";
            [[maybe_unused]] const ssize_t n =
                ::send(client, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(client);
            continue;
        }
        Connection& c = connections.emplace_back();
        c.thread = std::thread([&c, client, stopFd, &settings] {
            Serve(client, stopFd, settings);
            ::close(client);
            c.ended.store(true);
        });
    }
    for (Connection& c : connections) c.thread.join();
}

void RemoveSocketAtExit() {
    std::lock_guard<std::mutex> guard(D().lock);
    if (D().running) ::unlink(D().path.c_str());
}

void Refuse(const std::string& why) {
    std::fprintf(stderr, "winsys: no UI driver: %s\n", why.c_str());
}

// Binds `fd` at `address` with a socket file that only this user may
// reach from its creation on. The umask belongs to the process: this runs
// at the program's start, before the program starts threads of its own.
bool BindPrivate(int fd, const sockaddr_un& address) {
    const mode_t before = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::umask(before);
    errno = error;
    return bound == 0;
}

}  // namespace

bool StartUiDriver() {
    return StartUiDriverServing(::geteuid());
}

bool StartUiDriverServing(uid_t user) {
    // The variables are this process's only: a child program (a launcher,
    // a tool the installer starts) sees neither, so it never takes over
    // the socket nor removes it when it ends.
    const char* named = std::getenv("WINSYS_UI_DRIVER");
    const char* output = std::getenv("WINSYS_UI_DRIVER_OUTPUT");
    const std::string path = named ? named : "";
    Settings settings;
    settings.user = user;
    settings.pngFolders.push_back(RootDir());
    if (output && *output) settings.pngFolders.emplace_back(output);
    ::unsetenv("WINSYS_UI_DRIVER");
    ::unsetenv("WINSYS_UI_DRIVER_OUTPUT");
    if (path.empty()) return false;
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
    if (fd < 0 || !BindPrivate(fd, address) || ::listen(fd, SOMAXCONN) != 0 ||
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
    settings.stopFd = pipeFds[0];
    D().settings = std::make_unique<Settings>(std::move(settings));
    D().running = true;
    D().thread = std::thread(Run, fd, pipeFds[0], std::cref(*D().settings));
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

bool StartUiDriverServing(unsigned user) {
    return winsys::StartUiDriverServing(static_cast<uid_t>(user));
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
    D().settings.reset();
    D().running = false;
}

}  // namespace testing
}  // namespace winsys
