#include "wizard/framework/title_area.h"

#include "core/messages.h"
#include "scale.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"
#include "wizard/widgets/label.h"

namespace TolvInstaller {

namespace {

using WTLWidgets::DpiScaler;

constexpr int kColumnWidth = 256;
constexpr int kWindowHeight = 512;
constexpr float kTitleFontSize = 22;

using FrameworkDetail::X;
using FrameworkDetail::Y;

WTLWidgets::Object* MakeWindowButton(WTLWidgets::Object* parent, int normal, int hover, int pressed,
                                     int commandId) {
    WTLWidgets::ImageCache& images = WTLWidgets::ImageCache::Instance();
    auto* button = new WTLWidgets::Object(parent);
    button->SetPreferredWidth(X(32));
    button->SetPreferredHeight(Y(32));
    button->SetImage(WTLWidgets::kImageNormal, images.GetPngImage(normal));
    button->SetImage(WTLWidgets::kImageHover, images.GetPngImage(hover));
    button->SetImage(WTLWidgets::kImagePressed, images.GetPngImage(pressed));
    button->SetButtonStyle(WTLWidgets::kButtonRect);
    button->SetCommandId(commandId);
    return button;
}

LRESULT CALLBACK ShadeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETFOCUS:
            if (wParam) SetFocus(reinterpret_cast<HWND>(wParam));
            return 0;
        case WM_CLOSE:
        case WM_MOUSEWHEEL: {
            HWND owner = reinterpret_cast<HWND>(GetWindowLongPtrW(window, GWLP_USERDATA));
            return owner ? SendMessageW(owner, message, wParam, lParam) : 0;
        }
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

TitleArea::TitleArea(WTLWidgets::Object* parent) : ObjectHorizontalPacker(parent) {
    SetExpand(WTLWidgets::kExpandVertical);
    errorTitle_ =
        CreateFilledBox(this, kColumnWidth, kWindowHeight, GetBrandingColor("MainBrandColor"));
    errorTitle_->SetTextAlignment(Gdiplus::StringAlignmentNear);
    errorTitle_->SetFontFamily(GetFontFamilies().light);
    errorTitle_->SetFontSize(kTitleFontSize);
    errorTitle_->SetTextColor(GetBrandingColor("BrandFontColor"));
    SetErrorText();
    errorTitle_->Show();
    cornerHolder_ = new WTLWidgets::ObjectHorizontalPacker(this);
    cornerHolder_->SetExpand(WTLWidgets::kExpandVertical);
    cornerHolder_->Show();
}

void TitleArea::SetErrorText() {
    const std::u16string text = Common::GetMessageText(kErrorTitleText);
    Gdiplus::Font font(GetFontFamilies().light.c_str(), kTitleFontSize, Gdiplus::FontStyleRegular,
                       Gdiplus::UnitPoint);
    const int height = WTLWidgets::MeasureTextHeight(&font, text, X(kColumnWidth - 64 - 24));
    errorTitle_->SetText(text);
    errorTitle_->SetPadding(X(24), X(64), Y(24), Y(kWindowHeight - 24) - height);
}

void TitleArea::OnLanguageChanged() {
    ObjectHorizontalPacker::OnLanguageChanged();
    SetErrorText();
}

void TitleArea::ShowErrorTitle() {
    cornerHolder_->Hide();
    errorTitle_->Show();
}

void TitleArea::ShowCorner() {
    cornerHolder_->Show();
    errorTitle_->Hide();
}

WindowButtons::WindowButtons(WTLWidgets::Object* parent) : ObjectHorizontalPacker(parent) {
    AddSpacer(0, 0, WTLWidgets::kExpandHorizontal);
    minimizeButton_ = MakeWindowButton(this, 1936, 1937, 1938, kMinimizeCommand);
    minimizeButton_->Show();
    closeButton_ = MakeWindowButton(this, 1940, 1941, 1942, kCloseCommand);
    closeButton_->SetImage(WTLWidgets::kImageDisabled,
                           WTLWidgets::ImageCache::Instance().GetPngImage(1943));
    closeButton_->Show();
    Show();
}

void WindowButtons::SetEnabled(bool enabled) {
    closeButton_->SetEnabled(enabled);
    closeButton_->Invalidate();
}

bool WindowButtons::IsEnabled() const {
    return closeButton_->IsEnabled();
}

int SolidBarScrollArea::GetPreferredWidth() {
    return GetWidth() - X(4) - X(4);
}

void SolidBarScrollArea::OnShown() {
    if (IsScrollable()) {
        const int width = GetPreferredWidth();
        for (WTLWidgets::Object* child : GetChildren()) {
            child->SetWidth(width);
            child->SetPreferredWidth(width);
        }
    }
    ScrollArea::OnShown();
}

void SolidBarScrollArea::PaintScrollBar(Gdiplus::Graphics* graphics) {
    Gdiplus::SolidBrush thumb{Gdiplus::Color(kThumbColor)};
    graphics->FillRectangle(&thumb, GetX() + GetWidth() - X(8), GetY() + GetThumbPosition(), X(4),
                            GetThumbHeight());
}

bool SolidBarScrollArea::IsOnThumb(int x, int y) {
    const int top = GetY() + GetThumbPosition();
    return x > GetX() + GetPreferredWidth() && y > top && y < top + GetThumbHeight() + X(4);
}

ShadeWindow::~ShadeWindow() {
    if (shade_) DestroyWindow(shade_);
}

void ShadeWindow::Update(bool force) {
    if (!owner_) return;
    constexpr int s = kSize;
    if (!shade_) {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_SAVEBITS | CS_OWNDC;
        wc.lpfnWndProc = &ShadeProc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        wc.hIconSm = static_cast<HICON>(
            LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
        wc.lpszClassName = kClassName;
        RegisterClassExW(&wc);  // already registered by an earlier shade: fine
        RECT screen{};
        GetWindowRect(GetDesktopWindow(), &screen);
        shade_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT, kClassName,
                                 u"", WS_POPUP, (screen.left + screen.right) / 2,
                                 (screen.top + screen.bottom) / 2, 1, 1, nullptr, nullptr, instance,
                                 nullptr);
        if (!shade_) return;
        EnableWindow(shade_, FALSE);
        SetWindowLongPtrW(shade_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner_));
    }
    RECT owner{};
    if (!GetWindowRect(owner_, &owner)) return;
    const RECT target{owner.left - s, owner.top - s, owner.right + s, owner.bottom + s};
    RECT current{};
    GetWindowRect(shade_, &current);
    const bool moved = current.left != target.left || current.top != target.top ||
                       current.right != target.right || current.bottom != target.bottom;
    if (moved || force)
        SetWindowPos(shade_, nullptr, target.left, target.top, target.right - target.left,
                     target.bottom - target.top, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER);

    const int w = target.right - target.left;
    const int h = target.bottom - target.top;
    // The pixels depend on the size alone: a layered window keeps them as
    // it moves, so only a new size is painted again.
    if (painted_.cx == w && painted_.cy == h) return;
    painted_ = SIZE{w, h};
    HDC screen = GetDC(nullptr);
    {
        WTLWidgets::LayeredWindowBuffer buffer(screen, target, shade_);
        if (HDC dc = buffer.GetDC()) {
            Gdiplus::Graphics graphics(dc);
            graphics.Clear(Gdiplus::Color(0));
            WTLWidgets::ImageCache& images = WTLWidgets::ImageCache::Instance();
            const struct {
                int id, x, y, width, height;
            } parts[] = {
                {1920, 0, 0, s, s},
                {1927, s, 0, w - 2 * s, s},
                {1922, w - s, 0, s, s},
                {1921, 0, s, s, h - 2 * s},
                {1923, w - s, s, s, h - 2 * s},
                {1924, 0, h - s, s, s},
                {1925, s, h - s, w - 2 * s, s},
                {1926, w - s, h - s, s, s},
            };
            for (const auto& part : parts) {
                Gdiplus::Image* image = images.GetPngImage(part.id);
                if (!image || part.width <= 0 || part.height <= 0) continue;
                graphics.DrawImage(image, Gdiplus::RectF(static_cast<Gdiplus::REAL>(part.x),
                                                         static_cast<Gdiplus::REAL>(part.y),
                                                         static_cast<Gdiplus::REAL>(part.width),
                                                         static_cast<Gdiplus::REAL>(part.height)));
            }
        }
    }
    ReleaseDC(nullptr, screen);
}

}  // namespace TolvInstaller
