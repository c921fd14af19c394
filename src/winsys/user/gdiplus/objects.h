// The objects behind the GDI+ flat API's handles. Private to winsys.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "gdi/surface.h"
#include "winsys/gdiplus.h"

struct GpImage {
    std::shared_ptr<winsys::gdi::Target> target;
    // Set once a graphics draws into the image: from then on it is read
    // under its target's lock.
    std::atomic<bool> drawnInto{false};
};

namespace winsys::gdiplus {

// An image made from a decoded cairo surface (taken over), or null.
GpImage* NewImage(cairo_surface_t* surface);

}  // namespace winsys::gdiplus
