#include "wizard/widgets/packer.h"

#include <algorithm>

#include "wizard/widgets/images.h"

namespace WTLWidgets {

PageObjectPacker::PageObjectPacker(Object* parent) : Object(parent) {}

void PageObjectPacker::InvalidateLayout() {
    layoutValid_ = false;
    cachedPreferredWidth_ = -1;
    cachedPreferredHeight_ = -1;
    Object::InvalidateLayout();
}

Object* PageObjectPacker::AddSpacer(int width, int height, int expand) {
    auto* spacer = new Object(this);
    spacer->SetPreferredWidth(width);
    spacer->SetPreferredHeight(height);
    spacer->SetExpand(expand);
    spacer->Show();
    return spacer;
}

Object* PageObjectPacker::AddImage(PageObjectPacker* packer, int firstResourceId, int count) {
    auto* widget = new Object(packer);
    ImageCache& cache = ImageCache::Instance();
    if (Gdiplus::Image* first = cache.GetPngImage(firstResourceId)) {
        const DpiScaler& dpi = DpiScaler::Instance();
        const int w = dpi.ScaleX(static_cast<int>(first->GetWidth()));
        widget->SetWidth(w);
        widget->SetPreferredWidth(w);
        widget->SetPreferredHeight(dpi.ScaleY(static_cast<int>(first->GetHeight())));
    }
    for (int i = 0; i < count; ++i)
        widget->SetImage(kImageAnimationFrame, cache.GetPngImage(firstResourceId + i));
    widget->Show();
    return widget;
}

Object* PageObjectPacker::AddPngImage(int resourceId) {
    return CreateImageWidgetById(this, resourceId);
}

namespace {

// The children that take part in the layout: those whose own visible flag
// is set.
template <class F>
void ForCounted(const std::vector<Object*>& children, F&& f) {
    for (Object* child : children)
        if (child->IsVisible()) f(child);
}

}  // namespace

int ObjectVerticalPacker::GetPreferredWidth() {
    if (!IsVisibleInTree()) return 0;
    if (GetFixedPreferredWidth() != -1) return GetFixedPreferredWidth();
    if (IsLayoutValid() && cachedPreferredWidth_ != -1) return cachedPreferredWidth_;
    int widest = 0;
    ForCounted(Children(), [&](Object* c) { widest = std::max(widest, c->GetPreferredWidth()); });
    cachedPreferredWidth_ = widest + GetHorizontalPadding();
    return cachedPreferredWidth_;
}

int ObjectVerticalPacker::GetPreferredHeight(int width) {
    if (!IsVisibleInTree()) return 0;
    if (GetFixedPreferredHeight() != -1) return GetFixedPreferredHeight();
    // A packer without a width of its own is measured at the width it is
    // asked for, the one a vertical parent's layout then gives it: its
    // wrapping texts get their final heights in the first layout.
    return ContentHeight(GetWidth() > 0 ? GetWidth() : width);
}

int ObjectVerticalPacker::ContentHeight(int width) {
    if (IsLayoutValid() && cachedPreferredHeight_ != -1 && cachedHeightWidth_ == width)
        return cachedPreferredHeight_;
    const int inner = width - GetHorizontalPadding();
    int sum = 0;
    ForCounted(Children(), [&](Object* c) { sum += c->GetPreferredHeight(inner); });
    cachedPreferredHeight_ = sum + GetPaddingTop() + GetPaddingBottom();
    cachedHeightWidth_ = width;
    return cachedPreferredHeight_;
}

void ObjectVerticalPacker::Layout() {
    if (!IsVisibleInTree() || IsLayoutValid()) return;
    // The spare room is measured against the children, not against a fixed
    // preferred height: a packer of fixed size still shares its spare room.
    const int preferred = ContentHeight(GetWidth());
    const int spare = std::max(GetHeight() - preferred, 0);
    int n = 0;
    ForCounted(Children(), [&](Object* c) { n += (c->GetExpand() & kExpandVertical) ? 1 : 0; });
    const int inner = GetWidth() - GetHorizontalPadding();
    int y = GetY() + GetPaddingTop();
    for (Object* child : GetChildren()) {
        if (!child->IsVisible()) continue;
        int h = child->GetPreferredHeight(inner);
        if (child->GetExpand() & kExpandVertical) h += spare / n;
        child->SetPosition(GetX() + GetPaddingLeft(), y);
        if (child->GetWidth() <= 0) child->SetWidth(inner);
        child->SetHeight(h);
        child->Layout();
        y += h;
    }
    SetLayoutValid();
}

int ObjectHorizontalPacker::GetPreferredWidth() {
    if (!IsVisibleInTree()) return 0;
    if (GetFixedPreferredWidth() != -1) return GetFixedPreferredWidth();
    return ContentWidth();
}

int ObjectHorizontalPacker::ContentWidth() {
    if (IsLayoutValid() && cachedPreferredWidth_ != -1) return cachedPreferredWidth_;
    int sum = 0;
    ForCounted(Children(), [&](Object* c) { sum += c->GetPreferredWidth(); });
    cachedPreferredWidth_ = sum + GetHorizontalPadding();
    return cachedPreferredWidth_;
}

int ObjectHorizontalPacker::GetPreferredHeight(int) {
    if (!IsVisibleInTree()) return 0;
    if (GetFixedPreferredHeight() != -1) return GetFixedPreferredHeight();
    if (IsLayoutValid() && cachedPreferredHeight_ != -1) return cachedPreferredHeight_;
    int tallest = 0;
    ForCounted(Children(), [&](Object* c) {
        tallest = std::max(tallest, c->GetPreferredHeight(c->GetPreferredWidth()));
    });
    cachedPreferredHeight_ = tallest + GetPaddingTop() + GetPaddingBottom();
    return cachedPreferredHeight_;
}

void ObjectHorizontalPacker::Layout() {
    if (!IsVisibleInTree() || IsLayoutValid()) return;
    const int preferred = ContentWidth();  // as in the vertical packer
    const int spare = std::max(GetWidth() - preferred, 0);
    int n = 0;
    ForCounted(Children(), [&](Object* c) { n += (c->GetExpand() & kExpandHorizontal) ? 1 : 0; });
    const int innerHeight = GetHeight() - GetPaddingTop() - GetPaddingBottom();
    int x = GetX() + GetPaddingLeft();
    for (Object* child : GetChildren()) {
        if (!child->IsVisible()) continue;
        int w = child->GetPreferredWidth();
        if (child->GetExpand() & kExpandHorizontal) w += spare / n;
        child->SetPosition(x, GetY() + GetPaddingTop());
        child->SetWidth(w);
        child->SetHeight(innerHeight);
        child->Layout();
        x += w;
    }
    SetLayoutValid();
}

namespace {

Object* SizedImageWidget(Object* parent, Gdiplus::Image* image, std::uint32_t state, bool scale) {
    auto* widget = new Object(parent);
    widget->SetImage(state, image);
    if (image) {
        const DpiScaler& dpi = DpiScaler::Instance();
        const int w = static_cast<int>(image->GetWidth());
        const int h = static_cast<int>(image->GetHeight());
        widget->SetSize(scale ? dpi.ScaleX(w) : w, scale ? dpi.ScaleY(h) : h);
    }
    widget->Show();
    return widget;
}

}  // namespace

Object* CreateImageWidget(Object* parent, Gdiplus::Image* image) {
    return SizedImageWidget(parent, image, kImageNormal, true);
}

Object* CreateImageWidgetById(PageObjectPacker* packer, int resourceId) {
    return CreateImageWidget(packer, ImageCache::Instance().GetPngImage(resourceId));
}

Object* CreateOverlayImageWidget(Object* parent, Gdiplus::Image* image) {
    return SizedImageWidget(parent, image, kImageOverlay, false);
}

}  // namespace WTLWidgets
