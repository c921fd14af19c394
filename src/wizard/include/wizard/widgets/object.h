// The base of every widget of the wizard: a windowless object with a
// rectangle in its dialog's client area, a state, a text, images and colours,
// that paints itself with GDI+ into the dialog's back buffer. Widgets form a
// tree; the root is the widget part of a dialog, which owns the window.
//
// All widgets live on the thread of their dialog. The one exception is
// SetVisible, which another thread may call: it then only records the
// request in the flags word (bits 32, 64, 128) and asks the root for a
// repaint; the dialog's thread applies it in ApplyDeferredVisibility. The
// flags word is atomic for that reason.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "winsys/gdiplus_classes.h"
#include "winsys/window.h"

namespace WTLWidgets {

// Bits of the flags word.
enum ObjectFlags : std::uint32_t {
    kFlagVisible = 1,
    kFlagEnabled = 2,
    kFlagHovered = 4,
    kFlagPressed = 8,
    kFlagFocused = 16,
    kFlagVisibilityPending = 32,
    kFlagDeferredShow = 64,
    kFlagDeferredHide = 128,
};

// Image state codes of the state-to-image map.
enum ImageState : std::uint32_t {
    kImageSizeOnly = 0,
    kImageBase = 1,
    kImageBaseHover = 2,
    kImagePressedMarker = 3,
    kImageOverlay = 4,
    kImageAnimation = 5,
    kImageAnimationFrame = 6,
    kImageNormal = 7,
    kImageHover = 8,
    kImagePressed = 9,
    kImageDisabled = 10,
};

// Button modes; kButtonDefault may be added to modes 1 and 2.
enum ButtonMode : std::int32_t {
    kButtonOnPress = 0,
    kButtonText = 1,
    kButtonRect = 2,
    kButtonDefault = 0x10000000,
};

// Expand flags.
enum ExpandFlags : std::int32_t {
    kExpandHorizontal = 1,
    kExpandVertical = 2,
};

class Object {
public:
    explicit Object(Object* parent);
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Virtual operations, in the order every widget class keeps them.
    virtual ~Object();
    virtual void OnLanguageChanged();
    virtual void SetVisible(bool visible);
    virtual void SetEnabled(bool enabled);
    virtual bool IsEnabled() const;
    virtual void SetHovered(bool hovered);
    virtual bool IsHovered() const;
    virtual void SetPressed(bool pressed);
    virtual bool IsPressed() const;
    virtual void SetFocused(bool focused);
    virtual bool IsFocused() const;
    virtual bool CanFocus() const;
    virtual void SetFocusMode(int mode);
    virtual void FocusHostWindow();
    virtual void OnChildFocused(Object* child);
    virtual Object* GetCapture();
    virtual HWND GetRootWindow();
    virtual HWND GetDialogWindow();
    virtual HWND GetWindowHandle();
    virtual HWND GetHwnd();
    virtual void Show();
    virtual void Hide();
    virtual void InvalidateParent();
    virtual void Invalidate();
    virtual void RequestRepaint();
    // Has the dialog paint the rectangle (its coordinates) again, without a
    // layout: for a change of pixels alone, such as an animation's frame.
    virtual void InvalidateArea(int x, int y, int width, int height);
    virtual void SetUpdatesLocked(bool locked);
    virtual bool AreUpdatesLocked() const;
    virtual void Paint(Gdiplus::Graphics* graphics);
    virtual void OnAnimationTimer();
    virtual void SetCapture(Object* widget);
    virtual void ReleaseCapture(Object* widget);
    virtual bool SetText(const std::u16string& text);
    virtual std::u16string GetText() const;
    virtual int GetPreferredWidth();
    virtual int GetPreferredHeight(int width);
    virtual void Layout();
    virtual void OnChildLayoutChanged();
    virtual void SetScrollOffset(int x, int y);
    virtual void SetClipObject(Object* clip);
    virtual void BroadcastCommand(int code, int id);
    virtual void SetPosition(int x, int y);
    virtual void SetWidth(int width);
    virtual void SetHeight(int height);
    virtual int GetHeight() const;
    virtual void SetPreferredWidth(int width);
    virtual void SetPreferredHeight(int height);
    virtual void SetSize(int width, int height);
    virtual void SetTextColor(std::uint32_t argb);
    virtual void SetTextColorRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    virtual void SetBackgroundColor(std::uint32_t argb);
    virtual std::uint32_t GetBackgroundColor() const;
    virtual void SetBorderColor(std::uint32_t argb);
    virtual std::uint32_t GetBorderColor() const;
    virtual void ApplyDeferredVisibility();
    virtual void OnMouseMove(int x, int y, WPARAM keys);
    virtual void OnMouseWheel(int x, int y, WPARAM wheelWParam, LPARAM wheelLParam);
    virtual void OnMouseLeave();
    virtual int OnMouseDown(int x, int y, WPARAM keys);
    virtual int OnMouseUp(int x, int y);
    virtual void OnCaptureGained();
    virtual void OnCaptureLost();
    virtual void OnShown();
    virtual void OnHidden();
    virtual void OnEnabled();
    virtual void OnDisabled();
    virtual void OnUpdatesUnlocked();
    virtual void InvalidateLayout();
    virtual void OnSetFocus();
    virtual void OnKillFocus();
    virtual void FireCommand();
    virtual bool HandlesReturnKey() const;
    virtual void PerformClick();
    virtual void OnEvent(int event);
    virtual Gdiplus::Image* FindImage(std::uint32_t state) const;
    virtual void SetCommandId(int id);
    virtual int GetCommandId() const;
    virtual void OnLinkClicked(const std::u16string& url);
    virtual void OnCommand(int id, int code);
    virtual void OnCustomEvent(int event);
    virtual bool HandleCustomEvent(int event);
    virtual bool HandleLinkClicked(const std::u16string& url);
    virtual bool HandleCommand(int id, int code);
    virtual void UpdateFont();
    virtual void Create();
    virtual void DestroyWindow();
    virtual void CreateFocusHelper();
    virtual void DestroyFocusHelper();

    // Non-virtual operations.
    bool IsVisible() const { return (Flags() & kFlagVisible) != 0; }
    bool IsVisibleInTree() const;
    bool IsShownInTree() const { return IsVisibleInTree(); }
    bool IsEnabledInTree() const;
    bool HitTest(int x, int y);
    void Realize();
    void SetOwnerThread(DWORD threadId);
    bool IsOwnerThread() const;
    static bool IsGuiThread();
    void MarkVisibilityPending();
    Object* FindFirstTabStop();
    Object* FindDialogAncestor();
    std::vector<Object*> GetChildren() const { return children_; }
    Object* GetParent() const { return parent_; }
    void SetMouseDelegate(Object* delegate) { mouseDelegate_ = delegate; }
    void SetButtonMode(int mode) { buttonMode_ = mode; }
    int GetButtonMode() const { return buttonMode_; }
    void SetButtonStyle(int mode) { SetButtonMode(mode); }
    int GetButtonStyle() const { return buttonMode_; }
    int GetFocusMode() const { return focusMode_; }
    void SetExpand(int expand);
    int GetExpand() const { return expand_; }
    void SetPadding(int left, int right, int top, int bottom);
    int GetX() const { return x_; }
    int GetY() const { return y_; }
    int GetWidth() const { return width_; }
    int GetPaddingLeft() const { return paddingLeft_; }
    int GetPaddingRight() const { return paddingRight_; }
    int GetPaddingTop() const { return paddingTop_; }
    int GetPaddingBottom() const { return paddingBottom_; }
    int GetHorizontalPadding() const { return paddingLeft_ + paddingRight_; }
    int GetFixedPreferredWidth() const { return preferredWidth_; }
    int GetFixedPreferredHeight() const { return preferredHeight_; }
    void SetImage(std::uint32_t state, Gdiplus::Image* image);
    Gdiplus::Image* GetStateImage() const;
    Gdiplus::ImageAttributes* GetImageAttributes() { return imageAttributes_.get(); }
    // Draws the state image with the one colour as the other at every alpha
    // level (SetImageColorRemap).
    void RecolorImage(std::uint32_t from, std::uint32_t to);
    const std::vector<Gdiplus::Image*>& GetAnimationFrames() const { return frames_; }
    // Whether the frames are drawn stretched to the widget (else at their
    // natural size).
    bool IsAnimationStretched() const { return stretchAnimation_; }
    std::size_t GetCurrentFrame() const { return currentFrame_; }
    void SetTextAlignment(Gdiplus::StringAlignment alignment);
    void SetLineAlignment(Gdiplus::StringAlignment alignment);
    const Gdiplus::StringFormat* GetStringFormat() const { return format_.get(); }
    void SetFontFamily(const std::u16string& family);
    void SetFontSize(float size);
    void SetFontStyle(int style);
    void SetFontUnit(Gdiplus::Unit unit) { fontUnit_ = unit; }
    const std::u16string& GetFontFamily() const { return fontFamily_; }
    float GetFontSize() const { return fontSize_; }
    Gdiplus::Font* GetFont() const { return font_.get(); }
    void SetHoverTextColor(std::uint32_t argb);
    void SetPressedTextColor(std::uint32_t argb) { textPressed_ = argb; }
    void SetDisabledTextColor(std::uint32_t argb) { textDisabled_ = argb; }
    std::uint32_t GetStateTextColor() const;
    bool HasPressedLook() const;
    Object* GetClipObject() const { return clip_; }
    HWND GetFocusHelper() const { return focusHelper_; }
    bool IsRealized() const { return realized_; }

protected:
    std::uint32_t Flags() const { return flags_.load(std::memory_order_acquire); }
    // Sets or clears bits; answers whether any of them changed.
    bool SetFlags(std::uint32_t bits, bool on);
    // Paints steps 2 to 8 (background to text) without the children.
    void PaintSelf(Gdiplus::Graphics* graphics);
    void PaintChildren(Gdiplus::Graphics* graphics);
    // The rectangle the text is drawn into (the padded rectangle).
    Gdiplus::RectF TextLayoutRect() const;
    void DropChild(Object* child);
    // The children as a list the caller may walk while children change.
    const std::vector<Object*>& Children() const { return children_; }

    std::u16string text_;
    std::uint32_t textNormal_ = 0xFFFFFFFF;
    std::uint32_t textHover_ = 0xFFFFFFFF;
    std::uint32_t textPressed_ = 0xFF000000;
    std::uint32_t textDisabled_ = 0xFF000000;

private:
    static LRESULT CALLBACK FocusHelperProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void RequestVisibility(bool visible);

    Object* parent_;
    std::vector<Object*> children_;
    Object* mouseDelegate_ = nullptr;
    std::atomic<std::uint32_t> flags_{kFlagEnabled};
    int commandId_ = 0;
    // Clears the hover and pressed marks of the widgets and all under them.
    static void ForgetPointer(const std::vector<Object*>& widgets);

    std::map<std::uint32_t, Gdiplus::Image*> images_;
    std::vector<Gdiplus::Image*> frames_;
    std::size_t currentFrame_ = 0;
    bool stretchAnimation_ = false;
    int x_ = 0;
    int y_ = 0;
    int width_ = 0;
    int height_ = 0;
    int paddingLeft_ = 0;
    int paddingRight_ = 0;
    int paddingTop_ = 0;
    int paddingBottom_ = 0;
    int preferredWidth_ = -1;
    int preferredHeight_ = -1;
    int expand_ = 0;
    int buttonMode_ = 0;
    int focusMode_ = 0;
    float fontSize_ = 12.0f;
    Gdiplus::Unit fontUnit_ = Gdiplus::UnitPoint;
    std::u16string fontFamily_ = u"Segoe UI";
    int fontStyle_ = 0;
    std::unique_ptr<Gdiplus::StringFormat> format_;
    Gdiplus::StringAlignment textAlignment_ = Gdiplus::StringAlignmentNear;
    Gdiplus::StringAlignment lineAlignment_ = Gdiplus::StringAlignmentCenter;
    bool hoverTextSet_ = false;
    std::uint32_t background_ = 0x00000000;
    bool backgroundSet_ = false;
    std::uint32_t highlight_ = 0xFF000000;
    bool highlightSet_ = false;
    std::unique_ptr<Gdiplus::ImageAttributes> imageAttributes_;
    bool updatesLocked_ = false;
    bool realized_ = false;
    std::unique_ptr<Gdiplus::Font> font_;
    Object* clip_ = nullptr;
    std::atomic<DWORD> ownerThread_{0};
    HWND focusHelper_ = nullptr;
};

// True on the widget library's user-interface thread.
inline bool IsGuiThread() {
    return Object::IsGuiThread();
}

}  // namespace WTLWidgets
