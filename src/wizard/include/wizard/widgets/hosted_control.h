// Widgets that keep a real child control of the dialog in step: created
// when first needed, moved and sized with the widget's rectangle plus a
// scroll offset, clipped to a clip widget, shown and hidden with it.
#pragma once

#include <optional>
#include <string>

#include "winsys/gdi.h"
#include "wizard/widgets/object.h"

namespace WTLWidgets {

// A GDI font of a point size (tenths of a point converted with the
// screen's vertical DPI), a face name of at most 31 characters, a
// character set, a weight (0 = unset) and an underline.
HFONT CreatePointFont(float size, const std::u16string& family, BYTE charset = 1, LONG weight = 0,
                      bool underline = false);

// An ARGB colour as a colour reference (the alpha dropped).
constexpr COLORREF ToColorRef(std::uint32_t argb) {
    return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

class ControlWidget : public Object {
public:
    ControlWidget(Object* parent, int controlId, int width, int height);
    // The subclass destroys its control and clears the reference first.
    ~ControlWidget() override;

    void Show() override;
    void Hide() override;
    void OnShown() override;
    void OnHidden() override;
    void SetPosition(int x, int y) override;
    void SetWidth(int width) override;
    void SetHeight(int height) override;
    void SetPreferredWidth(int width) override;
    void SetPreferredHeight(int height) override;
    void Layout() override;
    void OnUpdatesUnlocked() override;
    void SetScrollOffset(int x, int y) override;
    bool IsFocused() const override;
    void SetFocused(bool focused) override;
    void CreateFocusHelper() override {}
    void DestroyFocusHelper() override {}

    // The control, or null before it exists.
    virtual HWND GetControlWindow() { return control_; }
    // Creates the control as a child of the dialog window and answers it.
    virtual HWND CreateControl(HWND parent) = 0;

    int GetControlId() const { return controlId_; }
    int GetScrollX() const { return scrollX_; }
    int GetScrollY() const { return scrollY_; }
    // Moves and sizes the control to the widget, clipped to the clip widget.
    void UpdateWindowPlacement();

protected:
    // The control, created first when the widget is visible and its dialog
    // has a window; null otherwise (a failed creation is tried again the
    // next time).
    HWND EnsureControl();
    // Shows and places the control when the widget is visible in the tree,
    // else hides it.
    void ShowControlByTree();

    int controlId_;
    HWND control_ = nullptr;
    int scrollX_ = 0;
    int scrollY_ = 0;

private:
    // Where the control was last put (its window, rectangle and clip).
    struct Placement {
        HWND control = nullptr;
        RECT box{};
        bool clipped = false;
        RECT clip{};
        bool operator==(const Placement& o) const {
            return control == o.control && SameRect(box, o.box) && clipped == o.clipped &&
                   SameRect(clip, o.clip);
        }
        static bool SameRect(const RECT& a, const RECT& b) {
            return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
        }
    };

    bool creating_ = false;
    std::optional<Placement> placed_;
};

}  // namespace WTLWidgets
