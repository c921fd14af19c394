// The shape of a window region: a rectangle whose corners may be cut by a
// quarter ellipse of ellipseW x ellipseH (0: square corners).
#pragma once

#include "winsys/window.h"

namespace winsys {

struct RegionShape {
    RECT box{};
    int ellipseW = 0;
    int ellipseH = 0;
    bool Contains(int x, int y) const;
};

// The shape of a live region handle; false for any other handle.
bool RegionShapeOf(HRGN region, RegionShape* shape);
// Deletes a region handle; false for any other handle.
bool DeleteRegion(HRGN region);
// Gives `region` the shape (false for a handle that is no region).
bool SetRegionShape(HRGN region, const RegionShape& shape);

}  // namespace winsys
