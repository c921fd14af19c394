#include "wizard/widgets/markup_static.h"

#include <vector>

#include "core/messages.h"
#include "winsys/windows.h"
#include "wizard/widgets/images.h"

namespace WTLWidgets {

namespace {

constexpr const char16_t* kClassName = u"CStaticEx";
// The message whose text is the catalogue's locale code ("en_US").
constexpr std::uint32_t kLocaleCodeMessage = 4620;

void RegisterStaticClass(WNDPROC proc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // fails harmlessly when the class exists
}

HFONT SystemFontVariant(LONG weight, bool underline) {
    LOGFONTW lf{};
    GetObjectW(GetStockObject(SYSTEM_FONT), sizeof lf, &lf);
    if (weight) lf.lfWeight = weight;
    lf.lfUnderline = underline ? 1 : 0;
    return CreateFontIndirectW(&lf);
}

}  // namespace

BYTE GetCharsetForLocale(const std::u16string& locale) {
    if (locale == u"cs_CZ" || locale == u"pl_PL") return 238;  // EASTEUROPE_CHARSET
    if (locale == u"ru_RU") return 204;                        // RUSSIAN_CHARSET
    if (locale == u"tr_TR") return 162;                        // TURKISH_CHARSET
    return 1;                                                  // DEFAULT_CHARSET
}

BYTE GetCharsetForLanguage() {
    return GetCharsetForLocale(Common::GetMessageText(kLocaleCodeMessage));
}

// --- The window ------------------------------------------------------------------

CStaticEx::CStaticEx()
    : hand_(LoadCursorW(nullptr, IDC_HAND)), arrow_(LoadCursorW(nullptr, IDC_ARROW)) {
    MakeFonts();
}

CStaticEx::~CStaticEx() {
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
    DeleteFonts();
}

WNDPROC CStaticEx::GetWindowProc() {
    return &CStaticEx::WindowProc;
}

LRESULT CALLBACK CStaticEx::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<CStaticEx*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        if (self) self->window_ = window;
    }
    auto* self = reinterpret_cast<CStaticEx*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        const LRESULT result = self->HandleMessage(window, message, wParam, lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        self->OnFinalMessage(window);
        return result;
    }
    return self->HandleMessage(window, message, wParam, lParam);
}

HWND CStaticEx::Create(HWND parent) {
    RegisterStaticClass(GetWindowProc());
    return CreateWindowExW(0, kClassName, u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                           GetModuleHandleW(nullptr), this);
}

void CStaticEx::DeleteFonts() {
    for (HFONT* font : {&normal_, &bold_, &link_}) {
        if (*font) DeleteObject(*font);
        *font = nullptr;
    }
}

void CStaticEx::MakeFonts() {
    DeleteFonts();
    if (fontFamily_.empty()) {
        normal_ = SystemFontVariant(0, false);
        link_ = SystemFontVariant(0, underlineLinks_);
        bold_ = SystemFontVariant(FW_BOLD, false);
        return;
    }
    const BYTE charset = GetCharsetForLanguage();
    normal_ = CreatePointFont(fontSize_, fontFamily_, charset);
    link_ = CreatePointFont(fontSize_, fontFamily_, charset, 0, underlineLinks_);
    bold_ = CreatePointFont(fontSize_, fontFamily_, charset, FW_BOLD);
}

void CStaticEx::SetFont(float size, const std::u16string& family) {
    fontSize_ = size;
    fontFamily_ = family.empty() ? u"Tahoma" : family;
    MakeFonts();
    if (window_) InvalidateRect(window_, nullptr, FALSE);
}

HFONT CStaticEx::GetFont(Markup::Font font) const {
    switch (font) {
        case Markup::Font::Bold:
            return bold_;
        case Markup::Font::Link:
            return link_;
        default:
            return normal_;
    }
}

void CStaticEx::SetUnderlineLinks(bool underline) {
    if (underline == underlineLinks_) return;
    underlineLinks_ = underline;
    MakeFonts();
    if (window_) InvalidateRect(window_, nullptr, FALSE);
}

void CStaticEx::SetCentered(bool centred) {
    centred_ = centred;
    if (window_) InvalidateRect(window_, nullptr, FALSE);
}

void CStaticEx::SetBackgroundColor(COLORREF color) {
    background_ = color;
    if (window_) InvalidateRect(window_, nullptr, FALSE);
}

void CStaticEx::SetTextColor(COLORREF color) {
    textColor_ = color;
    if (window_) InvalidateRect(window_, nullptr, FALSE);
}

std::u16string CStaticEx::WindowText() const {
    if (!window_) return {};
    const int length = GetWindowTextLengthW(window_);
    if (length <= 0) return {};
    std::vector<char16_t> buffer(static_cast<std::size_t>(length) + 1);
    const int got = GetWindowTextW(window_, buffer.data(), length + 1);
    return std::u16string(buffer.data(), static_cast<std::size_t>(got > 0 ? got : 0));
}

Markup::Layout CStaticEx::LayOutFor(HDC dc, const std::u16string& text, int limit) {
    Markup::LayoutOptions options;
    options.limit = limit;
    options.centred = centred_;
    options.hovered = hovered_;
    HGDIOBJ previous = SelectObject(dc, normal_);
    Markup::Layout layout =
        Markup::LayOut(text, options, [&](Markup::Font font, std::u16string_view run) {
            SelectObject(dc, GetFont(font));
            SIZE size{};
            GetTextExtentPoint32W(dc, run.data(), static_cast<int>(run.size()), &size);
            return Markup::Size{size.cx, size.cy};
        });
    SelectObject(dc, previous);
    return layout;
}

int CStaticEx::GetLayoutHeight(int width) {
    const std::u16string text = WindowText();
    if (text.empty()) {
        plain_.clear();
        return 0;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    Markup::Layout layout = LayOutFor(dc, text, width);
    DeleteDC(dc);
    plain_ = std::move(layout.plain);
    return layout.height;
}

void CStaticEx::Paint() {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window_, &ps);
    const RECT area = ps.rcPaint;
    const int w = area.right - area.left;
    const int h = area.bottom - area.top;
    plain_.clear();
    EnableWindow(window_, TRUE);
    const std::u16string text = WindowText();
    if (!dc || w <= 0 || h <= 0) {
        EndPaint(window_, &ps);
        return;
    }
    HBRUSH brush = CreateSolidBrush(background_);
    if (text.empty()) {
        FillRect(dc, &area, brush);
        DeleteObject(brush);
        runs_.clear();
        EndPaint(window_, &ps);
        return;
    }
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, w, h);
    HGDIOBJ previousBitmap = SelectObject(memory, bitmap);
    HGDIOBJ previousFont = SelectObject(memory, normal_);
    const RECT all{0, 0, w, h};
    FillRect(memory, &all, brush);
    SetBkMode(memory, TRANSPARENT);
    RECT client{};
    GetClientRect(window_, &client);
    Markup::Layout layout = LayOutFor(memory, text, client.right);
    for (const Markup::Run& run : layout.runs) {
        const std::u16string_view shown = Markup::DrawnText(run);
        if (shown.empty()) continue;
        SelectObject(memory, GetFont(run.font));
        ::SetTextColor(memory, run.ink == Markup::Ink::Normal ? textColor_
                               : run.ink == Markup::Ink::Link ? linkColor_
                                                              : hoveredLinkColor_);
        TextOutW(memory, run.x - area.left, run.y - area.top, shown.data(),
                 static_cast<int>(shown.size()));
    }
    SelectObject(memory, previousFont);
    DeleteObject(brush);
    // Only the places and the targets are kept for hit testing.
    for (Markup::Run& run : layout.runs) {
        run.text.clear();
        run.search.clear();
    }
    runs_ = std::move(layout.runs);
    plain_ = std::move(layout.plain);
    BitBlt(dc, area.left, area.top, w, h, memory, 0, 0, SRCCOPY);
    SelectObject(memory, previousBitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    EndPaint(window_, &ps);
}

const Markup::Run* CStaticEx::LinkAt(int x, int y) const {
    return Markup::LinkAt(runs_, x, y);
}

LRESULT CStaticEx::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            Paint();
            return 0;
        case WM_MOUSEMOVE: {
            const Markup::Run* link = LinkAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            const std::u16string now = link ? link->link : std::u16string();
            if (now != hovered_) {
                hovered_ = now;
                InvalidateRect(window, nullptr, FALSE);
            }
            SetCursor(link ? hand_ : arrow_);
            return 0;
        }
        case WM_SETCURSOR:
            if (!hovered_.empty()) return TRUE;
            break;
        case WM_LBUTTONDOWN: {
            const int x = GET_X_LPARAM(lParam);
            const int y = GET_Y_LPARAM(lParam);
            const Markup::Run* link = LinkAt(x, y);
            if (link && handler_) {
                const std::u16string target = link->link;  // the handler may lay out again
                handler_->OnLinkClicked(target);
            } else if (owner_) {
                owner_->OnMouseDown(x, y, 0);
            }
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// --- The widget -------------------------------------------------------------------

ObjectCStaticEx::ObjectCStaticEx(Object* parent, int width, int height)
    : ControlWidget(parent, 0, width, height) {}

ObjectCStaticEx::~ObjectCStaticEx() {
    // The window goes with the CStaticEx member.
    control_ = nullptr;
}

HWND ObjectCStaticEx::CreateControl(HWND parent) {
    static_.SetLinkHandler(this);
    static_.SetOwner(this);
    HWND window = static_.Window();
    if (!window && parent) window = static_.Create(parent);
    if (!window) return nullptr;
    control_ = window;
    created_ = true;
    SetWindowTextW(window, text_.c_str());
    static_.GetLayoutHeight(GetWidth());
    static_.SetFont(GetFontSize(), GetFontFamily());
    if (GetBackgroundColor() >> 24) static_.SetBackgroundColor(ToColorRef(GetBackgroundColor()));
    if (textNormal_ >> 24) static_.SetTextColor(ToColorRef(textNormal_));
    static_.SetUnderlineLinks(underlineLinks_);
    static_.SetCentered(centred_);
    if (handlerOverride_) static_.SetLinkHandler(handlerOverride_);
    return window;
}

bool ObjectCStaticEx::SetText(const std::u16string& text) {
    const bool changed = Object::SetText(text);
    if (HWND window = GetControlWindow()) {
        SetWindowTextW(window, text.c_str());
        static_.GetLayoutHeight(GetWidth());
        InvalidateRect(window, nullptr, FALSE);
    }
    return changed;
}

void ObjectCStaticEx::SetTextColor(std::uint32_t argb) {
    ControlWidget::SetTextColor(argb);
    if (GetControlWindow()) static_.SetTextColor(ToColorRef(argb));
}

void ObjectCStaticEx::SetBackgroundColor(std::uint32_t argb) {
    ControlWidget::SetBackgroundColor(argb);
    if (GetControlWindow()) static_.SetBackgroundColor(ToColorRef(argb));
}

void ObjectCStaticEx::UpdateFont() {
    ControlWidget::UpdateFont();
    if (GetControlWindow()) static_.SetFont(GetFontSize(), GetFontFamily());
}

void ObjectCStaticEx::SetLinkHandler(CStaticEx::LinkHandler* handler) {
    handlerOverride_ = handler;
    if (GetControlWindow()) static_.SetLinkHandler(handler);
}

void ObjectCStaticEx::SetCentered(bool centred) {
    centred_ = centred;
    if (GetControlWindow()) static_.SetCentered(centred);
}

void ObjectCStaticEx::SetUnderlineLinks(bool underline) {
    underlineLinks_ = underline;
    if (GetControlWindow()) static_.SetUnderlineLinks(underline);
}

int ObjectCStaticEx::GetPreferredHeight(int width) {
    if (!created_ || !IsVisibleInTree()) return 0;
    return static_.GetLayoutHeight(width);
}

int ObjectCStaticEx::GetHeight() const {
    if (!created_ || !IsVisibleInTree()) return 0;
    return ControlWidget::GetHeight();
}

void ObjectCStaticEx::OnShown() {
    ControlWidget::OnShown();
    if (!GetControlWindow()) return;
    const int height = MeasureTextHeight(GetFont(), static_.GetPlainText(), GetWidth()) +
                       GetPaddingTop() + GetPaddingBottom();
    SetHeight(height);
    SetPreferredHeight(height);
}

void ObjectCStaticEx::OnLinkClicked(const std::u16string& target) {
    Object::OnLinkClicked(target);
}

}  // namespace WTLWidgets
