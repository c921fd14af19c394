#include "wizard/widgets/object.h"

#include <algorithm>

#include "widgets/helper_window.h"
#include "winsys/windows.h"
#include "wizard/widgets/images.h"

namespace WTLWidgets {
namespace {

// The GUI thread: the thread of the first widget made without a parent.
std::atomic<DWORD> g_guiThread{0};

constexpr std::uint32_t kDeferredBits = kFlagDeferredShow | kFlagDeferredHide;

int ModeOf(int buttonMode) {
    return buttonMode & ~kButtonDefault;
}

}  // namespace

Object::Object(Object* parent) : parent_(parent) {
    if (!parent) {
        DWORD none = 0;
        g_guiThread.compare_exchange_strong(none, GetCurrentThreadId());
    }
    format_.reset(Gdiplus::StringFormat::GenericTypographic()->Clone());
    format_->SetAlignment(textAlignment_);
    format_->SetLineAlignment(lineAlignment_);
    imageAttributes_ = std::make_unique<Gdiplus::ImageAttributes>();
    if (parent_) parent_->children_.push_back(this);
    UpdateFont();
}

Object::~Object() {
    font_.reset();
    while (!children_.empty()) delete children_.front();
    if (parent_) {
        // A holder of the mouse capture that goes away lets it go, so the
        // root never routes the mouse to a deleted widget.
        if (parent_->GetCapture() == this) parent_->ReleaseCapture(this);
        parent_->InvalidateLayout();
        parent_->DropChild(this);
    }
    Object::DestroyWindow();
    Object::DestroyFocusHelper();
}

void Object::DropChild(Object* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it != children_.end()) children_.erase(it);
}

bool Object::SetFlags(std::uint32_t bits, bool on) {
    const std::uint32_t old = on ? flags_.fetch_or(bits, std::memory_order_acq_rel)
                                 : flags_.fetch_and(~bits, std::memory_order_acq_rel);
    return on ? (old & bits) != bits : (old & bits) != 0;
}

void Object::OnLanguageChanged() {
    for (Object* child : GetChildren()) child->OnLanguageChanged();
}

void Object::SetVisible(bool visible) {
    if (!IsOwnerThread()) {
        RequestVisibility(visible);
        return;
    }
    Realize();
    if (visible == IsVisible()) return;
    InvalidateLayout();
    const bool changed = visible ? SetFlags(kFlagVisible, true)
                                 : SetFlags(kFlagVisible | kFlagHovered | kFlagPressed, false);
    // Nothing under a hidden widget stays hovered or pressed: shown again
    // (a page the user comes back to), it looks as the pointer finds it.
    if (!visible) ForgetPointer(children_);
    OnChildLayoutChanged();
    if (IsVisibleInTree() && changed) InvalidateParent();
    if (visible)
        OnShown();
    else
        OnHidden();
}

void Object::ForgetPointer(const std::vector<Object*>& widgets) {
    for (Object* w : widgets) {
        w->SetFlags(kFlagHovered | kFlagPressed, false);
        ForgetPointer(w->children_);
    }
}

// Records a visibility change asked for on another thread. The later of
// two requests wins: a show followed by a hide before the owner thread
// applies them leaves the widget hidden.
void Object::RequestVisibility(bool visible) {
    std::uint32_t old = flags_.load(std::memory_order_relaxed);
    std::uint32_t wanted;
    do {
        wanted = (old & ~kDeferredBits) | kFlagVisibilityPending |
                 (visible ? kFlagDeferredShow : kFlagDeferredHide);
    } while (!flags_.compare_exchange_weak(old, wanted, std::memory_order_acq_rel,
                                           std::memory_order_relaxed));
    MarkVisibilityPending();
    RequestRepaint();
}

void Object::MarkVisibilityPending() {
    for (Object* w = this; w; w = w->parent_)
        w->flags_.fetch_or(kFlagVisibilityPending, std::memory_order_acq_rel);
}

void Object::ApplyDeferredVisibility() {
    if (!IsOwnerThread()) return;
    // The pending mark is taken before the requests are read: a request
    // made meanwhile marks the widget again and is applied next time.
    const std::uint32_t old = flags_.fetch_and(~static_cast<std::uint32_t>(kFlagVisibilityPending),
                                               std::memory_order_acq_rel);
    if (!(old & kFlagVisibilityPending)) return;
    const std::uint32_t request =
        flags_.fetch_and(~kDeferredBits, std::memory_order_acq_rel) & kDeferredBits;
    if (request) SetVisible((request & kFlagDeferredShow) != 0);
    for (Object* child : GetChildren())
        if (child->Flags() & kFlagVisibilityPending) child->ApplyDeferredVisibility();
}

void Object::SetEnabled(bool enabled) {
    SetFlags(kFlagEnabled, enabled);
    if (enabled)
        OnEnabled();
    else
        OnDisabled();
}

bool Object::IsEnabled() const {
    return (Flags() & kFlagEnabled) != 0;
}

void Object::SetHovered(bool hovered) {
    if (SetFlags(kFlagHovered, hovered) && (highlightSet_ || hoverTextSet_)) Invalidate();
}

bool Object::IsHovered() const {
    return (Flags() & kFlagHovered) != 0;
}

void Object::SetPressed(bool pressed) {
    SetFlags(kFlagPressed, pressed);
}

bool Object::IsPressed() const {
    return (Flags() & kFlagPressed) != 0;
}

void Object::SetFocused(bool focused) {
    if (SetFlags(kFlagFocused, focused)) Invalidate();
    if (focusHelper_ && focusMode_ == 1) {
        if (focused)
            ::SetFocus(focusHelper_);
        else
            FocusHostWindow();
    }
}

bool Object::IsFocused() const {
    return (Flags() & kFlagFocused) != 0;
}

bool Object::CanFocus() const {
    return IsVisibleInTree() && IsEnabledInTree() && focusMode_ == 1;
}

void Object::SetFocusMode(int mode) {
    focusMode_ = mode;
    if (!realized_) return;
    if (mode != 0) {
        CreateFocusHelper();
        return;
    }
    // The helper goes without telling the widget (see DestroyFocusHelper),
    // so a focused widget drops its focus look here.
    const bool focused = IsFocused();
    DestroyFocusHelper();
    if (focused && SetFlags(kFlagFocused, false)) Invalidate();
}

void Object::FocusHostWindow() {
    if (parent_) parent_->FocusHostWindow();
}

void Object::OnChildFocused(Object* child) {
    if (parent_) parent_->OnChildFocused(child);
}

Object* Object::GetCapture() {
    return parent_ ? parent_->GetCapture() : nullptr;
}

HWND Object::GetRootWindow() {
    return parent_ ? parent_->GetRootWindow() : nullptr;
}

HWND Object::GetDialogWindow() {
    return nullptr;
}

HWND Object::GetWindowHandle() {
    if (HWND own = GetHwnd()) return own;
    return parent_ ? parent_->GetWindowHandle() : nullptr;
}

HWND Object::GetHwnd() {
    return nullptr;
}

void Object::Show() {
    SetVisible(true);
}

void Object::Hide() {
    SetVisible(false);
}

void Object::InvalidateParent() {
    if (!updatesLocked_ && parent_) parent_->Invalidate();
}

void Object::Invalidate() {
    if (IsVisibleInTree()) InvalidateParent();
}

void Object::RequestRepaint() {
    if (parent_) parent_->RequestRepaint();
}

void Object::InvalidateArea(int x, int y, int width, int height) {
    if (updatesLocked_ || !IsVisibleInTree() || !parent_) return;
    parent_->InvalidateArea(x, y, width, height);
}

void Object::SetUpdatesLocked(bool locked) {
    if (!locked && updatesLocked_) InvalidateLayout();
    updatesLocked_ = locked;
    if (!locked) OnUpdatesUnlocked();
}

bool Object::AreUpdatesLocked() const {
    return updatesLocked_ || (parent_ && parent_->AreUpdatesLocked());
}

Gdiplus::RectF Object::TextLayoutRect() const {
    return Gdiplus::RectF(static_cast<Gdiplus::REAL>(x_ + paddingLeft_),
                          static_cast<Gdiplus::REAL>(y_ + paddingTop_),
                          static_cast<Gdiplus::REAL>(width_ - paddingLeft_ - paddingRight_),
                          static_cast<Gdiplus::REAL>(GetHeight() - paddingTop_ - paddingBottom_));
}

namespace {

void DrawNatural(Gdiplus::Graphics* graphics, Gdiplus::Image* image, int x, int y) {
    graphics->DrawImage(image,
                        Gdiplus::RectF(static_cast<Gdiplus::REAL>(x), static_cast<Gdiplus::REAL>(y),
                                       static_cast<Gdiplus::REAL>(image->GetWidth()),
                                       static_cast<Gdiplus::REAL>(image->GetHeight())));
}

}  // namespace

void Object::PaintSelf(Gdiplus::Graphics* graphics) {
    const int h = GetHeight();
    const Gdiplus::RectF box(static_cast<Gdiplus::REAL>(x_), static_cast<Gdiplus::REAL>(y_),
                             static_cast<Gdiplus::REAL>(width_), static_cast<Gdiplus::REAL>(h));
    const bool lit = IsHovered() || IsFocused();
    if (backgroundSet_) {
        Gdiplus::SolidBrush brush{Gdiplus::Color(background_)};
        graphics->FillRectangle(&brush, box);
    }
    if (lit && highlightSet_) {
        Gdiplus::SolidBrush brush{Gdiplus::Color(highlight_)};
        graphics->FillRectangle(&brush, box);
    }
    Gdiplus::Image* base = FindImage(kImageBase);
    if (lit) {
        if (Gdiplus::Image* hover = FindImage(kImageBaseHover)) base = hover;
    }
    if (base) DrawNatural(graphics, base, x_, y_);
    if (Gdiplus::Image* state = GetStateImage()) {
        graphics->DrawImage(state, box, 0, 0, static_cast<Gdiplus::REAL>(state->GetWidth()),
                            static_cast<Gdiplus::REAL>(state->GetHeight()), Gdiplus::UnitPixel,
                            imageAttributes_.get());
    }
    if (Gdiplus::Image* overlay = FindImage(kImageOverlay)) DrawNatural(graphics, overlay, x_, y_);
    if (!frames_.empty()) {
        Gdiplus::Image* frame = frames_[std::min(currentFrame_, frames_.size() - 1)];
        if (frame) {
            if (stretchAnimation_)
                graphics->DrawImage(frame, box);
            else
                DrawNatural(graphics, frame, x_, y_);
        }
    }
    if (!text_.empty()) {
        Gdiplus::SolidBrush brush{Gdiplus::Color(GetStateTextColor())};
        graphics->DrawString(text_.c_str(), -1, font_.get(), TextLayoutRect(), format_.get(),
                             &brush);
    }
}

void Object::PaintChildren(Gdiplus::Graphics* graphics) {
    for (Object* child : children_) child->Paint(graphics);
}

void Object::Paint(Gdiplus::Graphics* graphics) {
    if (!IsVisibleInTree()) return;
    PaintSelf(graphics);
    PaintChildren(graphics);
}

void Object::OnAnimationTimer() {
    if (!IsVisibleInTree()) return;
    if (!frames_.empty()) {
        currentFrame_ = (currentFrame_ + 1) % frames_.size();
        // A new frame changes these pixels and no place: the dialog paints
        // them again at its next paint, without a layout.
        InvalidateArea(x_, y_, width_, GetHeight());
    }
    for (Object* child : GetChildren()) child->OnAnimationTimer();
}

void Object::SetCapture(Object* widget) {
    if (parent_) parent_->SetCapture(widget);
}

void Object::ReleaseCapture(Object* widget) {
    if (parent_) parent_->ReleaseCapture(widget);
}

bool Object::SetText(const std::u16string& text) {
    if (text == text_) return false;
    text_ = text;
    InvalidateLayout();
    if (IsVisibleInTree()) Invalidate();
    return true;
}

std::u16string Object::GetText() const {
    return text_;
}

int Object::GetPreferredWidth() {
    return preferredWidth_ != -1 ? preferredWidth_ : width_;
}

int Object::GetPreferredHeight(int) {
    return preferredHeight_ != -1 ? preferredHeight_ : height_;
}

void Object::Layout() {}

void Object::OnChildLayoutChanged() {
    if (parent_) parent_->OnChildLayoutChanged();
}

void Object::SetScrollOffset(int x, int y) {
    for (Object* child : GetChildren()) child->SetScrollOffset(x, y);
}

void Object::SetClipObject(Object* clip) {
    clip_ = clip;
}

void Object::BroadcastCommand(int code, int id) {
    for (Object* child : GetChildren()) child->BroadcastCommand(code, id);
}

void Object::SetPosition(int x, int y) {
    x_ = x;
    y_ = y;
    InvalidateLayout();
}

void Object::SetWidth(int width) {
    if (width == width_) return;
    width_ = width;
    InvalidateLayout();
    Layout();
}

void Object::SetHeight(int height) {
    if (height == height_) return;
    height_ = height;
    InvalidateLayout();
    Layout();
}

int Object::GetHeight() const {
    return height_;
}

void Object::SetPreferredWidth(int width) {
    if (width == preferredWidth_) return;
    preferredWidth_ = width;
    InvalidateLayout();
    Layout();
}

void Object::SetPreferredHeight(int height) {
    if (height == preferredHeight_) return;
    preferredHeight_ = height;
    InvalidateLayout();
    Layout();
}

void Object::SetSize(int width, int height) {
    if (width_ == width && preferredWidth_ == width && height_ == height &&
        preferredHeight_ == height)
        return;
    width_ = preferredWidth_ = width;
    height_ = preferredHeight_ = height;
    InvalidateLayout();
    Layout();
}

void Object::SetTextColor(std::uint32_t argb) {
    textNormal_ = textHover_ = textPressed_ = textDisabled_ = argb;
}

void Object::SetTextColorRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    SetTextColor(0xFF000000u | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b);
}

void Object::SetBackgroundColor(std::uint32_t argb) {
    background_ = argb;
    backgroundSet_ = true;
    Invalidate();
}

std::uint32_t Object::GetBackgroundColor() const {
    return background_;
}

void Object::SetBorderColor(std::uint32_t argb) {
    highlight_ = argb;
    highlightSet_ = true;
    Invalidate();
}

std::uint32_t Object::GetBorderColor() const {
    return highlight_;
}

void Object::OnMouseMove(int x, int y, WPARAM keys) {
    if (!IsVisibleInTree()) return;
    if (!IsHovered()) {
        SetHovered(true);
        if (FindImage(kImageHover) || FindImage(kImageBaseHover) || textHover_ != textNormal_)
            Invalidate();
    }
    for (Object* child : GetChildren()) {
        if (child->HitTest(x, y))
            child->OnMouseMove(x, y, keys);
        else
            child->OnMouseLeave();
    }
}

void Object::OnMouseWheel(int x, int y, WPARAM wheelWParam, LPARAM wheelLParam) {
    if (!IsVisibleInTree()) return;
    for (Object* child : GetChildren())
        if (child->HitTest(x, y)) child->OnMouseWheel(x, y, wheelWParam, wheelLParam);
}

void Object::OnMouseLeave() {
    if (!IsVisibleInTree()) return;
    if (IsHovered()) {
        SetHovered(false);
        if (FindImage(kImageHover) || FindImage(kImageBaseHover) || textHover_ != textNormal_)
            Invalidate();
    }
    for (Object* child : GetChildren()) child->OnMouseLeave();
}

int Object::OnMouseDown(int x, int y, WPARAM keys) {
    if (mouseDelegate_) return mouseDelegate_->OnMouseDown(x, y, keys);
    if (!IsVisibleInTree()) return 0;
    for (Object* child : GetChildren()) {
        if (child->HitTest(x, y)) {
            if (const int answer = child->OnMouseDown(x, y, keys)) return answer;
        }
    }
    if (focusMode_ == 1) SetFocused(true);
    if (ModeOf(buttonMode_) == kButtonOnPress) {
        if (commandId_ != 0) OnCommand(commandId_, static_cast<int>(keys));
    } else if (keys == 0) {
        SetPressed(true);
        if (HasPressedLook()) Invalidate();
        SetCapture(this);
    }
    return HitTest(x, y) ? commandId_ : 0;
}

int Object::OnMouseUp(int x, int y) {
    if (mouseDelegate_) return mouseDelegate_->OnMouseUp(x, y);
    const bool inside = GetCapture() == this || HitTest(x, y);
    ReleaseCapture(this);
    if (!IsVisibleInTree()) return 0;
    if (IsPressed()) {
        SetPressed(false);
        if (HasPressedLook()) Invalidate();
        if (ModeOf(buttonMode_) != kButtonOnPress && inside && commandId_ != 0)
            OnCommand(commandId_, 0);
    }
    for (Object* child : GetChildren())
        if (const int answer = child->OnMouseUp(x, y)) return answer;
    return inside ? commandId_ : 0;
}

void Object::OnCaptureGained() {}

void Object::OnCaptureLost() {}

void Object::OnShown() {
    Realize();
    if (focusHelper_) ::ShowWindow(focusHelper_, IsVisibleInTree() ? SW_SHOW : SW_HIDE);
    for (Object* child : GetChildren()) child->OnShown();
}

void Object::OnHidden() {
    Realize();
    if (focusHelper_) ::ShowWindow(focusHelper_, IsVisibleInTree() ? SW_SHOW : SW_HIDE);
    for (Object* child : GetChildren()) child->OnHidden();
}

void Object::OnEnabled() {
    if (focusHelper_) ::EnableWindow(focusHelper_, IsEnabledInTree());
    for (Object* child : GetChildren()) child->OnEnabled();
}

void Object::OnDisabled() {
    if (focusHelper_) ::EnableWindow(focusHelper_, IsEnabledInTree());
    for (Object* child : GetChildren()) child->OnDisabled();
}

void Object::OnUpdatesUnlocked() {
    for (Object* child : GetChildren()) child->OnUpdatesUnlocked();
}

void Object::InvalidateLayout() {
    if (parent_) parent_->InvalidateLayout();
}

void Object::OnSetFocus() {
    SetFlags(kFlagFocused, true);
    Invalidate();
    OnChildFocused(this);
}

void Object::OnKillFocus() {
    SetFlags(kFlagFocused, false);
    Invalidate();
}

void Object::FireCommand() {
    if (commandId_ != 0) OnCommand(commandId_, 0);
}

bool Object::HandlesReturnKey() const {
    return true;
}

void Object::PerformClick() {
    const int innerWidth = width_ - paddingLeft_ - paddingRight_;
    const int innerHeight = GetHeight() - paddingTop_ - paddingBottom_;
    int ax = x_ + paddingLeft_;
    if (textAlignment_ == Gdiplus::StringAlignmentCenter)
        ax += innerWidth / 2;
    else if (textAlignment_ == Gdiplus::StringAlignmentFar)
        ax += innerWidth - 1;
    int ay = y_ + paddingTop_;
    if (lineAlignment_ == Gdiplus::StringAlignmentCenter)
        ay += innerHeight / 2;
    else if (lineAlignment_ == Gdiplus::StringAlignmentFar)
        ay += innerHeight - 1;
    if (Object* target = FindDialogAncestor()) {
        target->OnMouseDown(ax, ay, 0);
        target->OnMouseUp(ax, ay);
    }
}

void Object::OnEvent(int) {}

Gdiplus::Image* Object::FindImage(std::uint32_t state) const {
    auto it = images_.find(state);
    return it == images_.end() ? nullptr : it->second;
}

void Object::SetCommandId(int id) {
    commandId_ = id;
}

int Object::GetCommandId() const {
    return commandId_;
}

void Object::OnLinkClicked(const std::u16string& url) {
    if (!IsEnabled()) return;
    if (!HandleLinkClicked(url) && parent_) parent_->OnLinkClicked(url);
}

void Object::OnCommand(int id, int code) {
    if (!IsEnabled()) return;
    if (!HandleCommand(id, code) && parent_) parent_->OnCommand(id, code);
}

void Object::OnCustomEvent(int event) {
    if (!HandleCustomEvent(event) && parent_) parent_->OnCustomEvent(event);
}

bool Object::HandleCustomEvent(int) {
    return false;
}

bool Object::HandleLinkClicked(const std::u16string&) {
    return false;
}

bool Object::HandleCommand(int, int) {
    return false;
}

void Object::UpdateFont() {
    font_.reset();
    font_ = std::make_unique<Gdiplus::Font>(fontFamily_.c_str(), fontSize_, fontStyle_, fontUnit_);
    InvalidateLayout();
}

void Object::Create() {}

void Object::DestroyWindow() {}

LRESULT CALLBACK Object::FocusHelperProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* widget = reinterpret_cast<Object*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (widget) {
        switch (message) {
            case WM_SETFOCUS:
                widget->OnSetFocus();
                return 0;
            case WM_KILLFOCUS:
                widget->OnKillFocus();
                return 0;
            case WM_GETDLGCODE:
                return DLGC_WANTCHARS;
            case WM_NCDESTROY:
                // Destroyed with its dialog: the widget forgets the handle,
                // which may name another window later.
                widget->focusHelper_ = nullptr;
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                break;
            case WM_KEYDOWN:
                if (wParam == VK_RETURN || wParam == VK_SPACE) {
                    widget->FireCommand();
                    return 0;
                }
                break;
            default:
                break;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Object::CreateFocusHelper() {
    if (focusMode_ == 0 || focusHelper_) return;
    HWND root = GetRootWindow();
    if (!root) return;
    const DWORD style = WS_CHILD | WS_VISIBLE | (focusMode_ == 1 ? WS_TABSTOP : 0);
    focusHelper_ =
        CreateHelperWindow(u"ObjectFocusHelper", &Object::FocusHelperProc, style, root, 0, this);
    if (!focusHelper_) return;
    ::ShowWindow(focusHelper_, IsVisibleInTree() ? SW_SHOW : SW_HIDE);
    ::EnableWindow(focusHelper_, IsEnabledInTree());
}

void Object::DestroyFocusHelper() {
    if (!focusHelper_) return;
    HWND helper = focusHelper_;
    focusHelper_ = nullptr;
    // The widget is forgotten first: the focus leaving the window during its
    // destruction must not reach a widget that is going away.
    SetWindowLongPtrW(helper, GWLP_USERDATA, 0);
    ::DestroyWindow(helper);
}

bool Object::IsVisibleInTree() const {
    for (const Object* w = this; w; w = w->parent_)
        if (!w->IsVisible()) return false;
    return true;
}

bool Object::IsEnabledInTree() const {
    for (const Object* w = this; w; w = w->parent_)
        if (!w->IsEnabled()) return false;
    return true;
}

bool Object::HitTest(int x, int y) {
    if (!IsVisibleInTree()) return false;
    if (ModeOf(buttonMode_) == kButtonText) {
        HDC dc = CreateCompatibleDC(nullptr);
        Gdiplus::RectF box;
        {
            Gdiplus::Graphics graphics(dc);
            graphics.MeasureString(text_.c_str(), -1, font_.get(), TextLayoutRect(), format_.get(),
                                   &box);
        }
        DeleteDC(dc);
        const auto px = static_cast<Gdiplus::REAL>(x);
        const auto py = static_cast<Gdiplus::REAL>(y);
        return px >= box.X && px < box.X + box.Width && py >= box.Y && py < box.Y + box.Height;
    }
    return x >= x_ && x < x_ + width_ && y >= y_ && y < y_ + GetHeight();
}

void Object::Realize() {
    if ((parent_ && !parent_->realized_) || !IsOwnerThread() || realized_) return;
    if (!GetRootWindow()) return;
    realized_ = true;
    Create();
    CreateFocusHelper();
    for (Object* child : GetChildren()) child->Realize();
}

void Object::SetOwnerThread(DWORD threadId) {
    ownerThread_.store(threadId, std::memory_order_release);
}

bool Object::IsOwnerThread() const {
    const DWORD self = GetCurrentThreadId();
    for (const Object* w = this; w; w = w->parent_) {
        const DWORD owner = w->ownerThread_.load(std::memory_order_acquire);
        if (owner != 0) return owner == self;
    }
    const DWORD gui = g_guiThread.load(std::memory_order_acquire);
    return gui == 0 || gui == self;
}

bool Object::IsGuiThread() {
    return g_guiThread.load(std::memory_order_acquire) == GetCurrentThreadId();
}

Object* Object::FindFirstTabStop() {
    if (!IsVisible() || !IsEnabled()) return nullptr;
    if (buttonMode_ & kButtonDefault) return this;
    for (Object* child : children_)
        if (Object* found = child->FindFirstTabStop()) return found;
    return nullptr;
}

Object* Object::FindDialogAncestor() {
    for (Object* w = this; w; w = w->parent_)
        if (w->GetDialogWindow()) return w;
    return nullptr;
}

void Object::SetExpand(int expand) {
    if (expand == expand_) return;
    InvalidateLayout();
    expand_ = expand;
    OnChildLayoutChanged();
}

void Object::SetPadding(int left, int right, int top, int bottom) {
    if (left == paddingLeft_ && right == paddingRight_ && top == paddingTop_ &&
        bottom == paddingBottom_)
        return;
    paddingLeft_ = left;
    paddingRight_ = right;
    paddingTop_ = top;
    paddingBottom_ = bottom;
    InvalidateLayout();
    Layout();
}

void Object::SetImage(std::uint32_t state, Gdiplus::Image* image) {
    if (state == kImageAnimation || state == kImageAnimationFrame) {
        frames_.push_back(image);
        stretchAnimation_ = true;
        currentFrame_ = 0;
        return;
    }
    images_[state] = image;
    if (state == kImageSizeOnly && image) {
        SetWidth(static_cast<int>(image->GetWidth()));
        SetHeight(static_cast<int>(image->GetHeight()));
    }
}

void Object::RecolorImage(std::uint32_t from, std::uint32_t to) {
    SetImageColorRemap(this, from, to);
}

Gdiplus::Image* Object::GetStateImage() const {
    if (!IsEnabled()) {
        if (Gdiplus::Image* image = FindImage(kImageDisabled)) return image;
    }
    if (IsPressed()) {
        if (Gdiplus::Image* image = FindImage(kImagePressed)) return image;
    }
    if (IsHovered() || IsFocused()) {
        if (Gdiplus::Image* image = FindImage(kImageHover)) return image;
    }
    return FindImage(kImageNormal);
}

void Object::SetTextAlignment(Gdiplus::StringAlignment alignment) {
    textAlignment_ = alignment;
    format_->SetAlignment(alignment);
}

void Object::SetLineAlignment(Gdiplus::StringAlignment alignment) {
    lineAlignment_ = alignment;
    format_->SetLineAlignment(alignment);
}

void Object::SetFontFamily(const std::u16string& family) {
    if (family == fontFamily_) return;
    fontFamily_ = family;
    UpdateFont();
}

void Object::SetFontSize(float size) {
    if (size == fontSize_) return;
    fontSize_ = size;
    UpdateFont();
}

void Object::SetFontStyle(int style) {
    fontStyle_ = style;
    UpdateFont();
}

void Object::SetHoverTextColor(std::uint32_t argb) {
    textHover_ = argb;
    hoverTextSet_ = true;
}

std::uint32_t Object::GetStateTextColor() const {
    if (!IsEnabled()) return textDisabled_;
    if (IsPressed()) return textPressed_;
    if (IsHovered() || IsFocused()) return textHover_;
    return textNormal_;
}

bool Object::HasPressedLook() const {
    return FindImage(kImagePressed) || FindImage(kImagePressedMarker) ||
           textNormal_ != textPressed_;
}

}  // namespace WTLWidgets
