#include "wizard/widgets/label.h"

#include <algorithm>

namespace WTLWidgets {

Label::Label(Object* parent, const std::u16string& text) : Object(parent) {
    SetFontUnit(Gdiplus::UnitPoint);
    SetText(text);
    Show();
}

bool Label::SetText(const std::u16string& text) {
    const bool changed = Object::SetText(text);
    if (changed) measuredWidth_ = measuredHeight_ = -1;
    return changed;
}

int Label::GetPreferredWidth() {
    if (GetFixedPreferredWidth() != -1) return GetFixedPreferredWidth();
    if (measuredWidth_ == -1)
        measuredWidth_ = MeasureTextWidth(GetFont(), text_) + GetHorizontalPadding();
    return measuredWidth_;
}

int Label::GetPreferredHeight(int width) {
    if (GetFixedPreferredHeight() != -1) return GetFixedPreferredHeight();
    if (measuredHeight_ == -1)
        measuredHeight_ = MeasureTextHeight(GetFont(), text_, width - GetHorizontalPadding()) +
                          GetPaddingTop() + GetPaddingBottom();
    return measuredHeight_;
}

void Label::SetWidth(int width) {
    if (width != GetWidth()) measuredHeight_ = -1;
    Object::SetWidth(width);
}

void Label::UpdateFont() {
    measuredWidth_ = measuredHeight_ = -1;
    Object::UpdateFont();
}

Button::Button(Object* parent, const std::u16string& text, int commandId) : Label(parent, text) {
    SetCommandId(commandId);
    SetFocusMode(1);
    SetTextAlignment(Gdiplus::StringAlignmentCenter);
    SetLineAlignment(Gdiplus::StringAlignmentCenter);
    SetButtonMode(kButtonRect);
}

ColorButton::ColorButton(Object* parent, const std::u16string& text, int commandId, int minWidth,
                         int maxWidth, int height, int textPadding, float fontSize,
                         const std::u16string& fontFamily, const StateColors& background,
                         const StateColors& border, const StateColors& textColors, int borderWidth,
                         bool borderless, int cornerRadius)
    : Object(parent),
      minWidth_(minWidth),
      maxWidth_(maxWidth),
      textPadding_(textPadding),
      borderWidth_(DpiScaler::Instance().ScaleY(borderWidth)),
      borderless_(borderless),
      cornerRadius_(DpiScaler::Instance().ScaleY(cornerRadius)),
      background_(background),
      border_(border) {
    SetCommandId(commandId);
    SetButtonMode(kButtonRect);
    SetFocusMode(1);
    SetHeight(height);
    SetPreferredHeight(height);
    SetFontFamily(fontFamily);
    SetFontSize(fontSize);
    SetTextColor(textColors.normal);
    SetHoverTextColor(textColors.hover);
    SetPressedTextColor(textColors.pressed);
    SetDisabledTextColor(textColors.disabled);
    SetTextAlignment(Gdiplus::StringAlignmentCenter);
    SetLineAlignment(Gdiplus::StringAlignmentCenter);
    SetText(text);
    Show();
}

bool ColorButton::SetText(const std::u16string& text) {
    const bool changed = Object::SetText(text);
    int w = MeasureTextWidth(GetFont(), text_) + 2 * (textPadding_ + borderWidth_);
    w = std::min(std::max(w, minWidth_), maxWidth_);
    SetWidth(w);
    SetPreferredWidth(w);
    return changed;
}

void ColorButton::Paint(Gdiplus::Graphics* graphics) {
    if (IsVisible()) {
        const Gdiplus::SmoothingMode saved = graphics->GetSmoothingMode();
        graphics->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        const int bw = borderWidth_;
        const int half = bw / 2;
        const int ox = GetX(), oy = GetY(), ow = GetWidth(), oh = GetHeight();
        const int ix = ox + half, iy = oy + half, iw = ow - bw, ih = oh - bw;
        Gdiplus::SolidBrush fill{Gdiplus::Color(StateColors::Select(*this, background_))};
        const int fx = borderless_ ? ix : ox, fy = borderless_ ? iy : oy;
        const int fw = borderless_ ? iw : ow, fh = borderless_ ? ih : oh;
        if (cornerRadius_ != 0) {
            std::unique_ptr<Gdiplus::GraphicsPath> path(
                CreateRoundedRectPath(fx, fy, fw, fh, cornerRadius_));
            graphics->FillPath(&fill, path.get());
        } else {
            graphics->FillRectangle(&fill, fx, fy, fw, fh);
        }
        if (!borderless_) {
            Gdiplus::Pen pen(Gdiplus::Color(StateColors::Select(*this, border_)),
                             static_cast<Gdiplus::REAL>(bw));
            // The pen is centred on the outline: an outline half the pen's
            // width inside the widget covers whole pixels, a one-pixel pen
            // one row of pixels, not two rows at half strength.
            const Gdiplus::REAL inset = static_cast<Gdiplus::REAL>(bw) / 2;
            const Gdiplus::REAL bx = static_cast<Gdiplus::REAL>(ox) + inset;
            const Gdiplus::REAL by = static_cast<Gdiplus::REAL>(oy) + inset;
            const auto bwide = static_cast<Gdiplus::REAL>(ow - bw);
            const auto bhigh = static_cast<Gdiplus::REAL>(oh - bw);
            if (cornerRadius_ != 0) {
                std::unique_ptr<Gdiplus::GraphicsPath> path(CreateRoundedRectPath(
                    bx, by, bwide, bhigh, static_cast<Gdiplus::REAL>(cornerRadius_)));
                graphics->DrawPath(&pen, path.get());
            } else {
                graphics->DrawRectangle(&pen, bx, by, bwide, bhigh);
            }
        }
        graphics->SetSmoothingMode(saved);
    }
    Object::Paint(graphics);
}

Gdiplus::GraphicsPath* CreateRoundedRectPath(int x, int y, int width, int height, int radius) {
    const auto f = [](int v) { return static_cast<Gdiplus::REAL>(v); };
    return CreateRoundedRectPath(f(x), f(y), f(width), f(height), f(radius));
}

Gdiplus::GraphicsPath* CreateRoundedRectPath(Gdiplus::REAL x, Gdiplus::REAL y, Gdiplus::REAL width,
                                             Gdiplus::REAL height, Gdiplus::REAL radius) {
    auto* path = new Gdiplus::GraphicsPath();
    const Gdiplus::REAL r = radius, d = 2 * radius, w = width, h = height;
    path->AddLine(x + r, y, x + w - d, y);
    path->AddArc(x + w - d, y, d, d, 270, 90);
    path->AddLine(x + w, y + r, x + w, y + h - d);
    path->AddArc(x + w - d, y + h - d, d, d, 0, 90);
    path->AddLine(x + w - d, y + h, x + r, y + h);
    path->AddArc(x, y + h - d, d, d, 90, 90);
    path->AddLine(x, y + h - d, x, y + r);
    path->AddArc(x, y, d, d, 180, 90);
    path->CloseFigure();
    return path;
}

ButtonWithIcon::ButtonWithIcon(Object* parent, int height, const StateColors& background,
                               const StateColors& textColors, int iconId, int disabledIconId,
                               int commandId, const std::u16string& text, float fontSize,
                               const std::u16string& fontFamily, int paddingLeft, int gap,
                               int paddingRight)
    : ObjectHorizontalPacker(parent), background_(background), textColors_(textColors) {
    SetButtonMode(kButtonRect);
    SetFocusMode(1);
    SetFontFamily(fontFamily);
    SetFontSize(fontSize);
    SetPadding(paddingLeft, paddingRight, 0, 0);

    auto* iconPacker = new ObjectHorizontalPacker(this);
    icon_ = CreateImageWidgetById(iconPacker, iconId);
    icon_->SetImage(kImageDisabled, ImageCache::Instance().GetPngImage(disabledIconId));
    const int iconHeight = icon_->GetHeight();
    const int buttonHeight = std::max(height, iconHeight);
    const int centring = std::max(buttonHeight - iconHeight, 0) / 2;
    iconPacker->SetPadding(0, 0, centring, centring);
    icon_->SetButtonMode(kButtonRect);

    const int width =
        paddingLeft + MeasureTextWidth(GetFont(), text) + icon_->GetWidth() + gap + paddingRight;
    SetSize(width, buttonHeight);
    SetCommandId(commandId);
    SetButtonMode(kButtonRect);

    AddSpacer(gap, 0, 0);

    textWidget_ = new Object(this);
    textWidget_->SetExpand(kExpandVertical);
    textWidget_->SetFontFamily(fontFamily);
    textWidget_->SetFontSize(fontSize);
    textWidget_->SetText(text);
    textWidget_->SetTextColor(textColors.normal);
    textWidget_->SetDisabledTextColor(textColors.disabled);
    textWidget_->SetHoverTextColor(textColors.hover);
    textWidget_->SetPressedTextColor(textColors.pressed);

    iconPacker->Show();
    textWidget_->Show();
    Show();
}

void ButtonWithIcon::SetEnabled(bool enabled) {
    icon_->SetEnabled(enabled);
    textWidget_->SetEnabled(enabled);
    ObjectHorizontalPacker::SetEnabled(enabled);
}

void ButtonWithIcon::SetHovered(bool hovered) {
    icon_->SetHovered(hovered);
    textWidget_->SetHovered(hovered);
    ObjectHorizontalPacker::SetHovered(hovered);
}

void ButtonWithIcon::Paint(Gdiplus::Graphics* graphics) {
    if (IsVisibleInTree()) {
        Gdiplus::SolidBrush fill{Gdiplus::Color(StateColors::Select(*this, background_))};
        graphics->FillRectangle(&fill, GetX(), GetY(), GetWidth(), GetHeight());
    }
    ObjectHorizontalPacker::Paint(graphics);
}

void ButtonWithIcon::OnMouseMove(int x, int y, WPARAM keys) {
    Invalidate();
    ObjectHorizontalPacker::OnMouseMove(x, y, keys);
    icon_->SetHovered(IsHovered());
    textWidget_->SetHovered(IsHovered());
}

void ButtonWithIcon::OnMouseLeave() {
    Invalidate();
    ObjectHorizontalPacker::OnMouseLeave();
    icon_->SetHovered(IsHovered());
    textWidget_->SetHovered(IsHovered());
}

void ButtonWithIcon::OnSetFocus() {
    icon_->SetFocused(true);
    textWidget_->SetFocused(true);
    ObjectHorizontalPacker::OnSetFocus();
}

void ButtonWithIcon::OnKillFocus() {
    icon_->SetFocused(false);
    textWidget_->SetFocused(false);
    ObjectHorizontalPacker::OnKillFocus();
}

void ButtonWithIcon::SetButtonText(const std::u16string& text) {
    textWidget_->SetText(text);
}

ValidationLabel::ValidationLabel(Object* parent, const std::u16string& text,
                                 std::uint32_t textColor, const std::u16string& fontFamily,
                                 float fontSize, int gap, int validImageId, int errorImageId)
    : ObjectHorizontalPacker(parent) {
    ImageCache& cache = ImageCache::Instance();
    validImage_ = cache.GetPngImage(validImageId);
    errorImage_ = cache.GetPngImage(errorImageId);
    const DpiScaler& dpi = DpiScaler::Instance();
    const int iconWidth = validImage_ ? dpi.ScaleX(static_cast<int>(validImage_->GetWidth())) : 0;
    const int iconHeight = validImage_ ? dpi.ScaleY(static_cast<int>(validImage_->GetHeight())) : 0;

    Gdiplus::Font font(fontFamily.c_str(), fontSize, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    const int textWidth = (parent ? parent->GetWidth() : 0) - (iconWidth + gap);
    const int textHeight = MeasureTextHeight(&font, text, textWidth);

    auto* iconPacker = new ObjectHorizontalPacker(this);
    const int centring = iconHeight < textHeight ? (textHeight - iconHeight) / 2 : 0;
    iconPacker->SetPadding(0, 0, centring, centring);
    icon_ = new Object(iconPacker);
    icon_->SetImage(kImageNormal, errorImage_);
    icon_->SetSize(iconWidth, iconHeight);
    icon_->Show();
    iconPacker->Show();

    AddSpacer(gap, 0, 0);
    label_ = new Label(this, text);
    label_->SetTextAlignment(Gdiplus::StringAlignmentNear);
    label_->SetTextColor(textColor);
    label_->SetFontSize(fontSize);
    label_->SetWidth(textWidth);
    label_->SetPreferredWidth(textWidth);
    Show();
}

void ValidationLabel::SetValid(bool valid) {
    icon_->SetImage(kImageNormal, valid ? validImage_ : errorImage_);
    Invalidate();
}

}  // namespace WTLWidgets
