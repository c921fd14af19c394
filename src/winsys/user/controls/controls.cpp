// "BUTTON", "STATIC" and "EDIT" as message handlers. Edit boxes keep their
// state in a table of their own; it is only touched on the box's thread,
// but test hooks read it from others, hence the lock. Their text never
// reaches a log or a recorder.
#include "winsys/controls.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "controls/notify.h"
#include "internal/system_classes.h"
#include "winsys/clipboard.h"
#include "winsys/dialog.h"
#include "winsys/gdi.h"
#include "winsys/testing_ui.h"

namespace winsys {

void NotifyParent(HWND control, WORD code) {
    HWND parent = GetAncestor(control, GA_PARENT);
    if (!parent) return;
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
                 reinterpret_cast<LPARAM>(control));
}

namespace {

// --- Buttons ---------------------------------------------------------------

struct ButtonState {
    std::mutex lock;
    std::map<HWND, WPARAM> checks;
};
ButtonState& Buttons() {
    static auto* b = new ButtonState;
    return *b;
}

void ClickButton(HWND hwnd) {
    const DWORD type = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & BS_TYPEMASK;
    if (type == BS_AUTOCHECKBOX || type == BS_AUTORADIOBUTTON) {
        std::lock_guard<std::mutex> guard(Buttons().lock);
        WPARAM& check = Buttons().checks[hwnd];
        check = type == BS_AUTORADIOBUTTON ? BST_CHECKED : (check == BST_CHECKED ? 0 : BST_CHECKED);
    }
    NotifyParent(hwnd, BN_CLICKED);
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_GETDLGCODE: {
            const DWORD type = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & BS_TYPEMASK;
            if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
            if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
            if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)
                return DLGC_BUTTON | DLGC_RADIOBUTTON;
            return DLGC_BUTTON;
        }
        case WM_LBUTTONDOWN:
            SetFocus(hwnd);
            SetCapture(hwnd);
            return 0;
        case WM_LBUTTONUP: {
            if (GetCapture() != hwnd) return 0;
            ReleaseCapture();
            RECT r;
            GetClientRect(hwnd, &r);
            const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
            if (x >= 0 && y >= 0 && x < r.right && y < r.bottom) ClickButton(hwnd);
            return 0;
        }
        case WM_KEYUP:
            if (wParam == VK_SPACE) ClickButton(hwnd);
            return 0;
        case BM_CLICK:
            ClickButton(hwnd);
            return 0;
        case BM_GETCHECK: {
            std::lock_guard<std::mutex> guard(Buttons().lock);
            auto it = Buttons().checks.find(hwnd);
            return it == Buttons().checks.end() ? 0 : static_cast<LRESULT>(it->second);
        }
        case BM_SETCHECK: {
            std::lock_guard<std::mutex> guard(Buttons().lock);
            Buttons().checks[hwnd] = wParam;
            return 0;
        }
        case WM_NCDESTROY: {
            std::lock_guard<std::mutex> guard(Buttons().lock);
            Buttons().checks.erase(hwnd);
            break;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_GETDLGCODE) return DLGC_STATIC;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// --- Edit boxes --------------------------------------------------------------

constexpr size_t kDefaultLimit = 32767;

struct Edit {
    std::u16string text;
    size_t anchor = 0;
    size_t caret = 0;
    char16_t password = 0;
    bool readOnly = false;
    bool modified = false;
    size_t limit = kDefaultLimit;
    DWORD style = 0;
    HFONT font = nullptr;
    // Counts the changes of the text, so that a message handler can tell a
    // change without copying the text.
    std::uint64_t revision = 0;

    size_t SelStart() const { return std::min(anchor, caret); }
    size_t SelEnd() const { return std::max(anchor, caret); }
    bool Multiline() const { return (style & ES_MULTILINE) != 0; }
};

struct Edits {
    std::mutex lock;
    std::map<HWND, Edit> boxes;
};
Edits& E() {
    static auto* e = new Edits;
    return *e;
}

// Runs `f` on the box's state under the lock; false when it has none.
template <typename F>
bool WithEdit(HWND hwnd, F&& f) {
    std::lock_guard<std::mutex> guard(E().lock);
    auto it = E().boxes.find(hwnd);
    if (it == E().boxes.end()) return false;
    f(it->second);
    return true;
}

// Replaces the selection with `insert`, cut to the room the limit leaves;
// true when the text changed. `maxed` tells that something did not fit.
bool ReplaceSelection(Edit& e, std::u16string insert, bool* maxed) {
    const size_t start = e.SelStart(), end = e.SelEnd();
    const size_t kept = e.text.size() - (end - start);
    const size_t room = e.limit > kept ? e.limit - kept : 0;
    if (insert.size() > room) {
        insert.resize(room);
        *maxed = true;
    }
    if (insert.empty() && start == end) return false;
    e.text.replace(start, end - start, insert);
    e.anchor = e.caret = start + insert.size();
    e.modified = true;
    ++e.revision;
    return true;
}

std::u16string ClipboardUnicode(HWND owner) {
    std::u16string out;
    if (!OpenClipboard(owner)) return out;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        const auto* p = static_cast<const char16_t*>(GlobalLock(h));
        const size_t max = GlobalSize(h) / sizeof(char16_t);
        for (size_t i = 0; p && i < max && p[i]; ++i) out.push_back(p[i]);
        GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
}

void CopyToClipboard(HWND owner, const std::u16string& text) {
    if (!OpenClipboard(owner)) return;
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
    if (h) {
        auto* p = static_cast<char16_t*>(GlobalLock(h));
        text.copy(p, text.size());
        p[text.size()] = 0;
        GlobalUnlock(h);
        if (!SetClipboardData(CF_UNICODETEXT, h)) GlobalFree(h);
    }
    CloseClipboard();
}

void Changed(HWND hwnd, bool changed, bool maxed) {
    if (maxed) NotifyParent(hwnd, EN_MAXTEXT);
    if (changed) NotifyParent(hwnd, EN_CHANGE);
}

// A typed character.
void TypeChar(HWND hwnd, char16_t c) {
    bool changed = false, maxed = false, copy = false, paste = false, cut = false;
    WithEdit(hwnd, [&](Edit& e) {
        if (c == 1) {  // Ctrl+A
            e.anchor = 0;
            e.caret = e.text.size();
            return;
        }
        if (c == 3 || c == 22 || c == 24) {  // Ctrl+C, Ctrl+V, Ctrl+X
            copy = c == 3;
            paste = c == 22;
            cut = c == 24;
            return;
        }
        if (e.readOnly) return;
        if (c == 8) {  // Backspace
            if (e.SelStart() == e.SelEnd() && e.caret > 0) e.anchor = e.caret - 1;
            changed = ReplaceSelection(e, std::u16string(), &maxed);
            return;
        }
        std::u16string insert;
        if (c == u'\r' || c == u'\n') {
            if (!e.Multiline()) return;
            insert = u"\r\n";
        } else if (c < 0x20 && c != u'\t') {
            return;
        } else if (c == u'\t' && !e.Multiline()) {
            return;
        } else {
            if ((e.style & ES_NUMBER) && (c < u'0' || c > u'9')) return;
            insert.push_back(c);
        }
        // A character that does not fit is not typed at all.
        const size_t kept = e.text.size() - (e.SelEnd() - e.SelStart());
        if (kept + insert.size() > e.limit) {
            maxed = true;
            return;
        }
        changed = ReplaceSelection(e, insert, &maxed);
    });
    if (copy) SendMessageW(hwnd, WM_COPY, 0, 0);
    if (paste) SendMessageW(hwnd, WM_PASTE, 0, 0);
    if (cut) SendMessageW(hwnd, WM_CUT, 0, 0);
    Changed(hwnd, changed, maxed);
}

void EditKey(HWND hwnd, WPARAM vk) {
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    bool changed = false, maxed = false;
    WithEdit(hwnd, [&](Edit& e) {
        size_t to = e.caret;
        switch (vk) {
            case VK_LEFT:
                to = e.caret > 0 ? e.caret - 1 : 0;
                break;
            case VK_RIGHT:
                to = std::min(e.text.size(), e.caret + 1);
                break;
            case VK_HOME:
                to = 0;
                break;
            case VK_END:
                to = e.text.size();
                break;
            case VK_DELETE:
                if (e.readOnly) return;
                if (e.SelStart() == e.SelEnd() && e.caret < e.text.size()) e.anchor = e.caret + 1;
                changed = ReplaceSelection(e, std::u16string(), &maxed);
                return;
            default:
                return;
        }
        e.caret = to;
        if (!shift) e.anchor = to;
    });
    Changed(hwnd, changed, maxed);
}

LRESULT EditMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_NCCREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            Edit e;
            e.style = static_cast<DWORD>(cs->style);
            if (e.style & ES_PASSWORD) e.password = u'*';
            e.readOnly = (e.style & ES_READONLY) != 0;
            if (cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) e.text = cs->lpszName;
            std::lock_guard<std::mutex> guard(E().lock);
            E().boxes[hwnd] = std::move(e);
            return TRUE;
        }
        case WM_NCDESTROY: {
            std::lock_guard<std::mutex> guard(E().lock);
            E().boxes.erase(hwnd);
            return 0;
        }
        case WM_SETTEXT: {
            auto text = reinterpret_cast<LPCWSTR>(lParam);
            bool multiline = false;
            WithEdit(hwnd, [&](Edit& e) {
                e.text = text ? std::u16string(text) : std::u16string();
                ++e.revision;
                e.anchor = e.caret = 0;
                e.modified = false;
                multiline = e.Multiline();
            });
            if (!multiline) NotifyParent(hwnd, EN_CHANGE);
            return TRUE;
        }
        case WM_GETTEXTLENGTH:
        case WM_GETTEXT: {
            LRESULT answer = 0;
            if (!WithEdit(hwnd, [&](Edit& e) {
                    answer = AnswerTextMessage(e.text, msg, wParam, lParam);
                }))
                answer = AnswerTextMessage(std::u16string(), msg, wParam, lParam);
            return answer;
        }
        case WM_CHAR:
            TypeChar(hwnd, static_cast<char16_t>(wParam));
            return 0;
        case WM_KEYDOWN:
            EditKey(hwnd, wParam);
            return 0;
        case WM_GETDLGCODE: {
            bool multiline = false;
            WithEdit(hwnd, [&](Edit& e) { multiline = e.Multiline(); });
            return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS |
                   (multiline ? DLGC_WANTALLKEYS : 0);
        }
        case WM_SETFOCUS:
            NotifyParent(hwnd, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            NotifyParent(hwnd, EN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN:
            SetFocus(hwnd);
            WithEdit(hwnd, [](Edit& e) { e.anchor = e.caret = e.text.size(); });
            return 0;
        case EM_GETSEL: {
            size_t start = 0, end = 0;
            WithEdit(hwnd, [&](Edit& e) {
                start = e.SelStart();
                end = e.SelEnd();
            });
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(start);
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(end);
            return static_cast<LRESULT>(
                MAKELPARAM(std::min<size_t>(start, 0xFFFF), std::min<size_t>(end, 0xFFFF)));
        }
        case EM_SETSEL:
            WithEdit(hwnd, [&](Edit& e) {
                const auto start = static_cast<LONG_PTR>(static_cast<int>(wParam));
                const auto end = static_cast<LONG_PTR>(static_cast<int>(lParam));
                const size_t size = e.text.size();
                if (start < 0) {  // -1 removes the selection
                    e.anchor = e.caret;
                    return;
                }
                e.anchor = std::min(static_cast<size_t>(start), size);
                e.caret = end < 0 ? size : std::min(static_cast<size_t>(end), size);
            });
            return 0;
        case EM_REPLACESEL: {
            auto text = reinterpret_cast<LPCWSTR>(lParam);
            bool changed = false, maxed = false;
            WithEdit(hwnd, [&](Edit& e) {
                changed =
                    ReplaceSelection(e, text ? std::u16string(text) : std::u16string(), &maxed);
            });
            Changed(hwnd, changed, maxed);
            return 0;
        }
        case EM_SETPASSWORDCHAR:
            WithEdit(hwnd, [&](Edit& e) { e.password = static_cast<char16_t>(wParam); });
            return 0;
        case EM_GETPASSWORDCHAR: {
            char16_t c = 0;
            WithEdit(hwnd, [&](Edit& e) { c = e.password; });
            return c;
        }
        case EM_SETREADONLY: {
            WithEdit(hwnd, [&](Edit& e) { e.readOnly = wParam != 0; });
            LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
            style = wParam ? (style | ES_READONLY) : (style & ~static_cast<LONG_PTR>(ES_READONLY));
            SetWindowLongPtrW(hwnd, GWL_STYLE, style);
            return TRUE;
        }
        case EM_LIMITTEXT:
            WithEdit(hwnd, [&](Edit& e) { e.limit = wParam ? wParam : 0x7FFFFFFE; });
            return 0;
        case EM_GETLIMITTEXT: {
            size_t limit = 0;
            WithEdit(hwnd, [&](Edit& e) { limit = e.limit; });
            return static_cast<LRESULT>(limit);
        }
        case EM_GETMODIFY: {
            bool modified = false;
            WithEdit(hwnd, [&](Edit& e) { modified = e.modified; });
            return modified;
        }
        case EM_SETMODIFY:
            WithEdit(hwnd, [&](Edit& e) { e.modified = wParam != 0; });
            return 0;
        case WM_COPY:
        case WM_CUT: {
            std::u16string selected;
            bool refused = false, changed = false, maxed = false;
            WithEdit(hwnd, [&](Edit& e) {
                // A password box never gives its text away.
                refused = e.password != 0 || e.SelStart() == e.SelEnd();
                if (refused) return;
                selected = e.text.substr(e.SelStart(), e.SelEnd() - e.SelStart());
                if (msg == WM_CUT && !e.readOnly)
                    changed = ReplaceSelection(e, std::u16string(), &maxed);
            });
            if (refused) return 0;
            CopyToClipboard(hwnd, selected);
            Changed(hwnd, changed, maxed);
            return 0;
        }
        case WM_PASTE: {
            std::u16string text = ClipboardUnicode(hwnd);
            bool changed = false, maxed = false;
            WithEdit(hwnd, [&](Edit& e) {
                if (e.readOnly) return;
                if (!e.Multiline()) text = text.substr(0, text.find_first_of(u"\r\n"));
                changed = ReplaceSelection(e, text, &maxed);
            });
            Changed(hwnd, changed, maxed);
            return 0;
        }
        case WM_CLEAR: {
            bool changed = false, maxed = false;
            WithEdit(hwnd, [&](Edit& e) {
                if (!e.readOnly) changed = ReplaceSelection(e, std::u16string(), &maxed);
            });
            Changed(hwnd, changed, maxed);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// --- Drawing an edit box ------------------------------------------------------

// What a box shows (its text by its revision); a change of it repaints
// the box.
struct EditLook {
    std::uint64_t revision = 0;
    size_t anchor = 0, caret = 0;
    char16_t password = 0;
    bool readOnly = false;
    bool operator==(const EditLook&) const = default;
};

EditLook LookOf(HWND hwnd) {
    EditLook look;
    WithEdit(hwnd, [&](Edit& e) {
        look = EditLook{e.revision, e.anchor, e.caret, e.password, e.readOnly};
    });
    return look;
}

int TextWidth(HDC dc, const std::u16string& text, size_t from, size_t to) {
    SIZE size{};
    if (to > from)
        GetTextExtentPoint32W(dc, text.data() + from, static_cast<int>(to - from), &size);
    return size.cx;
}

// The most characters of `text` next to `at` (before it when `before`,
// else after it), at most `most`, that fit in `avail` pixels. Runs that
// double find a count that no longer fits, then halving finds the last
// that does: a few measurements of about what shows, however long the
// text is.
size_t FittingCount(HDC dc, const std::u16string& text, size_t at, bool before, size_t most,
                    int avail) {
    auto fits = [&](size_t n) {
        return before ? TextWidth(dc, text, at - n, at) <= avail
                      : TextWidth(dc, text, at, at + n) <= avail;
    };
    size_t good = 0, bad = 1;
    while (bad <= most && fits(bad)) {
        good = bad;
        bad *= 2;
    }
    if (bad > most) {
        if (good == most || fits(most)) return most;
        bad = most;
    }
    while (bad - good > 1) {
        const size_t middle = good + (bad - good) / 2;
        (fits(middle) ? good : bad) = middle;
    }
    return good;
}

// The whole characters of a single line that show in `avail` pixels with
// the caret in view: from the line's start while the text up to the caret
// fits, else those before the caret that fit, ending at the right edge.
// `offset` is where the first of them starts, from the left margin.
struct VisibleRun {
    size_t start = 0, end = 0;
    int offset = 0;
};

VisibleRun VisibleAroundCaret(HDC dc, const std::u16string& text, size_t caret, int avail) {
    caret = std::min(caret, text.size());
    const size_t before = FittingCount(dc, text, caret, true, caret, avail);
    VisibleRun run;
    run.start = caret - before;
    const int used = TextWidth(dc, text, run.start, caret);
    if (run.start > 0) run.offset = avail - used;
    const int room = std::max(0, avail - run.offset - used);
    run.end = caret + FittingCount(dc, text, caret, false, text.size() - caret, room);
    return run;
}

// The text in the DC's colours (those WM_CTLCOLOREDIT set), the selection
// in the highlight colours while the box has the focus, and the caret as
// a bar of the text colour at its place. Password boxes draw their
// character once per character; long lines scroll to keep the caret in
// view. Lines of a multi-line box end at "\r\n" or "\n".
void PaintEdit(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc) return;
    Edit e;
    WithEdit(hwnd, [&](Edit& box) { e = box; });
    RECT client;
    GetClientRect(hwnd, &client);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    const bool plain = enabled && !e.readOnly;
    const bool focused = GetFocus() == hwnd;
    SetTextColor(dc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    SetBkColor(dc, GetSysColor(plain ? COLOR_WINDOW : COLOR_BTNFACE));
    HBRUSH brush = nullptr;
    if (HWND parent = GetAncestor(hwnd, GA_PARENT))
        brush = reinterpret_cast<HBRUSH>(
            SendMessageW(parent, plain ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC,
                         reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    if (!brush) brush = GetSysColorBrush(plain ? COLOR_WINDOW : COLOR_BTNFACE);
    FillRect(dc, &client, brush);
    if (e.font) SelectObject(dc, e.font);
    const COLORREF textColor = GetTextColor(dc);
    SetBkMode(dc, TRANSPARENT);

    const std::u16string shown = e.password ? std::u16string(e.text.size(), e.password) : e.text;
    const int margin = MulDiv(2, GetDeviceCaps(dc, LOGPIXELSX), 96);
    SIZE cell{};
    GetTextExtentPoint32W(dc, u"M", 1, &cell);
    const size_t selStart = e.SelStart(), selEnd = e.SelEnd();
    size_t lineStart = 0;
    int y = e.Multiline() ? margin : (client.bottom - cell.cy) / 2;
    for (;;) {
        size_t lineEnd = e.Multiline() ? shown.find(u'\n', lineStart) : std::u16string::npos;
        const bool last = lineEnd == std::u16string::npos;
        const size_t next = last ? shown.size() : lineEnd + 1;
        if (last) lineEnd = shown.size();
        if (lineEnd > lineStart && shown[lineEnd - 1] == u'\r') --lineEnd;
        int x = margin;
        if (!e.Multiline() && !(e.style & (ES_RIGHT | ES_CENTER))) {
            const VisibleRun run =
                VisibleAroundCaret(dc, shown, e.caret, client.right - 2 * margin);
            lineStart = run.start;
            lineEnd = run.end;
            x += run.offset;
        } else {
            const int width = TextWidth(dc, shown, lineStart, lineEnd);
            if (e.style & ES_RIGHT)
                x = client.right - margin - width;
            else if (e.style & ES_CENTER)
                x = (client.right - width) / 2;
            if (!e.Multiline() && e.caret <= lineEnd) {
                const int caretX = x + TextWidth(dc, shown, lineStart, e.caret);
                if (caretX > client.right - margin) x -= caretX - (client.right - margin);
            }
        }
        const bool caretHere = e.caret >= lineStart && e.caret <= lineEnd;
        const size_t a = std::clamp(selStart, lineStart, lineEnd);
        const size_t b = std::clamp(selEnd, lineStart, lineEnd);
        if (focused && a < b) {
            const int left = x + TextWidth(dc, shown, lineStart, a);
            const int right = left + TextWidth(dc, shown, a, b);
            if (lineStart < a)
                TextOutW(dc, x, y, shown.data() + lineStart, static_cast<int>(a - lineStart));
            RECT band{left, y, right, y + cell.cy};
            FillRect(dc, &band, GetSysColorBrush(COLOR_HIGHLIGHT));
            SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            TextOutW(dc, left, y, shown.data() + a, static_cast<int>(b - a));
            SetTextColor(dc, textColor);
            if (b < lineEnd)
                TextOutW(dc, right, y, shown.data() + b, static_cast<int>(lineEnd - b));
        } else if (lineEnd > lineStart) {
            TextOutW(dc, x, y, shown.data() + lineStart, static_cast<int>(lineEnd - lineStart));
        }
        if (focused && caretHere && !(e.readOnly && a < b)) {
            const int caretX = x + TextWidth(dc, shown, lineStart, e.caret);
            HBRUSH bar = CreateSolidBrush(textColor);
            RECT caret{caretX, y, caretX + std::max(1, margin / 2), y + cell.cy};
            FillRect(dc, &caret, bar);
            DeleteObject(bar);
        }
        if (last) break;
        lineStart = next;
        y += cell.cy;
        if (y > client.bottom) break;
    }
    EndPaint(hwnd, &ps);
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            PaintEdit(hwnd);
            return 0;
        case WM_SETFONT:
            WithEdit(hwnd, [&](Edit& e) { e.font = reinterpret_cast<HFONT>(wParam); });
            if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT: {
            HFONT font = nullptr;
            WithEdit(hwnd, [&](Edit& e) { font = e.font; });
            return reinterpret_cast<LRESULT>(font);
        }
        case WM_NCCREATE:
        case WM_NCDESTROY:
            return EditMessage(hwnd, msg, wParam, lParam);
        default:
            break;
    }
    const EditLook before = LookOf(hwnd);
    const LRESULT result = EditMessage(hwnd, msg, wParam, lParam);
    if (msg == WM_SETFOCUS || msg == WM_KILLFOCUS || msg == WM_ENABLE || !(LookOf(hwnd) == before))
        InvalidateRect(hwnd, nullptr, TRUE);
    return result;
}

void RegisterControlClasses() {
    struct Class {
        const char16_t* name;
        WNDPROC proc;
    };
    static const Class kClasses[] = {
        {u"BUTTON", ButtonProc}, {u"STATIC", StaticProc}, {u"EDIT", EditProc}};
    for (const Class& c : kClasses) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = c.proc;
        wc.lpszClassName = c.name;
        RegisterClassExW(&wc);
    }
}
const bool g_classes = AddSystemClass(&RegisterControlClasses);

}  // namespace
}  // namespace winsys

namespace winsys::testing {

std::u16string EditShownText(HWND edit) {
    std::u16string shown;
    WithEdit(edit, [&](Edit& e) {
        shown = e.password ? std::u16string(e.text.size(), e.password) : e.text;
    });
    return shown;
}

}  // namespace winsys::testing
