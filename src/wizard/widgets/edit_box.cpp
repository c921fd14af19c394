#include "wizard/widgets/edit_box.h"

#include <algorithm>
#include <vector>

#include "winsys/windows.h"
#include "wizard/widgets/images.h"

namespace WTLWidgets {

namespace {

// The frame as a child of `parent` and the field inside it; answers the
// field, which the box itself goes into.
Object* MakeFrameAndField(Object* parent, int width, int height, int framePadding) {
    auto* frame = new EditBoxWidgetFrame(parent);
    frame->Object::SetWidth(width);
    frame->Object::SetPreferredWidth(width);
    frame->Object::SetHeight(height);
    frame->SetPadding(1, 1, framePadding, framePadding);
    auto* field = new EditBoxWidgetField(frame);
    field->Object::SetWidth(width - 2);
    field->Object::SetPreferredWidth(width - 2);
    field->Object::SetHeight(height - 2);
    // One pixel of the field shows around the control.
    field->SetPadding(1, 1, 1, 1);
    return field;
}

}  // namespace

EditBoxWidget::EditBoxWidget(Object* parent, int controlId, int width, int height,
                             const std::u16string& fontFamily, float fontSize, bool password,
                             bool numeric, bool rightAligned, int framePadding)
    : ControlWidget(MakeFrameAndField(parent, width, height, framePadding), controlId, width - 4,
                    height - 4),
      password_(password),
      numeric_(numeric),
      rightAligned_(rightAligned) {
    field_ = static_cast<EditBoxWidgetField*>(GetParent());
    frame_ = static_cast<EditBoxWidgetFrame*>(field_->GetParent());
    font_ = CreatePointFont(fontSize, fontFamily);
    field_->SetBackgroundColor(kEditFieldColor);
    frame_->SetBackgroundColor(kEditFrameColor);
    frame_->Show();
    field_->Show();
}

EditBoxWidget::~EditBoxWidget() {
    if (edit_) ::DestroyWindow(edit_);
    edit_ = nullptr;
    control_ = nullptr;
    if (font_) DeleteObject(font_);
}

HWND EditBoxWidget::CreateControl(HWND parent) {
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
    if (password_) style |= ES_PASSWORD;
    if (numeric_) style |= ES_NUMBER;
    if (rightAligned_) style |= ES_RIGHT;
    edit_ =
        CreateWindowExW(0, u"EDIT", u"", style, GetX(), GetY(), GetPreferredWidth(), GetHeight(),
                        parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId_)),
                        GetModuleHandleW(nullptr), nullptr);
    if (!edit_) return nullptr;
    control_ = edit_;
    HGDIOBJ previous = reinterpret_cast<HGDIOBJ>(SendMessageW(edit_, WM_GETFONT, 0, 0));
    SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    if (previous && previous != font_) DeleteObject(previous);
    return edit_;
}

std::u16string EditBoxWidget::GetText() const {
    HWND edit = Edit();
    if (!edit) return {};
    const int length = GetWindowTextLengthW(edit);
    std::vector<char16_t> buffer(static_cast<std::size_t>(length) + 1);
    const int got = GetWindowTextW(edit, buffer.data(), length + 1);
    return std::u16string(buffer.data(), static_cast<std::size_t>(got > 0 ? got : 0));
}

std::size_t EditBoxWidget::GetTextLength() const {
    HWND edit = Edit();
    return edit ? static_cast<std::size_t>(std::max(GetWindowTextLengthW(edit), 0)) : 0;
}

bool EditBoxWidget::SetText(const std::u16string& text) {
    HWND edit = Edit();
    if (!edit) return false;
    SetWindowTextW(edit, text.c_str());
    return true;
}

void EditBoxWidget::SetEnabled(bool enabled) {
    if (HWND edit = Edit()) EnableWindow(edit, enabled ? TRUE : FALSE);
    field_->SetBackgroundColor(enabled ? kEditFieldColor : kEditFieldDisabledColor);
    ControlWidget::SetEnabled(enabled);
}

void EditBoxWidget::SetFont(HFONT font) {
    HFONT previous = font_;
    font_ = font;
    if (HWND edit = Edit()) SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    if (previous && previous != font_) DeleteObject(previous);
}

void EditBoxWidget::SetErrorState(bool error) {
    frame_->SetBackgroundColor(error ? kEditFrameErrorColor : kEditFrameColor);
}

void EditBoxWidget::SetPasswordChar(char16_t c) {
    HWND edit = Edit();
    if (!edit) return;
    SendMessageW(edit, EM_SETPASSWORDCHAR, c, 0);
    InvalidateRect(edit, nullptr, TRUE);
}

void EditBoxWidget::SetReadOnly() {
    if (HWND edit = Edit()) SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
    field_->SetBackgroundColor(kEditReadOnlyColor);
    frame_->SetBackgroundColor(kEditReadOnlyColor);
    SetBackgroundColor(kEditReadOnlyColor);
}

void EditBoxWidget::Show() {
    frame_->Show();
    field_->Show();
    ControlWidget::Show();
}

void EditBoxWidget::Hide() {
    ControlWidget::Hide();
    field_->Hide();
    frame_->Hide();
}

// --- Hint edit box ----------------------------------------------------------

HintEditBoxWidget::HintEditBoxWidget(const std::u16string& hint, Object* parent, int controlId,
                                     int width, int height, const std::u16string& fontFamily,
                                     float fontSize, bool password, bool numeric, bool rightAligned)
    : EditBoxWidget(parent, controlId, width, height, fontFamily, fontSize, password, numeric,
                    rightAligned, 1),
      hint_(hint) {}

HWND HintEditBoxWidget::CreateControl(HWND parent) {
    HWND edit = EditBoxWidget::CreateControl(parent);
    if (edit) Refresh();
    return edit;
}

void HintEditBoxWidget::ShowValue() {
    EditBoxWidget::SetText(value_);
    if (password_) SetPasswordChar(u'*');
}

void HintEditBoxWidget::ShowHint() {
    EditBoxWidget::SetText(hint_);
    if (password_) SetPasswordChar(0);
}

void HintEditBoxWidget::Refresh() {
    if (!value_.empty() || editing_) {
        ShowValue();
    } else {
        ShowHint();
    }
}

void HintEditBoxWidget::BeginEdit() {
    editing_ = true;
    ShowValue();
}

void HintEditBoxWidget::EndEdit() {
    if (!editing_) return;
    editing_ = false;
    value_ = EditBoxWidget::GetText();
    if (value_.empty()) ShowHint();
}

void HintEditBoxWidget::SetTextColorFor(HDC dc) {
    ::SetTextColor(dc, !value_.empty() || editing_ ? kEditValueTextColor : kEditHintTextColor);
}

std::u16string HintEditBoxWidget::GetText() const {
    return editing_ ? EditBoxWidget::GetText() : value_;
}

std::size_t HintEditBoxWidget::GetTextLength() const {
    return editing_ ? EditBoxWidget::GetTextLength() : value_.size();
}

bool HintEditBoxWidget::SetText(const std::u16string& text) {
    value_ = text;
    Refresh();
    return true;
}

void HintEditBoxWidget::TogglePasswordMask() {
    password_ = !password_;
    SetPasswordChar(password_ && (editing_ || !value_.empty()) ? u'*' : 0);
}

// --- Show-password button ---------------------------------------------------

ButtonWithEye::ButtonWithEye(Object* parent, int size, int revealedImageId, int maskedImageId,
                             int commandId)
    : ObjectHorizontalPacker(parent),
      revealed_(ImageCache::Instance().GetPngImage(revealedImageId)),
      masked_(ImageCache::Instance().GetPngImage(maskedImageId)) {
    SetCommandId(commandId);
    SetButtonMode(kButtonRect);
    SetFocusMode(0);
    SetSize(size, size);
    const DpiScaler& dpi = DpiScaler::Instance();
    const int iconW = revealed_ ? dpi.ScaleX(static_cast<int>(revealed_->GetWidth())) : 0;
    const int iconH = revealed_ ? dpi.ScaleY(static_cast<int>(revealed_->GetHeight())) : 0;
    auto* inner = new ObjectHorizontalPacker(this);
    const int padX = std::max(size - iconW, 0) / 2;
    const int padY = std::max(size - iconH, 0) / 2;
    inner->SetPadding(padX, padX, padY, padY);
    inner->Show();
    icon_ = CreateImageWidget(inner, masked_);
    icon_->SetSize(iconW, iconH);
}

void ButtonWithEye::SetMasked(bool masked) {
    icon_->SetImage(kImageNormal, masked ? masked_ : revealed_);
    Invalidate();
}

void ButtonWithEye::Paint(Gdiplus::Graphics* graphics) {
    if (!IsVisibleInTree()) return;
    const auto x = static_cast<Gdiplus::REAL>(GetX());
    const auto y = static_cast<Gdiplus::REAL>(GetY());
    const auto w = static_cast<Gdiplus::REAL>(GetWidth());
    const auto h = static_cast<Gdiplus::REAL>(GetHeight());
    Gdiplus::SolidBrush fill{Gdiplus::Color(kEditFieldColor)};
    graphics->FillRectangle(&fill, x - 1, y, w, h - 1);
    Gdiplus::Pen pen(Gdiplus::Color(kEditFrameColor), 1.0f);
    graphics->DrawLine(&pen, x - 1, y, x + w, y);
    graphics->DrawLine(&pen, x + w, y, x + w, y + h - 1);
    graphics->DrawLine(&pen, x + w, y + h - 1, x - 1, y + h - 1);
    ObjectHorizontalPacker::Paint(graphics);
}

// --- Password box with the button -------------------------------------------

EyeHintEditBoxWidget::EyeHintEditBoxWidget(Object* parent, const std::u16string& hint,
                                           int controlId, int width, int height,
                                           const std::u16string& fontFamily, float fontSize,
                                           bool password, bool numeric, bool rightAligned,
                                           int revealedImageId, int maskedImageId, int eyeCommandId)
    : ObjectHorizontalPacker(parent), eyeCommandId_(eyeCommandId) {
    edit_ = new HintEditBoxWidget(hint, this, controlId, width - height, height, fontFamily,
                                  fontSize, password, numeric, rightAligned);
    eye_ = new ButtonWithEye(this, height, revealedImageId, maskedImageId, eyeCommandId);
}

bool EyeHintEditBoxWidget::HandleCommand(int id, int) {
    if (id != eyeCommandId_) return false;
    edit_->TogglePasswordMask();
    eye_->SetMasked(edit_->IsPassword());
    return true;
}

void EyeHintEditBoxWidget::Show() {
    ObjectHorizontalPacker::Show();
    edit_->Show();
    eye_->Show();
}

void EyeHintEditBoxWidget::Hide() {
    edit_->Hide();
    eye_->Hide();
    ObjectHorizontalPacker::Hide();
}

void EyeHintEditBoxWidget::SetFocused(bool focused) {
    edit_->SetFocused(focused);
}

void EyeHintEditBoxWidget::Invalidate() {
    ObjectHorizontalPacker::Invalidate();
    if (HWND control = edit_->GetControlWindow()) InvalidateRect(control, nullptr, TRUE);
}

std::u16string EyeHintEditBoxWidget::GetText() const {
    return edit_->GetText();
}

bool EyeHintEditBoxWidget::SetText(const std::u16string& text) {
    return edit_->SetText(text);
}

}  // namespace WTLWidgets
