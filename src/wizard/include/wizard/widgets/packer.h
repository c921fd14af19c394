// Packers: containers that place their visible children in a column or a
// row, give each child its preferred size and share the spare room among
// the children that ask for it (expand flags).
#pragma once

#include "wizard/widgets/object.h"

namespace WTLWidgets {

class PageObjectPacker : public Object {
public:
    explicit PageObjectPacker(Object* parent);

    void InvalidateLayout() override;
    // A plain child with fixed preferred sizes and the expand flags; shown.
    virtual Object* AddSpacer(int width, int height, int expand);

    // A plain child showing the images of the resources first .. first +
    // count - 1 as animation frames, sized to the DPI-scaled first image;
    // shown. With count 1 it is a still image.
    static Object* AddImage(PageObjectPacker* packer, int firstResourceId, int count);
    Object* AddImage(int firstResourceId, int count) {
        return AddImage(this, firstResourceId, count);
    }
    // A still image of the cached PNG resource at its DPI-scaled size.
    Object* AddPngImage(int resourceId);

protected:
    bool IsLayoutValid() const { return layoutValid_; }
    void SetLayoutValid() { layoutValid_ = true; }
    // The cached preferred sizes; -1 = not cached.
    int cachedPreferredWidth_ = -1;
    int cachedPreferredHeight_ = -1;

private:
    bool layoutValid_ = false;
};

// Stacks its visible children top to bottom.
class ObjectVerticalPacker : public PageObjectPacker {
public:
    explicit ObjectVerticalPacker(Object* parent) : PageObjectPacker(parent) {}
    int GetPreferredWidth() override;
    int GetPreferredHeight(int width) override;
    void Layout() override;

private:
    // The children's heights and the paddings at the packer's width,
    // cached per width.
    int ContentHeight(int width);
    int cachedHeightWidth_ = -1;
};

// Places its visible children left to right.
class ObjectHorizontalPacker : public PageObjectPacker {
public:
    explicit ObjectHorizontalPacker(Object* parent) : PageObjectPacker(parent) {}
    int GetPreferredWidth() override;
    int GetPreferredHeight(int width) override;
    void Layout() override;

private:
    // The children's widths and the paddings, cached.
    int ContentWidth();
};

// A plain child whose normal state image is the image, sized to its
// DPI-scaled size; shown.
Object* CreateImageWidget(Object* parent, Gdiplus::Image* image);
// CreateImageWidget with the cached PNG resource of that id.
Object* CreateImageWidgetById(PageObjectPacker* packer, int resourceId);
// A plain child whose overlay image (drawn at its natural size) is the
// image, sized to the image's unscaled size; shown.
Object* CreateOverlayImageWidget(Object* parent, Gdiplus::Image* image);

}  // namespace WTLWidgets
