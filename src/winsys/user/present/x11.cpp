// The presenter: with DISPLAY set in the host's environment, every visible
// top-level window is shown as an X11 window at its screen place (override
// redirect: no window manager moves it), its bitmap copied there through
// cairo-xlib whenever it changed, and X input on those windows enters the
// injection path that SendInput takes. One thread owns the X connection.
// A layered window shows the screen composite under it.
//
// The display is opened once, on a thread of its own with a time-out (a
// server that accepts the connection and never answers blocks XOpenDisplay
// for ever), before the presenter's lock is taken. X errors end the
// presentation only: Xlib's default handlers would end the whole process.
// When the display goes away (the X server stopped) or refuses a request,
// the presenter lets go of it and says so once on stderr; when then nobody
// else sees the windows (no UI driver), their session ends as a log-off
// ends it: the top-level windows are asked WM_QUERYENDSESSION, again each
// second while one refuses (an installation holds the end off), and get
// WM_ENDSESSION once all agree.
#include "winsys/base.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
// clang-format on

#include "gdi/surface.h"
#include "internal/input.h"
#include "internal/paint.h"
#include "internal/ui_driver.h"
#include "internal/window_tasks.h"
#include "winsys/testing_ui.h"

namespace winsys {
namespace {

struct Shown {
    Window xid = 0;
    RECT rect{};
    unsigned long long version = ~0ull;
    bool mapped = false;
    // What the X window shows, kept here: a change is copied into it and it
    // goes to the X server whole.
    cairo_surface_t* shown = nullptr;
    ~Shown() {
        if (shown) cairo_surface_destroy(shown);
    }
};

struct Presenter {
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
    bool running = false;
    bool stop = false;
    unsigned long long requested = 0, served = 0;  // flush requests
};

Presenter& P() {
    static auto* p = new Presenter;
    return *p;
}

// How long a display may take to answer the connection.
constexpr auto kOpenTimeout = std::chrono::milliseconds(500);

// One attempt to open a display, shared by the thread that opens it and the
// one that waits for it; a display that comes after the waiter gave up is
// closed by the opener.
struct Opening {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    Display* display = nullptr;
};

// The connection of the process. `display` is held here until the
// presenter's thread takes it; after that the thread alone uses it.
struct Connection {
    std::mutex lock;  // never held with P().lock
    enum class State { Unasked, Open, Absent, Ended } state = State::Unasked;
    std::string name;
    Display* display = nullptr;
};

Connection& C() {
    static auto* c = new Connection;
    return *c;
}

// What the X error handlers saw, for the presenter's thread to act on.
std::atomic<bool> g_connectionBroken{false};
std::atomic<int> g_refusedRequest{0};  // error code << 16 | major << 8 | minor, 0: none
std::atomic<bool> g_handlersSet{false};

int OnProtocolError(Display*, XErrorEvent* e) {
    int expected = 0;
    g_refusedRequest.compare_exchange_strong(expected,
                                             (static_cast<int>(e->error_code) << 16) |
                                                 (static_cast<int>(e->request_code) << 8) |
                                                 (static_cast<int>(e->minor_code) & 0xFF));
    return 0;
}

int OnBrokenConnection(Display*) {
    g_connectionBroken.store(true);
    return 0;
}

// Returning lets the Xlib call that met the error return instead of ending
// the process; the presenter then stops using the display.
void AfterBrokenConnection(Display*, void*) {}

bool PresentationFailed() {
    return g_connectionBroken.load() || g_refusedRequest.load() != 0;
}

// Opens the display named `name`, waiting at most kOpenTimeout; null when
// it cannot be opened or does not answer in time.
Display* OpenWithTimeout(const std::string& name) {
    if (!g_handlersSet.exchange(true)) {
        XSetErrorHandler(&OnProtocolError);
        XSetIOErrorHandler(&OnBrokenConnection);
    }
    auto opening = std::make_shared<Opening>();
    std::thread([opening, name] {
        Display* display = XOpenDisplay(name.c_str());
        if (display) XSetIOErrorExitHandler(display, &AfterBrokenConnection, nullptr);
        std::unique_lock<std::mutex> guard(opening->lock);
        if (opening->abandoned) {
            guard.unlock();
            if (display) XCloseDisplay(display);
            return;
        }
        opening->display = display;
        opening->finished = true;
        opening->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> guard(opening->lock);
    if (!opening->done.wait_for(guard, kOpenTimeout, [&] { return opening->finished; })) {
        opening->abandoned = true;
        std::fprintf(stderr,
                     "winsys: the X display %s does not answer (no reply to the connection within "
                     "%lld ms): no window is shown on it\n",
                     name.c_str(), static_cast<long long>(kOpenTimeout.count()));
        return nullptr;
    }
    return opening->display;
}

// Whether the display of DISPLAY is open (opening it the first time);
// false without DISPLAY, when it did not open or answer, and after the
// presentation ended.
bool DisplayOpen() {
    std::lock_guard<std::mutex> guard(C().lock);
    if (C().state == Connection::State::Unasked) {
        const char* name = std::getenv("DISPLAY");
        C().name = name ? name : "";
        C().display = C().name.empty() ? nullptr : OpenWithTimeout(C().name);
        C().state = C().display ? Connection::State::Open : Connection::State::Absent;
    }
    return C().state == Connection::State::Open;
}

// Takes the open display for the presenter's thread (null: none, or it was
// taken already).
Display* TakeDisplay() {
    if (!DisplayOpen()) return nullptr;
    std::lock_guard<std::mutex> guard(C().lock);
    Display* display = C().display;
    C().display = nullptr;
    return display;
}

// The session of windows nobody can see any more ends, as a log-off ends it.
void EndTheSession() {
    for (;;) {
        if (UiDriverRunning()) return;
        if (EndSession(ENDSESSION_LOGOFF).ending) return;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// After the presentation ended by an X error: one line on stderr, the
// connection marked ended, and the end of the session when nobody else sees
// the windows.
void PresentationEnded(const std::string& name) {
    const int refused = g_refusedRequest.load();
    if (g_connectionBroken.load())
        std::fprintf(stderr,
                     "winsys: the X display %s went away (the connection to the X server broke): "
                     "the windows are no longer shown\n",
                     name.c_str());
    else
        std::fprintf(stderr,
                     "winsys: the X display %s refused a request (error %d, request %d.%d): the "
                     "windows are no longer shown there\n",
                     name.c_str(), refused >> 16, (refused >> 8) & 0xFF, refused & 0xFF);
    {
        std::lock_guard<std::mutex> guard(C().lock);
        C().state = Connection::State::Ended;
    }
    if (!UiDriverRunning()) std::thread(&EndTheSession).detach();
}

WORD VirtualKey(KeySym sym) {
    if (sym >= XK_a && sym <= XK_z) return static_cast<WORD>('A' + (sym - XK_a));
    if (sym >= XK_A && sym <= XK_Z) return static_cast<WORD>('A' + (sym - XK_A));
    if (sym >= XK_0 && sym <= XK_9) return static_cast<WORD>('0' + (sym - XK_0));
    switch (sym) {
        case XK_Return:
        case XK_KP_Enter:
            return VK_RETURN;
        case XK_Tab:
        case XK_ISO_Left_Tab:
            return VK_TAB;
        case XK_Escape:
            return VK_ESCAPE;
        case XK_BackSpace:
            return VK_BACK;
        case XK_Delete:
            return VK_DELETE;
        case XK_space:
            return VK_SPACE;
        case XK_Left:
            return VK_LEFT;
        case XK_Right:
            return VK_RIGHT;
        case XK_Up:
            return VK_UP;
        case XK_Down:
            return VK_DOWN;
        case XK_Home:
            return VK_HOME;
        case XK_End:
            return VK_END;
        case XK_Shift_L:
            return VK_LSHIFT;
        case XK_Shift_R:
            return VK_RSHIFT;
        case XK_Control_L:
            return VK_LCONTROL;
        case XK_Control_R:
            return VK_RCONTROL;
        case XK_Alt_L:
            return VK_LMENU;
        case XK_Alt_R:
            return VK_RMENU;
        case XK_F4:
            return VK_F4;
        default:
            return 0;
    }
}

void Input(Display* display, XEvent& e) {
    switch (e.type) {
        case MotionNotify:
            InjectMouseEvent(MOUSEEVENTF_MOVE, POINT{e.xmotion.x_root, e.xmotion.y_root}, 0);
            break;
        case ButtonPress:
        case ButtonRelease: {
            const bool down = e.type == ButtonPress;
            const POINT at{e.xbutton.x_root, e.xbutton.y_root};
            DWORD flag = 0, data = 0;
            switch (e.xbutton.button) {
                case Button1:
                    flag = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
                    break;
                case Button2:
                    flag = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
                    break;
                case Button3:
                    flag = down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
                    break;
                case Button4:
                case Button5:
                    if (!down) return;
                    flag = MOUSEEVENTF_WHEEL;
                    data = static_cast<DWORD>(e.xbutton.button == Button4 ? WHEEL_DELTA
                                                                          : -WHEEL_DELTA);
                    break;
                default:
                    return;
            }
            InjectMouseEvent(flag, at, data);
            break;
        }
        case KeyPress:
        case KeyRelease: {
            const DWORD up = e.type == KeyRelease ? KEYEVENTF_KEYUP : 0;
            char text[8] = {};
            KeySym sym = 0;
            const int n = XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
            if (const WORD vk = VirtualKey(sym)) {
                InjectKeyEvent(vk, static_cast<WORD>(e.xkey.keycode), up);
            } else if (n == 1 && static_cast<unsigned char>(text[0]) >= 0x20) {
                InjectKeyEvent(0, static_cast<unsigned char>(text[0]), KEYEVENTF_UNICODE | up);
            }
            break;
        }
        default:
            break;
    }
    (void)display;
}

bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

RECT Intersection(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

// Grows `into` to hold `r` as well.
void Unite(RECT* into, const RECT& r) {
    if (Empty(r)) return;
    if (Empty(*into)) {
        *into = r;
        return;
    }
    *into = RECT{std::min(into->left, r.left), std::min(into->top, r.top),
                 std::max(into->right, r.right), std::max(into->bottom, r.bottom)};
}

RECT Moved(const RECT& r, LONG dx, LONG dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// The kept pixels of a shown window, at its size.
cairo_surface_t* Kept(Shown& shown) {
    const int w = std::max<int>(1, shown.rect.right - shown.rect.left);
    const int h = std::max<int>(1, shown.rect.bottom - shown.rect.top);
    if (shown.shown && (cairo_image_surface_get_width(shown.shown) != w ||
                        cairo_image_surface_get_height(shown.shown) != h)) {
        cairo_surface_destroy(shown.shown);
        shown.shown = nullptr;
    }
    if (!shown.shown) shown.shown = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    return shown.shown;
}

// Copies `w` x `h` pixels of an image from (fromX, fromY) into the kept
// pixels at (x, y).
void Keep(Shown& shown, cairo_surface_t* from, int fromX, int fromY, int x, int y, int w, int h) {
    cairo_t* cr = cairo_create(Kept(shown));
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, from, x - fromX, y - fromY);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    cairo_destroy(cr);
}

// Puts the part `part` (window coordinates) of the kept pixels on the X
// window. On a 24-bit true-colour screen whose pixels are 32 bits in the
// host's order, as cairo keeps them, the pixels go as they are, in plain
// image requests; else cairo converts them. Neither waits for the server,
// so a connection that breaks meanwhile only makes the requests fail.
void Put(Display* display, Shown& shown, const RECT& part) {
    const int screen = DefaultScreen(display);
    cairo_surface_t* kept = Kept(shown);
    const int width = cairo_image_surface_get_width(kept);
    const int height = cairo_image_surface_get_height(kept);
    const RECT area = Intersection(part, RECT{0, 0, width, height});
    if (Empty(area)) return;
    cairo_surface_flush(kept);
    Visual* visual = DefaultVisual(display, screen);
    constexpr int kHostOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
    if (DefaultDepth(display, screen) == 24 && visual->red_mask == 0xFF0000 &&
        visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF &&
        ImageByteOrder(display) == kHostOrder) {
        XImage* image = XCreateImage(display, visual, 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(cairo_image_surface_get_data(kept)),
                                     static_cast<unsigned>(width), static_cast<unsigned>(height),
                                     32, cairo_image_surface_get_stride(kept));
        if (image && image->bits_per_pixel == 32) {
            XPutImage(display, shown.xid, DefaultGC(display, screen), image, area.left, area.top,
                      area.left, area.top, static_cast<unsigned>(area.right - area.left),
                      static_cast<unsigned>(area.bottom - area.top));
            image->data = nullptr;  // cairo's
            XDestroyImage(image);
            return;
        }
        if (image) {
            image->data = nullptr;
            XDestroyImage(image);
        }
    }
    cairo_surface_t* xs = cairo_xlib_surface_create(display, shown.xid, visual, width, height);
    cairo_t* cr = cairo_create(xs);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, kept, 0, 0);
    cairo_rectangle(cr, area.left, area.top, area.right - area.left, area.bottom - area.top);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(xs);
    cairo_surface_destroy(xs);
}

// What of a window's bitmap changed since the presenter last looked, in
// screen coordinates: all of it after a forced copy (version ~0), else
// the damage drawn since. With `copy`, that part is copied into the kept
// pixels under the bitmap's lock, and they go to the X window after it:
// drawing waits only for the copy of what changed, never for the X server.
RECT TakeChange(Display* display, Shown& shown, HWND hwnd, bool copy) {
    auto t = gdi::WindowTarget(hwnd);
    if (!t) return RECT{};
    RECT area{};
    {
        std::lock_guard<std::mutex> guard(t->lock);
        const unsigned long long v = t->version.load();
        const bool whole = shown.version == ~0ull;
        if (v == shown.version) return RECT{};
        area = t->TakeDamage();
        if (whole) area = RECT{0, 0, t->Width(), t->Height()};
        shown.version = v;
        if (copy && !Empty(area)) {
            cairo_surface_flush(t->surface);
            Keep(shown, t->surface, area.left, area.top, area.left, area.top,
                 area.right - area.left, area.bottom - area.top);
        }
    }
    if (Empty(area)) return RECT{};
    if (copy) Put(display, shown, area);
    return Moved(area, shown.rect.left, shown.rect.top);
}

// Shows a layered window's part `area` (screen coordinates): the screen
// composite there.
void ComposeUnder(Display* display, Shown& shown, const RECT& area) {
    testing::Pixels under = testing::CaptureScreenArea(area);
    if (under.width <= 0 || under.height <= 0) return;
    cairo_surface_t* piece = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(under.argb.data()), CAIRO_FORMAT_ARGB32, under.width,
        under.height, under.width * 4);
    const int x = std::max<LONG>(area.left, 0) - shown.rect.left;
    const int y = std::max<LONG>(area.top, 0) - shown.rect.top;
    Keep(shown, piece, 0, 0, x, y, under.width, under.height);
    cairo_surface_destroy(piece);
    Put(display, shown, RECT{x, y, x + under.width, y + under.height});
}

void Run(Display* display) {
    std::map<HWND, Shown> shown;
    std::vector<HWND> order;
    const Window root = DefaultRootWindow(display);
    for (;;) {
        unsigned long long request;
        {
            std::unique_lock<std::mutex> guard(P().lock);
            if (P().stop) break;
            request = P().requested;
        }
        // What the windows show now, and the screen areas that changed.
        const std::vector<TopLevel> tops = TopLevelsBottomUp();
        std::vector<HWND> now;
        for (const TopLevel& top : tops) now.push_back(top.hwnd);
        std::vector<RECT> changed;
        // Windows gone or hidden uncover what lay under them.
        for (auto it = shown.begin(); it != shown.end();) {
            if (std::find(now.begin(), now.end(), it->first) == now.end()) {
                changed.push_back(it->second.rect);
                XDestroyWindow(display, it->second.xid);
                it = shown.erase(it);
            } else {
                ++it;
            }
        }
        for (const TopLevel& top : tops) {
            auto [it, fresh] = shown.try_emplace(top.hwnd);
            Shown& s = it->second;
            const int w = std::max<int>(1, top.rect.right - top.rect.left);
            const int h = std::max<int>(1, top.rect.bottom - top.rect.top);
            if (fresh) {
                XSetWindowAttributes a{};
                a.override_redirect = True;
                a.background_pixel = BlackPixel(display, DefaultScreen(display));
                a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                               KeyPressMask | KeyReleaseMask | ExposureMask;
                s.xid = XCreateWindow(display, root, top.rect.left, top.rect.top, w, h, 0,
                                      CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
                s.rect = top.rect;
            } else if (std::memcmp(&s.rect, &top.rect, sizeof(RECT)) != 0) {
                changed.push_back(s.rect);
                XMoveResizeWindow(display, s.xid, top.rect.left, top.rect.top, w, h);
                s.rect = top.rect;
                s.version = ~0ull;
            }
            if (!s.mapped) {
                XMapWindow(display, s.xid);
                s.mapped = true;
            }
            if (!top.layered) {
                const RECT c = TakeChange(display, s, top.hwnd, true);
                if (!Empty(c)) changed.push_back(c);
            }
        }
        // Layered windows show the composite of what lies under them: their
        // part of every changed area, all of them after a change of order.
        const bool restacked = now != order;
        for (const TopLevel& top : tops) {
            if (!top.layered) continue;
            Shown& s = shown[top.hwnd];
            const bool whole = restacked || s.version == ~0ull;
            RECT redo = TakeChange(display, s, top.hwnd, false);
            if (whole) redo = s.rect;
            for (const RECT& c : changed) Unite(&redo, Intersection(c, s.rect));
            if (Empty(redo)) continue;
            ComposeUnder(display, s, redo);
            changed.push_back(redo);
        }
        if (restacked) {
            for (HWND h : now) XRaiseWindow(display, shown[h].xid);  // bottom first
            order = now;
        }
        XSync(display, False);
        if (PresentationFailed()) break;
        // The X server keeps no pixels of a window's covered part: a part
        // that comes into view (a window above moved, went or was restacked
        // below) is copied again in the next round.
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == Expose) {
                for (auto& [hwnd, s] : shown)
                    if (s.xid == e.xexpose.window) s.version = ~0ull;
                continue;
            }
            Input(display, e);
        }
        {
            std::lock_guard<std::mutex> guard(P().lock);
            P().served = request;
            P().changed.notify_all();
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 15);
    }
    const bool failed = PresentationFailed();
    // After a broken connection Xlib's requests on the display do nothing
    // but closing it, which frees it; a display that refused a request is
    // still there and gets its windows destroyed first.
    if (!g_connectionBroken.load())
        for (auto& [hwnd, s] : shown) XDestroyWindow(display, s.xid);
    shown.clear();
    XCloseDisplay(display);
    if (failed) {
        std::string name;
        {
            std::lock_guard<std::mutex> guard(C().lock);
            name = C().name;
        }
        {
            std::lock_guard<std::mutex> guard(P().lock);
            P().running = false;
            P().changed.notify_all();
        }
        PresentationEnded(name);
    }
}

}  // namespace

namespace {
std::atomic<bool> g_noteUnseen{false};
}  // namespace

void NoteUnseenWindows() {
    g_noteUnseen.store(true);
}

void PresentWindows() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        if (!UiDriverRunning() && g_noteUnseen.exchange(false))
            std::fprintf(stderr,
                         "winsys: no window is shown: neither DISPLAY nor WINSYS_UI_DRIVER is set, "
                         "so nobody can see or answer a window\n");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(P().lock);
        if (P().running) return;
    }
    // Opened (or found unanswered) before the presenter's lock is taken.
    Display* display = TakeDisplay();
    if (!display) return;
    std::lock_guard<std::mutex> guard(P().lock);
    if (P().running) {
        XCloseDisplay(display);
        return;
    }
    // A thread of an earlier presentation that ended by itself is joined.
    if (P().thread.joinable()) P().thread.join();
    P().running = true;
    P().stop = false;
    P().thread = std::thread(Run, display);
}

bool WindowsCanBeSeen() {
    return UiDriverRunning() || DisplayOpen();
}

}  // namespace winsys

namespace winsys::testing {

bool FlushPresenter(DWORD timeoutMs) {
    std::unique_lock<std::mutex> guard(P().lock);
    if (!P().running) return false;
    const unsigned long long want = ++P().requested;
    return P().changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [want] {
        return P().served >= want || !P().running;
    }) && P().running;
}

void StopPresenter() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(P().lock);
        P().stop = true;
        thread = std::move(P().thread);
    }
    if (thread.joinable()) thread.join();
    {
        std::lock_guard<std::mutex> guard(P().lock);
        P().running = false;
    }
    // The next window opens the display DISPLAY names then.
    std::lock_guard<std::mutex> guard(C().lock);
    if (C().display) XCloseDisplay(C().display);
    C().display = nullptr;
    C().state = Connection::State::Unasked;
    g_connectionBroken.store(false);
    g_refusedRequest.store(0);
}

}  // namespace winsys::testing
