#include "wizard/widgets/richedit_widget.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "winsys/richedit.h"
#include "winsys/windows.h"

namespace WTLWidgets {

namespace {

// ENM_LINK, ENM_SCROLL, ENM_SCROLLEVENTS and 0x400.
constexpr DWORD kEventMask = 0x0400040C;
constexpr WPARAM kWordWrapMode = WBF_WORDWRAP | WBF_WORDBREAK;

// The subclassed controls and their records; the replacement procedure
// finds its record here, as the control's own window data is its own.
struct Subclassed {
    std::mutex lock;
    std::map<HWND, void*> records;
};
Subclassed& Controls() {
    static Subclassed* controls = new Subclassed;
    return *controls;
}

// The RTF not yet streamed in.
struct Pending {
    const std::u16string* text;
    std::size_t next;
};

DWORD CALLBACK StreamRtf(DWORD_PTR cookie, LPBYTE buffer, LONG count, LONG* written) {
    auto* pending = reinterpret_cast<Pending*>(cookie);
    const std::size_t left = pending->text->size() - pending->next;
    const std::size_t n = std::min(left, static_cast<std::size_t>(std::max<LONG>(count, 0)));
    for (std::size_t i = 0; i < n; ++i)
        buffer[i] = static_cast<BYTE>((*pending->text)[pending->next + i] & 0xFF);
    pending->next += n;
    *written = static_cast<LONG>(n);
    return 0;
}

}  // namespace

// --- The drawn bar -------------------------------------------------------------

RichEditWidgetScroll::RichEditWidgetScroll(Object* parent, int minThumbHeight,
                                           RichEditWidget* served)
    : ScrollArea(parent, minThumbHeight), served_(served) {}

int RichEditWidgetScroll::GetContentHeight() {
    HWND control = served_ ? served_->GetControlWindow() : nullptr;
    if (!control) return 0;
    int low = 0, high = 0;
    GetScrollRange(control, SB_VERT, &low, &high);
    return high;
}

int RichEditWidgetScroll::GetScrollPosition() {
    HWND control = served_ ? served_->GetControlWindow() : nullptr;
    return control ? GetScrollPos(control, SB_VERT) : 0;
}

void RichEditWidgetScroll::ScrollTo(int offset) {
    HWND control = served_ ? served_->GetControlWindow() : nullptr;
    if (!control) return;
    POINT point{0, offset};
    SendMessageW(control, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&point));
}

bool RichEditWidgetScroll::IsOnThumb(int x, int y) {
    const int top = GetY() + GetThumbPosition();
    return x > GetX() && y > top && y < top + GetThumbHeight();
}

void RichEditWidgetScroll::Paint(Gdiplus::Graphics* graphics) {
    if (!IsVisibleInTree()) return;
    Object::Paint(graphics);
    PaintScrollBar(graphics);
}

void RichEditWidgetScroll::PaintScrollBar(Gdiplus::Graphics* graphics) {
    Gdiplus::SolidBrush thumb{Gdiplus::Color(kRichEditThumbColor)};
    graphics->FillRectangle(&thumb, GetX(), GetY() + GetThumbPosition(), GetWidth(),
                            GetThumbHeight());
}

// --- The box --------------------------------------------------------------------

RichEditWidget::RichEditWidget(Object* parent, int controlId, int width, int height)
    : ControlWidget(parent, controlId, width, height) {
    record_.owner = this;
    scroll_ = new RichEditWidgetScroll(this, 20, this);
    scroll_->Show();
    SetBackgroundColor(0xFFFFFFFF);
}

RichEditWidget::~RichEditWidget() {
    if (record_.window) {
        SetWindowLongPtrW(record_.window, GWLP_WNDPROC,
                          reinterpret_cast<LONG_PTR>(record_.previous));
        {
            std::lock_guard<std::mutex> guard(Controls().lock);
            Controls().records.erase(record_.window);
        }
        ::DestroyWindow(record_.window);
    }
    record_.window = nullptr;
    control_ = nullptr;
}

LRESULT CALLBACK RichEditWidget::ControlProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    ControlRecord* record = nullptr;
    {
        std::lock_guard<std::mutex> guard(Controls().lock);
        auto found = Controls().records.find(window);
        if (found != Controls().records.end()) record = static_cast<ControlRecord*>(found->second);
    }
    if (!record) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_GETDLGCODE) {
        // Tabbing into the box does not select all its text.
        return CallWindowProcW(record->previous, window, message, wParam, lParam) &
               ~static_cast<LRESULT>(DLGC_HASSETSEL);
    }
    if (message == WM_TIMER) record->owner->Invalidate();  // the control scrolls by itself
    return CallWindowProcW(record->previous, window, message, wParam, lParam);
}

HWND RichEditWidget::CreateControl(HWND parent) {
    HWND control =
        CreateWindowExW(0, RICHEDIT_CLASSW, u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE,
                        0, 0, 1, 1, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!control) return nullptr;
    record_.window = control;
    {
        std::lock_guard<std::mutex> guard(Controls().lock);
        Controls().records[control] = &record_;
    }
    record_.previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ControlProc)));
    control_ = control;
    SendMessageW(control, EM_SETWORDWRAPMODE, kWordWrapMode, 0);
    SendMessageW(control, EM_SETREADONLY, TRUE, 0);
    SendMessageW(control, EM_AUTOURLDETECT, TRUE, 0);
    const auto mask = static_cast<DWORD>(SendMessageW(control, EM_GETEVENTMASK, 0, 0));
    SendMessageW(control, EM_SETEVENTMASK, 0, mask | kEventMask);
    SendMessageW(control, EM_SETBKGNDCOLOR, 0, ToColorRef(GetBackgroundColor()));
    SetRtfText(text_);
    Show();
    Layout();
    return control;
}

void RichEditWidget::Layout() {
    ControlWidget::Layout();
    HWND control = GetControlWindow();
    if (!control) return;
    const int bar = scroll_ ? GetSystemMetrics(SM_CXVSCROLL) : 0;
    // The region cuts the control's own scroll bar off.
    SetWindowRgn(control, CreateRectRgn(0, 0, GetWidth() - bar, GetHeight()), TRUE);
    if (scroll_) {
        scroll_->SetHeight(GetHeight());
        scroll_->SetWidth(bar);
        scroll_->SetPosition(GetX() + GetWidth() - bar, GetY());
    }
}

void RichEditWidget::SetBackgroundColor(std::uint32_t argb) {
    ControlWidget::SetBackgroundColor(argb);
    if (HWND control = GetControlWindow())
        SendMessageW(control, EM_SETBKGNDCOLOR, 0, ToColorRef(argb));
    if (scroll_) scroll_->SetBackgroundColor(argb);
}

void RichEditWidget::OnMouseWheel(int, int, WPARAM wheelWParam, LPARAM wheelLParam) {
    HWND control = GetControlWindow();
    if (!control) return;
    SendMessageW(control, WM_MOUSEWHEEL, wheelWParam, wheelLParam);
    // The drawn thumb follows the control's new position.
    Invalidate();
}

std::u16string RichEditWidget::GetText() const {
    const_cast<RichEditWidget*>(this)->EnsureControl();
    return {};
}

void RichEditWidget::SetRtfText(const std::u16string& text) {
    HWND control = EnsureControl();
    if (!control) control = record_.window;
    if (!control) {
        Object::SetText(text);
        return;
    }
    SendMessageW(control, EM_EXLIMITTEXT, 0, static_cast<LPARAM>(text.size()));
    Pending pending{&text, 0};
    EDITSTREAM stream{};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&pending);
    stream.pfnCallback = &StreamRtf;
    SendMessageW(control, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
}

void RichEditWidget::RemoveScrollBar() {
    delete scroll_;
    scroll_ = nullptr;
    Layout();
    Show();
}

}  // namespace WTLWidgets
