// A vertical packer whose children are laid out at their full height and
// shown through a window of the area's height, with a drawn scroll bar:
// the mouse wheel, dragging the thumb and scrolling a focused child into
// view. The bar's look and hit test come from a subclass.
#pragma once

#include "wizard/widgets/packer.h"

namespace WTLWidgets {

// The answer of OnMouseDown when a press on the thumb starts a drag.
constexpr int kThumbPressed = 0x7FFFFFFF;

class ScrollArea : public ObjectVerticalPacker {
public:
    // Its children paint shifted by the scroll offset: an area of theirs is
    // that much higher in the dialog.
    void InvalidateArea(int x, int y, int width, int height) override {
        Object::InvalidateArea(x, y - offset_, width, height);
    }
    ScrollArea(Object* parent, int minThumbHeight);

    void Paint(Gdiplus::Graphics* graphics) override;
    void OnMouseMove(int x, int y, WPARAM keys) override;
    void OnMouseWheel(int x, int y, WPARAM wheelWParam, LPARAM wheelLParam) override;
    int OnMouseDown(int x, int y, WPARAM keys) override;
    int OnMouseUp(int x, int y) override;
    void OnCaptureGained() override { dragging_ = true; }
    void OnCaptureLost() override { dragging_ = false; }
    void OnChildFocused(Object* child) override;

    virtual void PaintScrollBar(Gdiplus::Graphics* graphics) = 0;
    virtual bool IsOnThumb(int x, int y) = 0;
    virtual bool IsScrollable();
    virtual int GetTrackLength();
    virtual int GetMaxScroll();
    virtual int GetContentHeight();
    virtual int GetScrollPosition();
    virtual void ScrollTo(int offset);

    int GetThumbPosition();
    int GetThumbHeight();
    void ScrollToTop() { ScrollTo(0); }
    void ScrollToEnd() { ScrollTo(GetMaxScroll()); }
    bool IsDragging() const { return dragging_; }
    int GetWheelStep() const { return wheelStep_; }

protected:
    int offset_ = 0;
    bool dragging_ = false;
    int dragStartY_ = 0;
    int thumbAtDragStart_ = 0;
    int minThumbHeight_;
    int wheelStep_ = 30;
};

}  // namespace WTLWidgets
