#include "wizard/widgets/scroll_area.h"

#include <algorithm>

namespace WTLWidgets {

ScrollArea::ScrollArea(Object* parent, int minThumbHeight)
    : ObjectVerticalPacker(parent), minThumbHeight_(minThumbHeight) {}

int ScrollArea::GetContentHeight() {
    const int width = GetPreferredWidth();
    int sum = 0;
    for (Object* child : GetChildren()) sum += child->GetPreferredHeight(width);
    return sum;
}

bool ScrollArea::IsScrollable() {
    return GetHeight() < GetContentHeight();
}

int ScrollArea::GetMaxScroll() {
    return std::max(GetContentHeight() - GetHeight(), 1);
}

int ScrollArea::GetThumbHeight() {
    const int content = GetContentHeight();
    if (content == 0) return 0;
    const int h = GetHeight();
    return std::max(h * h / content, minThumbHeight_);
}

int ScrollArea::GetTrackLength() {
    if (GetContentHeight() == 0) return GetHeight();
    return GetHeight() - GetThumbHeight();
}

int ScrollArea::GetThumbPosition() {
    if (!IsScrollable()) return 0;
    return GetScrollPosition() * GetTrackLength() / GetMaxScroll();
}

int ScrollArea::GetScrollPosition() {
    return offset_;
}

void ScrollArea::ScrollTo(int offset) {
    offset_ = offset;
    SetScrollOffset(0, -offset);
}

void ScrollArea::Paint(Gdiplus::Graphics* graphics) {
    if (!IsVisibleInTree()) return;
    if (!IsScrollable()) {
        ObjectVerticalPacker::Paint(graphics);
        return;
    }
    PaintScrollBar(graphics);
    graphics->SetClip(
        Gdiplus::RectF(static_cast<Gdiplus::REAL>(GetX()), static_cast<Gdiplus::REAL>(GetY()),
                       static_cast<Gdiplus::REAL>(GetWidth()),
                       static_cast<Gdiplus::REAL>(GetHeight())),
        Gdiplus::CombineModeIntersect);
    const auto shift = static_cast<Gdiplus::REAL>(offset_);
    graphics->TranslateTransform(0, -shift);
    ObjectVerticalPacker::Paint(graphics);
    // Undone by the inverse move, so that the dialog's own transform (the
    // origin of its update rectangle) stays for the widgets after this one.
    graphics->TranslateTransform(0, shift);
    graphics->ResetClip();
}

int ScrollArea::OnMouseDown(int x, int y, WPARAM keys) {
    if (!IsVisibleInTree()) return 0;
    if (!IsScrollable()) return ObjectVerticalPacker::OnMouseDown(x, y, keys);
    if (IsOnThumb(x, y)) {
        dragStartY_ = y;
        thumbAtDragStart_ = GetThumbPosition();
        SetCapture(this);
        return kThumbPressed;
    }
    return ObjectVerticalPacker::OnMouseDown(x, y + offset_, 0);
}

void ScrollArea::OnMouseMove(int x, int y, WPARAM keys) {
    if (!IsVisibleInTree()) return;
    const bool scrollable = IsScrollable();
    if (dragging_ && scrollable) {
        const int track = GetTrackLength();
        const int p = std::max(thumbAtDragStart_ + y - dragStartY_, 0);
        const int offset = track ? std::min(track, p) * GetMaxScroll() / track : 0;
        ScrollTo(offset);
        Invalidate();
        return;
    }
    ObjectVerticalPacker::OnMouseMove(x, scrollable ? y + offset_ : y, keys);
}

int ScrollArea::OnMouseUp(int x, int y) {
    if (!IsVisibleInTree()) return 0;
    if (IsScrollable()) {
        ReleaseCapture(this);
        y += offset_;
    }
    return ObjectVerticalPacker::OnMouseUp(x, y);
}

void ScrollArea::OnMouseWheel(int x, int y, WPARAM wheelWParam, LPARAM wheelLParam) {
    if (!IsVisibleInTree()) return;
    // Content that fits takes the wheel as a plain packer does.
    if (!IsScrollable()) {
        ObjectVerticalPacker::OnMouseWheel(x, y, wheelWParam, wheelLParam);
        return;
    }
    const int position = GetScrollPosition();
    const int step = GET_WHEEL_DELTA_WPARAM(wheelWParam) < 0 ? wheelStep_ : -wheelStep_;
    const int target = std::clamp(position + step, 0, GetMaxScroll());
    if (target == position) return;
    ScrollTo(target);
    Invalidate();
}

void ScrollArea::OnChildFocused(Object* child) {
    if (!child || !child->IsVisibleInTree()) return;
    const int top = GetY();
    const int height = GetHeight();
    const int offset = GetScrollPosition();
    const int childTop = child->GetY();
    const int childBottom = childTop + child->GetHeight() - top;
    int target = childBottom > offset + height ? childBottom - height : offset;
    const int aboveTop = childTop - top - offset;
    if (aboveTop < 0) target += aboveTop;
    target = std::max(std::min(target, GetMaxScroll()), 0);
    ScrollTo(target);
    Invalidate();
}

}  // namespace WTLWidgets
