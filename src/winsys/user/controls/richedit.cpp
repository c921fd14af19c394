// The "RichEdit20W" control: its document, selection, links and vertical
// scrolling, kept in a table under a lock (test hooks and painting read it
// from other threads). The EDITSTREAM callback and every message to the
// parent run without the lock held.
#include "controls/richedit.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "controls/notify.h"
#include "controls/richedit_layout.h"
#include "controls/scrollbar.h"
#include "gdi/surface.h"
#include "internal/system_classes.h"
#include "rtf/rtf_reader.h"
#include "text/text_internal.h"
#include "winsys/controls.h"

namespace winsys {
namespace {

constexpr std::size_t kDefaultLimit = 32767;
constexpr std::size_t kLimitForZero = 65536;
constexpr LONG kStreamChunk = 4096;
// A stream that never ends is read this far (RTF holds many bytes per
// character, so well past any text limit).
constexpr std::size_t kMaxStreamBytes = 64u << 20;
constexpr int kWheelLines = 3;
#define EN_VSCROLL 0x0602

struct RichEdit {
    rtf::Document doc;
    std::vector<richedit::TextRange> urls;  // found whether or not detection is on
    bool autoUrl = false;
    bool readOnly = false;
    DWORD eventMask = 0;
    COLORREF background = RGB(255, 255, 255);
    WPARAM wordWrap = 0;
    std::size_t limit = kDefaultLimit;
    std::size_t anchor = 0;
    std::size_t caret = 0;
    int scrollY = 0;
    // The scroll bar waits for the new text's height until it is read or
    // the position moves: setting a long text measures none of it.
    bool scrollStale = false;
    std::unique_ptr<richedit::Layout> layout;
    int layoutWidth = -1;
    unsigned layoutDpi = 0;
    int layoutBar = -1;
};

struct RichEdits {
    std::mutex lock;
    std::map<HWND, RichEdit> boxes;
};
RichEdits& R() {
    static auto* r = new RichEdits;
    return *r;
}

// The client size and the resolution, read before the table's lock is
// taken (the window system has locks of its own).
struct Client {
    int width = 0;
    int height = 0;
    unsigned dpi = 96;
    int barWidth = 0;  // of the vertical bar the text gives way to when it scrolls
};
Client ClientOf(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    const bool bar = (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VSCROLL) != 0;
    return Client{static_cast<int>(r.right), static_cast<int>(r.bottom), GetDpiForSystem(),
                  bar ? GetSystemMetrics(SM_CXVSCROLL) : 0};
}

template <typename F>
bool WithBox(HWND hwnd, F&& f) {
    std::lock_guard<std::mutex> guard(R().lock);
    auto it = R().boxes.find(hwnd);
    if (it == R().boxes.end()) return false;
    f(it->second);
    return true;
}

// The layout at the client width; a text taller than the client area
// gives way to the vertical scroll bar (WS_VSCROLL), which stands at the
// client area's right as on Windows (the stand-in's client rectangle
// keeps the bar's strip).
const richedit::Layout& EnsureLayout(RichEdit& e, const Client& c) {
    if (!e.layout || e.layoutWidth != c.width || e.layoutDpi != c.dpi ||
        e.layoutBar != c.barWidth) {
        PangoContext* context = richedit::CreateRichEditPangoContext(c.dpi);
        static const std::vector<richedit::TextRange> kNone;
        const std::vector<richedit::TextRange>& links = e.autoUrl ? e.urls : kNone;
        e.layout = std::make_unique<richedit::Layout>(context, e.doc, links, c.width);
        if (c.barWidth > 0 && e.layout->TallerThan(c.height)) {
            e.layout = std::make_unique<richedit::Layout>(context, e.doc, links,
                                                          std::max(c.width - c.barWidth, 1));
        }
        g_object_unref(context);
        e.layoutWidth = c.width;
        e.layoutDpi = c.dpi;
        e.layoutBar = c.barWidth;
    }
    return *e.layout;
}

int MaxScroll(RichEdit& e, const Client& c) {
    return std::max(0, EnsureLayout(e, c).Height() - c.height);
}

// Brings the scroll bar up to date after the text, the size or the
// position changed; `target` (when not null) is a new position, limited to
// the text. Sends EN_VSCROLL when ENM_SCROLL asks for it and the position
// moved.
void Rescroll(HWND hwnd, const int* target) {
    const Client c = ClientOf(hwnd);
    int height = 0, pos = 0;
    bool moved = false, notify = false;
    if (!WithBox(hwnd, [&](RichEdit& e) {
            e.scrollStale = false;
            const int max = MaxScroll(e, c);
            const int wanted = std::clamp(target ? *target : e.scrollY, 0, max);
            moved = wanted != e.scrollY;
            e.scrollY = wanted;
            pos = wanted;
            height = e.layout->Height();
            notify = (e.eventMask & ENM_SCROLL) != 0;
        }))
        return;
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMax = height;
    si.nPage = static_cast<UINT>(std::max(c.height, 0));
    si.nPos = pos;
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
    if (moved && notify) NotifyParent(hwnd, EN_VSCROLL);
}

void RefreshScrollBar(HWND hwnd) {
    bool stale = false;
    WithBox(hwnd, [&](RichEdit& e) { stale = e.scrollStale; });
    if (stale) Rescroll(hwnd, nullptr);
}

// Moves the first visible line by `lines`.
void ScrollLines(HWND hwnd, int lines) {
    const Client c = ClientOf(hwnd);
    int target = 0;
    if (!WithBox(hwnd, [&](RichEdit& e) {
            const richedit::Layout& l = EnsureLayout(e, c);
            const int first = l.LineAt(e.scrollY);
            // A partly scrolled first line counts as the line itself.
            const int base = l.LineTop(first) < e.scrollY && lines < 0 ? first + 1 : first;
            target = lines + base >= l.LineCount() ? l.Height() : l.LineTop(base + lines);
        }))
        return;
    Rescroll(hwnd, &target);
}

void ScrollBy(HWND hwnd, int pixels, bool toEnd = false) {
    int target = 0;
    if (!WithBox(hwnd, [&](RichEdit& e) { target = toEnd ? 0x3FFFFFFF : e.scrollY + pixels; }))
        return;
    Rescroll(hwnd, &target);
}

void SetDocument(HWND hwnd, rtf::Document doc) {
    WithBox(hwnd, [&](RichEdit& e) {
        if (doc.text.size() > e.limit) {
            doc.text.resize(e.limit);
            while (!doc.runs.empty() && doc.runs.back().start >= e.limit) doc.runs.pop_back();
            if (!doc.runs.empty()) doc.runs.back().length = e.limit - doc.runs.back().start;
        }
        e.doc = std::move(doc);
        e.urls = richedit::FindUrls(e.doc.text);
        e.layout.reset();
        e.anchor = e.caret = 0;
        e.scrollY = 0;
        e.scrollStale = true;
    });
}

std::u16string DecodeCp1252(std::string_view bytes) {
    const char16_t* table = SingleByteTable(1252);
    std::u16string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        out.push_back(b < 0x80 ? b : table[b - 0x80]);
    }
    return out;
}

LRESULT StreamIn(HWND hwnd, WPARAM format, EDITSTREAM* es) {
    if (!es || !es->pfnCallback) return 0;
    es->dwError = 0;
    std::string bytes;
    std::vector<BYTE> chunk(kStreamChunk);
    while (bytes.size() < kMaxStreamBytes) {
        LONG got = 0;
        const DWORD answer = es->pfnCallback(es->dwCookie, chunk.data(), kStreamChunk, &got);
        if (answer != 0) {
            es->dwError = answer;
            break;
        }
        if (got <= 0) break;
        bytes.append(reinterpret_cast<const char*>(chunk.data()),
                     static_cast<std::size_t>(std::min(got, kStreamChunk)));
    }
    rtf::Document doc;
    if (format & SF_RTF) {
        doc = rtf::ReadRtf(bytes);
    } else if (format & SF_UNICODE) {
        std::u16string text;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8));
        doc = rtf::PlainDocument(text);
    } else {
        doc = rtf::PlainDocument(DecodeCp1252(bytes));
    }
    SetDocument(hwnd, std::move(doc));
    LRESULT count = 0;
    WithBox(hwnd, [&](RichEdit& e) { count = static_cast<LRESULT>(e.doc.text.size()); });
    return count;
}

// EN_LINK for a mouse message over a link; true when the parent took it.
bool SendLink(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const Client c = ClientOf(hwnd);
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    richedit::TextRange link;
    bool found = false;
    WithBox(hwnd, [&](RichEdit& e) {
        if (!e.autoUrl || !(e.eventMask & ENM_LINK)) return;
        const long at = EnsureLayout(e, c).CharAt(x, y + e.scrollY);
        if (at < 0) return;
        for (const richedit::TextRange& r : e.urls) {
            if (static_cast<std::size_t>(at) >= r.start && static_cast<std::size_t>(at) < r.end) {
                link = r;
                found = true;
            }
        }
    });
    HWND parent = GetParent(hwnd);
    if (!found || !parent) return false;
    ENLINK el{};
    el.nmhdr.hwndFrom = hwnd;
    el.nmhdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
    el.nmhdr.code = EN_LINK;
    el.msg = msg;
    el.wParam = wParam;
    el.lParam = lParam;
    el.chrg.cpMin = static_cast<LONG>(link.start);
    el.chrg.cpMax = static_cast<LONG>(link.end);
    return SendMessageW(parent, WM_NOTIFY, el.nmhdr.idFrom, reinterpret_cast<LPARAM>(&el)) != 0;
}

// A character range of the text: -1 as the end means the end of the text;
// a negative start, a start past the end or after the end gives an empty
// range.
void Range(const RichEdit& e, LONG cpMin, LONG cpMax, std::size_t* start, std::size_t* end) {
    const std::size_t size = e.doc.text.size();
    *end = cpMax < 0 ? size : std::min<std::size_t>(static_cast<std::size_t>(cpMax), size);
    *start = cpMin < 0 ? *end : std::min<std::size_t>(static_cast<std::size_t>(cpMin), *end);
}

void Select(RichEdit& e, LONG cpMin, LONG cpMax) {
    std::size_t start = 0, end = 0;
    if (cpMin == 0 && cpMax == -1) {
        end = e.doc.text.size();
    } else if (cpMin < 0) {
        start = end = e.caret;  // takes the selection away
    } else {
        Range(e, cpMin, cpMax, &start, &end);
    }
    e.anchor = start;
    e.caret = end;
}

std::u16string WithCrLf(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        out.push_back(c);
        if (c == u'\r') out.push_back(u'\n');
    }
    return out;
}

bool IsMouseMessage(UINT msg) {
    // WM_MOUSEMOVE to WM_MBUTTONDBLCLK (0x0209): the moves, presses and releases.
    return msg >= WM_MOUSEMOVE && msg <= 0x0209u;
}

// Draws the box's runs on its background at its scroll position; with a
// drawing, the texts of the paragraphs it shows are noted there as runs, as
// painted text is (the driver and the tests read them).
bool PaintBox(HWND hwnd, cairo_t* cr, const Client& c, gdi::Drawing* drawing = nullptr) {
    return WithBox(hwnd, [&](RichEdit& e) {
        const COLORREF b = e.background;
        const std::uint32_t rgb = (b & 0xFF) << 16 | (b & 0xFF00) | (b >> 16 & 0xFF);
        const richedit::Layout& layout = EnsureLayout(e, c);
        layout.Paint(cr, c.width, c.height, e.scrollY, rgb);
        if (!drawing) return;
        drawing->Covered(0, 0, c.width, c.height);
        for (const richedit::ShownParagraph& p : layout.Shown(c.height, e.scrollY))
            drawing->Text(p.text, p.box.left, p.box.top, p.box.right - p.box.left,
                          p.box.bottom - p.box.top);
    });
}

// WM_PAINT: the client size is read before the DC's bitmap is held, as
// every lock of the window system comes before a bitmap's.
void PaintFromMessage(HWND hwnd) {
    const Client c = ClientOf(hwnd);
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    {
        gdi::Drawing drawing(dc);
        if (drawing.Ok()) PaintBox(hwnd, drawing.Cairo(), c, &drawing);
    }
    EndPaint(hwnd, &ps);
}

// The messages after which the box shows something else.
bool ChangesLook(UINT msg) {
    switch (msg) {
        case WM_SIZE:
        case WM_SETTEXT:
        case EM_STREAMIN:
        case EM_EXLIMITTEXT:
        case EM_SETBKGNDCOLOR:
        case EM_AUTOURLDETECT:
        case EM_SETWORDWRAPMODE:
        case EM_SETSCROLLPOS:
        case EM_LINESCROLL:
        case WM_VSCROLL:
        case WM_MOUSEWHEEL:
        case WM_KEYDOWN:
            return true;
        default:
            return false;
    }
}

LRESULT RichEditMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

LRESULT CALLBACK RichEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PaintFromMessage(hwnd);
        return 0;
    }
    const LRESULT result = RichEditMessage(hwnd, msg, wParam, lParam);
    if (ChangesLook(msg)) InvalidateRect(hwnd, nullptr, FALSE);
    return result;
}

LRESULT RichEditMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (IsMouseMessage(msg) && SendLink(hwnd, msg, wParam, lParam)) return 0;
    switch (msg) {
        case WM_NCCREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            {
                std::lock_guard<std::mutex> guard(R().lock);
                RichEdit& e = R().boxes[hwnd];
                e.readOnly = cs && (cs->style & ES_READONLY) != 0;
            }
            SetScrollBarRefresh(hwnd, &RefreshScrollBar);
            break;
        }
        case WM_NCDESTROY: {
            {
                std::lock_guard<std::mutex> guard(R().lock);
                R().boxes.erase(hwnd);
            }
            ForgetScrollBars(hwnd);
            break;
        }
        case WM_GETDLGCODE:
            return DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_HASSETSEL;
        case WM_SIZE:
            Rescroll(hwnd, nullptr);
            return 0;
        case WM_SETTEXT: {
            const auto* text = reinterpret_cast<const char16_t*>(lParam);
            std::u16string s = text ? std::u16string(text) : std::u16string();
            if (s.rfind(u"{\\rtf", 0) == 0) {
                std::string bytes(s.begin(), s.end());  // each unit's low byte
                SetDocument(hwnd, rtf::ReadRtf(bytes));
            } else {
                SetDocument(hwnd, rtf::PlainDocument(s));
            }
            return TRUE;
        }
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH: {
            std::u16string text;
            WithBox(hwnd, [&](RichEdit& e) { text = WithCrLf(e.doc.text); });
            return AnswerTextMessage(text, msg, wParam, lParam);
        }
        case EM_STREAMIN:
            return StreamIn(hwnd, wParam, reinterpret_cast<EDITSTREAM*>(lParam));
        case EM_EXLIMITTEXT:
            WithBox(hwnd, [&](RichEdit& e) {
                e.limit = lParam <= 0 ? kLimitForZero : static_cast<std::size_t>(lParam);
            });
            return 0;
        case EM_GETLIMITTEXT: {
            LRESULT limit = 0;
            WithBox(hwnd, [&](RichEdit& e) { limit = static_cast<LRESULT>(e.limit); });
            return limit;
        }
        case EM_SETREADONLY:
            WithBox(hwnd, [&](RichEdit& e) { e.readOnly = wParam != 0; });
            return TRUE;
        case EM_GETEVENTMASK:
        case EM_SETEVENTMASK: {
            LRESULT previous = 0;
            WithBox(hwnd, [&](RichEdit& e) {
                previous = static_cast<LRESULT>(e.eventMask);
                if (msg == EM_SETEVENTMASK) e.eventMask = static_cast<DWORD>(lParam);
            });
            return previous;
        }
        case EM_SETBKGNDCOLOR: {
            LRESULT previous = 0;
            WithBox(hwnd, [&](RichEdit& e) {
                previous = static_cast<LRESULT>(e.background);
                e.background = wParam ? RGB(255, 255, 255) : static_cast<COLORREF>(lParam);
            });
            return previous;
        }
        case EM_AUTOURLDETECT:
            WithBox(hwnd, [&](RichEdit& e) {
                e.autoUrl = (wParam & 1) != 0;
                e.layout.reset();
            });
            return 0;
        case EM_SETWORDWRAPMODE:
        case EM_GETWORDWRAPMODE: {
            LRESULT previous = 0;
            WithBox(hwnd, [&](RichEdit& e) {
                previous = static_cast<LRESULT>(e.wordWrap);
                if (msg == EM_SETWORDWRAPMODE) e.wordWrap = wParam;
            });
            return previous;
        }
        case EM_GETTEXTRANGE: {
            auto* tr = reinterpret_cast<TEXTRANGEW*>(lParam);
            if (!tr || !tr->lpstrText) return 0;
            LRESULT copied = 0;
            WithBox(hwnd, [&](RichEdit& e) {
                std::size_t start = 0, end = 0;
                Range(e, tr->chrg.cpMin, tr->chrg.cpMax, &start, &end);
                e.doc.text.copy(tr->lpstrText, end - start, start);
                tr->lpstrText[end - start] = 0;
                copied = static_cast<LRESULT>(end - start);
            });
            return copied;
        }
        case EM_EXGETSEL:
        case EM_GETSEL: {
            std::size_t start = 0, end = 0;
            WithBox(hwnd, [&](RichEdit& e) {
                start = std::min(e.anchor, e.caret);
                end = std::max(e.anchor, e.caret);
            });
            if (msg == EM_EXGETSEL) {
                if (auto* cr = reinterpret_cast<CHARRANGE*>(lParam)) {
                    cr->cpMin = static_cast<LONG>(start);
                    cr->cpMax = static_cast<LONG>(end);
                }
                return 0;
            }
            if (auto* p = reinterpret_cast<DWORD*>(wParam)) *p = static_cast<DWORD>(start);
            if (auto* p = reinterpret_cast<DWORD*>(lParam)) *p = static_cast<DWORD>(end);
            return start > 0xFFFF || end > 0xFFFF ? -1 : static_cast<LRESULT>(start | end << 16);
        }
        case EM_EXSETSEL:
        case EM_SETSEL: {
            LONG cpMin = static_cast<LONG>(wParam), cpMax = static_cast<LONG>(lParam);
            if (msg == EM_EXSETSEL) {
                const auto* cr = reinterpret_cast<const CHARRANGE*>(lParam);
                if (!cr) return 0;
                cpMin = cr->cpMin;
                cpMax = cr->cpMax;
            }
            LRESULT end = 0;
            WithBox(hwnd, [&](RichEdit& e) {
                Select(e, cpMin, cpMax);
                end = static_cast<LRESULT>(std::max(e.anchor, e.caret));
            });
            return msg == EM_EXSETSEL ? end : 0;
        }
        case EM_GETSCROLLPOS: {
            auto* pt = reinterpret_cast<POINT*>(lParam);
            if (!pt) return 0;
            pt->x = 0;
            WithBox(hwnd, [&](RichEdit& e) { pt->y = e.scrollY; });
            return 1;
        }
        case EM_SETSCROLLPOS: {
            const auto* pt = reinterpret_cast<const POINT*>(lParam);
            if (!pt) return 0;
            const int y = static_cast<int>(pt->y);
            Rescroll(hwnd, &y);
            return 1;
        }
        case EM_GETFIRSTVISIBLELINE:
        case EM_GETLINECOUNT: {
            const Client c = ClientOf(hwnd);
            LRESULT answer = 0;
            WithBox(hwnd, [&](RichEdit& e) {
                const richedit::Layout& l = EnsureLayout(e, c);
                answer = msg == EM_GETLINECOUNT ? std::max(1, l.LineCount()) : l.LineAt(e.scrollY);
            });
            return answer;
        }
        case EM_LINESCROLL:
            ScrollLines(hwnd, static_cast<int>(lParam));
            return TRUE;
        case WM_VSCROLL: {
            const Client c = ClientOf(hwnd);
            switch (LOWORD(wParam)) {
                case SB_LINEUP:
                    ScrollLines(hwnd, -1);
                    break;
                case SB_LINEDOWN:
                    ScrollLines(hwnd, 1);
                    break;
                case SB_PAGEUP:
                    ScrollBy(hwnd, -c.height);
                    break;
                case SB_PAGEDOWN:
                    ScrollBy(hwnd, c.height);
                    break;
                case SB_THUMBPOSITION:
                case SB_THUMBTRACK: {
                    const int y = HIWORD(wParam);
                    Rescroll(hwnd, &y);
                    break;
                }
                case SB_TOP: {
                    const int y = 0;
                    Rescroll(hwnd, &y);
                    break;
                }
                case SB_BOTTOM:
                    ScrollBy(hwnd, 0, true);
                    break;
                default:
                    break;
            }
            return 0;
        }
        case WM_MOUSEWHEEL: {
            const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
            const int lines = -delta * kWheelLines / 120;
            if (lines != 0) ScrollLines(hwnd, lines);
            return 0;
        }
        case WM_KEYDOWN: {
            bool readOnly = false;
            WithBox(hwnd, [&](RichEdit& e) { readOnly = e.readOnly; });
            const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
            const Client c = ClientOf(hwnd);
            if (ctrl && wParam == 'A') {
                WithBox(hwnd, [&](RichEdit& e) { Select(e, 0, -1); });
                return 0;
            }
            if (!readOnly) return 0;
            if (wParam == VK_UP) ScrollLines(hwnd, -1);
            if (wParam == VK_DOWN) ScrollLines(hwnd, 1);
            if (wParam == VK_PRIOR) ScrollBy(hwnd, -c.height);
            if (wParam == VK_NEXT) ScrollBy(hwnd, c.height);
            if (ctrl && wParam == VK_HOME) ScrollBy(hwnd, -0x3FFFFFFF);
            if (ctrl && wParam == VK_END) ScrollBy(hwnd, 0, true);
            return 0;
        }
        case WM_CHAR:
            return 0;
        case WM_LBUTTONDOWN: {
            SetFocus(hwnd);
            const Client c = ClientOf(hwnd);
            WithBox(hwnd, [&](RichEdit& e) {
                const long at = EnsureLayout(e, c).CharAt(GET_X_LPARAM(lParam),
                                                          GET_Y_LPARAM(lParam) + e.scrollY);
                e.anchor = e.caret = at < 0 ? e.doc.text.size() : static_cast<std::size_t>(at);
            });
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void RegisterRichEditClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RichEditProc;
    wc.lpszClassName = RICHEDIT_CLASSW;
    RegisterClassExW(&wc);
}
const bool g_class = AddSystemClass(&RegisterRichEditClass);

}  // namespace

namespace richedit {

bool PaintRichEdit(HWND hwnd, cairo_t* cr) {
    const Client c = ClientOf(hwnd);
    return PaintBox(hwnd, cr, c);
}

bool RichEditCharRect(HWND hwnd, std::size_t index, RECT* rect) {
    const Client c = ClientOf(hwnd);
    bool ok = false;
    WithBox(hwnd, [&](RichEdit& e) {
        ok = EnsureLayout(e, c).CharRect(index, rect);
        if (!ok) return;
        rect->top -= e.scrollY;
        rect->bottom -= e.scrollY;
    });
    return ok;
}

bool RichEditDocument(HWND hwnd, rtf::Document* doc) {
    return WithBox(hwnd, [&](RichEdit& e) { *doc = e.doc; });
}

}  // namespace richedit
}  // namespace winsys
