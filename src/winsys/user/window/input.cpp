// Mouse and keyboard input: injection (SendInput, the test hooks and the
// X11 presenter take one path), the key state and the characters of keys.
#include "internal/input.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/clock.h"
#include "internal/handles.h"
#include "internal/machine.h"
#include "window_state.h"
#include "winsys/testing_ui.h"
#include "winsys/window.h"

using namespace winsys;
using namespace winsys::wnd;

namespace winsys::wnd {

bool IsKeyMessage(UINT m) {
    return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP;
}

bool IsButtonDown(UINT m) {
    return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN;
}

// The keys an input message changes, in the thread's key state; under the
// dispatcher lock.
void TakeKeyState(const InputMessage& in) {
    BYTE* keys = S().keys;
    auto press = [keys](BYTE key, bool down) {
        if (!key) return;
        if (down && !(keys[key] & 0x80)) keys[key] ^= 0x01;
        keys[key] = static_cast<BYTE>((keys[key] & 0x01) | (down ? 0x80 : 0));
    };
    const UINT m = in.msg.message;
    if (IsKeyMessage(m)) {
        const bool down = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
        press(in.key, down);
        if (in.key != static_cast<BYTE>(in.msg.wParam))
            press(static_cast<BYTE>(in.msg.wParam), down);
    } else if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP) {
        press(VK_LBUTTON, m == WM_LBUTTONDOWN);
    } else if (m == WM_RBUTTONDOWN || m == WM_RBUTTONUP) {
        press(VK_RBUTTON, m == WM_RBUTTONDOWN);
    } else if (m == WM_MBUTTONDOWN || m == WM_MBUTTONUP) {
        press(VK_MBUTTON, m == WM_MBUTTONDOWN);
    }
}

}  // namespace winsys::wnd

namespace winsys::wnd {
namespace {

// --- Injection ---------------------------------------------------------------

void QueueInput(HWND target, UINT message, WPARAM wParam, LPARAM lParam, BYTE key, POINT pt) {
    auto w = LookupWindow(target);
    if (!w) return;
    std::lock_guard<std::mutex> guard(DispatcherLock());
    auto it = S().queues.find(w->owner);
    if (it == S().queues.end()) return;
    InputMessage in;
    in.msg.hwnd = target;
    in.msg.message = message;
    in.msg.wParam = wParam;
    in.msg.lParam = lParam;
    in.msg.time = static_cast<DWORD>(TickCountMs());
    in.msg.pt = pt;
    in.key = key;
    it->second->input.push_back(in);
    NotifyDispatcher();
}

BYTE GenericKey(BYTE vk) {
    switch (vk) {
        case VK_LSHIFT:
        case VK_RSHIFT:
            return VK_SHIFT;
        case VK_LCONTROL:
        case VK_RCONTROL:
            return VK_CONTROL;
        case VK_LMENU:
        case VK_RMENU:
            return VK_MENU;
        default:
            return vk;
    }
}

void InjectKey(WORD vk, WORD scan, DWORD flags) {
    const bool up = (flags & KEYEVENTF_KEYUP) != 0;
    HWND target;
    bool alt, ctrl, wasDown;
    POINT pt;
    BYTE key = static_cast<BYTE>(vk), generic = GenericKey(static_cast<BYTE>(vk));
    LPARAM lParam;
    {
        std::lock_guard<std::mutex> guard(DispatcherLock());
        BYTE* keys = S().asyncKeys;
        if (flags & KEYEVENTF_UNICODE) {
            key = generic = VK_PACKET;
            wasDown = false;
        } else {
            wasDown = (keys[generic] & 0x80) != 0;
            keys[key] = up ? 0 : 0x80;
            keys[generic] = up ? 0 : 0x80;
        }
        alt = (keys[VK_MENU] & 0x80) != 0;
        ctrl = (keys[VK_CONTROL] & 0x80) != 0;
        pt = S().cursor;
        if (flags & KEYEVENTF_UNICODE) {
            // The character rides in the high word of a key press.
            lParam = up ? static_cast<LPARAM>(0xC0000001u)
                        : static_cast<LPARAM>(1u | (static_cast<DWORD>(scan) << 16));
        } else {
            DWORD bits = 1u | (static_cast<DWORD>(scan & 0xFF) << 16);
            if (flags & KEYEVENTF_EXTENDEDKEY) bits |= 1u << 24;
            if (alt && !ctrl) bits |= 1u << 29;
            if (wasDown || up) bits |= 1u << 30;
            if (up) bits |= 1u << 31;
            lParam = static_cast<LPARAM>(bits);
        }
    }
    {
        std::lock_guard<std::mutex> guard(S().lock);
        target = S().focus ? S().focus : S().active;
    }
    if (!target) return;
    const bool sys =
        !(flags & KEYEVENTF_UNICODE) && ((alt && !ctrl) || generic == VK_MENU || generic == VK_F10);
    const UINT message = sys ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
    QueueInput(target, message, generic, lParam, key, pt);
}

WPARAM MouseKeys(const BYTE* keys) {
    WPARAM mk = 0;
    if (keys[VK_LBUTTON] & 0x80) mk |= MK_LBUTTON;
    if (keys[VK_RBUTTON] & 0x80) mk |= MK_RBUTTON;
    if (keys[VK_MBUTTON] & 0x80) mk |= MK_MBUTTON;
    if (keys[VK_SHIFT] & 0x80) mk |= MK_SHIFT;
    if (keys[VK_CONTROL] & 0x80) mk |= MK_CONTROL;
    return mk;
}

// One mouse event at the screen point (the cursor moves there first).
void InjectMouse(DWORD flags, POINT at, DWORD data) {
    struct Event {
        DWORD flag;
        UINT message;
        BYTE button;
        bool down;
    };
    static const Event kEvents[] = {
        {MOUSEEVENTF_MOVE, WM_MOUSEMOVE, 0, false},
        {MOUSEEVENTF_LEFTDOWN, WM_LBUTTONDOWN, VK_LBUTTON, true},
        {MOUSEEVENTF_LEFTUP, WM_LBUTTONUP, VK_LBUTTON, false},
        {MOUSEEVENTF_RIGHTDOWN, WM_RBUTTONDOWN, VK_RBUTTON, true},
        {MOUSEEVENTF_RIGHTUP, WM_RBUTTONUP, VK_RBUTTON, false},
        {MOUSEEVENTF_MIDDLEDOWN, WM_MBUTTONDOWN, VK_MBUTTON, true},
        {MOUSEEVENTF_MIDDLEUP, WM_MBUTTONUP, VK_MBUTTON, false},
        {MOUSEEVENTF_WHEEL, WM_MOUSEWHEEL, 0, false},
    };
    {
        std::lock_guard<std::mutex> guard(DispatcherLock());
        S().cursor = at;
    }
    for (const Event& e : kEvents) {
        if (!(flags & e.flag)) continue;
        WPARAM keys;
        {
            std::lock_guard<std::mutex> guard(DispatcherLock());
            if (e.button) S().asyncKeys[e.button] = e.down ? 0x80 : 0;
            keys = MouseKeys(S().asyncKeys);
        }
        HWND target = nullptr;
        LPARAM lParam = 0;
        WPARAM wParam = keys;
        {
            std::lock_guard<std::mutex> guard(S().lock);
            if (e.message == WM_MOUSEWHEEL) {
                // The wheel turns for the focus window, in screen coordinates.
                target = S().focus ? S().focus : S().active;
                if (!target) target = HitTestLocked(at);
                wParam = MAKEWPARAM(keys, static_cast<SHORT>(data));
                lParam = MAKELPARAM(at.x, at.y);
            } else {
                target = S().capture ? S().capture : HitTestLocked(at);
                // A disabled top-level window (the owner of a modal dialog)
                // takes no mouse input.
                if (target && !S().capture && !EnabledLocked(target)) target = nullptr;
                if (Window* w = target ? FindLocked(target) : nullptr) {
                    const POINT o = OriginLocked(*w);
                    lParam = MAKELPARAM(at.x - o.x, at.y - o.y);
                }
            }
        }
        if (target) QueueInput(target, e.message, wParam, lParam, e.button, at);
    }
}

// The character of a key press, US layout; 0 for none.
char16_t CharOf(WPARAM vk, LPARAM lParam, bool shift, bool ctrl) {
    if (vk == VK_PACKET) return static_cast<char16_t>(HIWORD(lParam));
    if (vk >= 'A' && vk <= 'Z') {
        if (ctrl) return static_cast<char16_t>(vk - 'A' + 1);
        return static_cast<char16_t>(shift ? vk : vk - 'A' + 'a');
    }
    if (ctrl) return 0;
    if (vk >= '0' && vk <= '9') return shift ? u")!@#$%^&*("[vk - '0'] : static_cast<char16_t>(vk);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return static_cast<char16_t>(u'0' + (vk - VK_NUMPAD0));
    switch (vk) {
        case VK_SPACE:
            return u' ';
        case VK_RETURN:
            return u'\r';
        case VK_BACK:
            return 8;
        case VK_TAB:
            return u'\t';
        case VK_ESCAPE:
            return 0x1B;
        default:
            return 0;
    }
}

}  // namespace
}  // namespace winsys::wnd

namespace winsys::wnd {

bool TranslateKey(const MSG& m) {
    if (m.message != WM_KEYDOWN && m.message != WM_SYSKEYDOWN) return false;
    bool shift, ctrl;
    {
        std::lock_guard<std::mutex> guard(DispatcherLock());
        shift = (S().keys[VK_SHIFT] & 0x80) != 0;
        ctrl = (S().keys[VK_CONTROL] & 0x80) != 0;
    }
    const char16_t c = CharOf(m.wParam, m.lParam, shift, ctrl);
    if (!c) return false;
    auto w = LookupWindow(m.hwnd);
    if (!w) return false;
    MSG out = m;
    out.message = m.message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    out.wParam = c;
    std::lock_guard<std::mutex> guard(DispatcherLock());
    auto it = S().queues.find(w->owner);
    if (it == S().queues.end()) return false;
    it->second->posted.push_front(out);
    NotifyDispatcher();
    return true;
}

}  // namespace winsys::wnd

namespace winsys {

void InjectMouseEvent(DWORD flags, POINT screen, DWORD data) {
    InjectMouse(flags, screen, data);
}

void InjectKeyEvent(WORD vk, WORD scan, DWORD flags) {
    InjectKey(vk, scan, flags);
}

}  // namespace winsys

// --- Input -------------------------------------------------------------------

UINT WINAPI SendInput(UINT cInputs, LPINPUT pInputs, int cbSize) {
    if (cbSize != static_cast<int>(sizeof(INPUT)) || (cInputs && !pInputs)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT done = 0;
    for (UINT i = 0; i < cInputs; ++i, ++done) {
        const INPUT& in = pInputs[i];
        if (in.type == INPUT_KEYBOARD) {
            InjectKey(in.ki.wVk, in.ki.wScan, in.ki.dwFlags);
        } else if (in.type == INPUT_MOUSE) {
            POINT at;
            GetCursorPos(&at);
            if (in.mi.dwFlags & MOUSEEVENTF_ABSOLUTE) {
                const MachineProfile& p = Profile();
                at.x =
                    static_cast<LONG>((static_cast<LONGLONG>(in.mi.dx) * p.displayWidth) / 65536);
                at.y =
                    static_cast<LONG>((static_cast<LONGLONG>(in.mi.dy) * p.displayHeight) / 65536);
            } else if (in.mi.dwFlags & MOUSEEVENTF_MOVE) {
                at.x += in.mi.dx;
                at.y += in.mi.dy;
            }
            InjectMouse(in.mi.dwFlags, at, in.mi.mouseData);
        } else {
            SetLastError(ERROR_INVALID_PARAMETER);
            break;
        }
    }
    return done;
}

void WINAPI keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR) {
    InjectKey(bVk, bScan, dwFlags & ~static_cast<DWORD>(KEYEVENTF_UNICODE));
}

void WINAPI mouse_event(DWORD dwFlags, DWORD dx, DWORD dy, DWORD dwData, ULONG_PTR) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = static_cast<LONG>(dx);
    in.mi.dy = static_cast<LONG>(dy);
    in.mi.mouseData = dwData;
    in.mi.dwFlags = dwFlags;
    SendInput(1, &in, sizeof in);
}

DWORD WINAPI GetMessagePos() {
    return static_cast<DWORD>(MAKELPARAM(t_messagePos.x, t_messagePos.y));
}

SHORT WINAPI GetKeyState(int nVirtKey) {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    const BYTE v = S().keys[nVirtKey & 0xFF];
    return static_cast<SHORT>(((v & 0x80) ? 0xFF80 : 0) | (v & 0x01));
}

SHORT WINAPI GetAsyncKeyState(int vKey) {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    return static_cast<SHORT>((S().asyncKeys[vKey & 0xFF] & 0x80) ? 0x8000 : 0);
}

namespace winsys::testing {

void MoveMouse(POINT screen) {
    InjectMouse(MOUSEEVENTF_MOVE, screen, 0);
}

void PressMouse(MouseButton button, bool down) {
    static const DWORD kDown[] = {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_RIGHTDOWN,
                                  MOUSEEVENTF_MIDDLEDOWN};
    static const DWORD kUp[] = {MOUSEEVENTF_LEFTUP, MOUSEEVENTF_RIGHTUP, MOUSEEVENTF_MIDDLEUP};
    POINT at;
    GetCursorPos(&at);
    const auto i = static_cast<size_t>(button);
    InjectMouse(down ? kDown[i] : kUp[i], at, 0);
}

void Click(POINT screen, MouseButton button) {
    MoveMouse(screen);
    PressMouse(button, true);
    PressMouse(button, false);
}

void TurnWheel(POINT screen, int delta) {
    InjectMouse(MOUSEEVENTF_WHEEL, screen, static_cast<DWORD>(delta));
}

void PressKey(WORD vk, bool down) {
    InjectKey(vk, 0, down ? 0 : KEYEVENTF_KEYUP);
}

void TapKey(WORD vk) {
    PressKey(vk, true);
    PressKey(vk, false);
}

void TypeText(const std::u16string& text) {
    for (char16_t c : text) {
        InjectKey(0, c, KEYEVENTF_UNICODE);
        InjectKey(0, c, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP);
    }
}

}  // namespace winsys::testing
