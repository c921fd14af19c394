#include "wizard/widgets/hosted_control.h"

#include <algorithm>
#include <cmath>

#include "winsys/windows.h"

namespace WTLWidgets {

HFONT CreatePointFont(float size, const std::u16string& family, BYTE charset, LONG weight,
                      bool underline) {
    LOGFONTW lf{};
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    lf.lfHeight = -MulDiv(static_cast<int>(std::lround(size * 10.0f)), dpi, 720);
    lf.lfWeight = weight;
    lf.lfUnderline = underline ? 1 : 0;
    lf.lfCharSet = charset;
    const std::size_t n = std::min<std::size_t>(family.size(), LF_FACESIZE - 1);
    family.copy(lf.lfFaceName, n);
    lf.lfFaceName[n] = 0;
    return CreateFontIndirectW(&lf);
}

ControlWidget::ControlWidget(Object* parent, int controlId, int width, int height)
    : Object(parent), controlId_(controlId) {
    SetFocusMode(1);
    Object::SetWidth(width);
    Object::SetPreferredWidth(width);
    Object::SetHeight(height);
    SetCommandId(controlId);
}

ControlWidget::~ControlWidget() = default;

HWND ControlWidget::EnsureControl() {
    if (control_ || creating_ || !IsVisible()) return control_;
    HWND root = GetRootWindow();
    if (!root) return nullptr;
    creating_ = true;
    HWND made = CreateControl(root);
    creating_ = false;
    if (!control_) control_ = made;
    return control_;
}

void ControlWidget::ShowControlByTree() {
    HWND control = EnsureControl();
    if (!control) return;
    if (IsVisibleInTree()) {
        ShowWindow(control, SW_SHOW);
        UpdateWindowPlacement();
    } else {
        ShowWindow(control, SW_HIDE);
    }
}

void ControlWidget::UpdateWindowPlacement() {
    if (AreUpdatesLocked()) return;
    HWND control = EnsureControl();
    if (!control) return;
    Placement wanted;
    wanted.control = control;
    wanted.box = RECT{GetX() + scrollX_, GetY() + scrollY_, GetX() + scrollX_ + GetWidth(),
                      GetY() + scrollY_ + GetHeight()};
    if (Object* clip = GetClipObject()) {
        const RECT& b = wanted.box;
        const int l = std::max(b.left, static_cast<LONG>(clip->GetX()));
        const int t = std::max(b.top, static_cast<LONG>(clip->GetY()));
        const int r = std::min(b.right, static_cast<LONG>(clip->GetX() + clip->GetWidth()));
        const int bottom = std::min(b.bottom, static_cast<LONG>(clip->GetY() + clip->GetHeight()));
        // An empty intersection is an empty region: nothing of it shows.
        wanted.clipped = true;
        wanted.clip = r > l && bottom > t ? RECT{l - b.left, t - b.top, r - b.left, bottom - b.top}
                                          : RECT{0, 0, 0, 0};
    }
    // A layout that leaves the control where it is costs nothing: the
    // control repaints itself when what it shows changes.
    if (placed_ && wanted == placed_) return;
    if (wanted.clipped)
        SetWindowRgn(
            control,
            CreateRectRgn(wanted.clip.left, wanted.clip.top, wanted.clip.right, wanted.clip.bottom),
            TRUE);
    const RECT& b = wanted.box;
    SetWindowPos(control, HWND_BOTTOM, b.left, b.top, b.right - b.left, b.bottom - b.top,
                 SWP_NOACTIVATE);
    // Painted at once in its new place, before the dialog's own paint: a
    // paint it still owes would otherwise land after the dialog's.
    RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    placed_ = wanted;
}

void ControlWidget::Show() {
    if (!IsOwnerThread()) {
        Object::Show();
        return;
    }
    if (!IsVisible()) {
        Object::Show();  // OnShown shows and places the control
        return;
    }
    ShowControlByTree();
}

void ControlWidget::Hide() {
    if (!IsOwnerThread()) {
        Object::Hide();
        return;
    }
    if (IsVisible()) Object::Hide();
    if (control_) ShowWindow(control_, SW_HIDE);
}

void ControlWidget::OnShown() {
    Object::OnShown();
    ShowControlByTree();
}

void ControlWidget::OnHidden() {
    Object::OnHidden();
    ShowControlByTree();
}

void ControlWidget::SetPosition(int x, int y) {
    if (x == GetX() && y == GetY()) return;
    Object::SetPosition(x, y);
    UpdateWindowPlacement();
}

void ControlWidget::SetWidth(int width) {
    if (width == GetWidth()) return;
    Object::SetWidth(width);
    UpdateWindowPlacement();
}

void ControlWidget::SetHeight(int height) {
    if (height == Object::GetHeight()) return;
    Object::SetHeight(height);
    UpdateWindowPlacement();
}

void ControlWidget::SetPreferredWidth(int width) {
    if (width == GetFixedPreferredWidth()) return;
    Object::SetPreferredWidth(width);
    UpdateWindowPlacement();
}

void ControlWidget::SetPreferredHeight(int height) {
    if (height == GetFixedPreferredHeight()) return;
    Object::SetPreferredHeight(height);
    UpdateWindowPlacement();
}

void ControlWidget::Layout() {
    UpdateWindowPlacement();
}

void ControlWidget::OnUpdatesUnlocked() {
    Object::OnUpdatesUnlocked();
    UpdateWindowPlacement();
}

void ControlWidget::SetScrollOffset(int x, int y) {
    scrollX_ = x;
    scrollY_ = y;
    UpdateWindowPlacement();
}

bool ControlWidget::IsFocused() const {
    return control_ && ::GetFocus() == control_;
}

void ControlWidget::SetFocused(bool focused) {
    if (focused) {
        if (HWND control = EnsureControl()) ::SetFocus(control);
    } else {
        FocusHostWindow();
    }
}

}  // namespace WTLWidgets
