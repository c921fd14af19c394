// Regions as handles: a rectangle, optionally with round corners. They
// clip hit testing; DeleteObject (gdi) deletes them.
#include "internal/region.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace winsys {
namespace {

struct Regions {
    std::mutex lock;
    std::map<HRGN, RegionShape> shapes;
    UINT_PTR next = 0x7E0000;
};

Regions& R() {
    static auto* r = new Regions;
    return *r;
}

HRGN Make(RegionShape shape) {
    if (shape.box.left > shape.box.right) std::swap(shape.box.left, shape.box.right);
    if (shape.box.top > shape.box.bottom) std::swap(shape.box.top, shape.box.bottom);
    std::lock_guard<std::mutex> guard(R().lock);
    auto h = reinterpret_cast<HRGN>(R().next);
    R().next += 4;
    R().shapes[h] = shape;
    return h;
}

}  // namespace

bool RegionShape::Contains(int x, int y) const {
    if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) return false;
    const double rx = std::min<double>(ellipseW, box.right - box.left) / 2.0;
    const double ry = std::min<double>(ellipseH, box.bottom - box.top) / 2.0;
    if (rx <= 0 || ry <= 0) return true;
    // The centre of the pixel against the nearest corner's ellipse.
    const double px = x + 0.5, py = y + 0.5;
    double cx = px, cy = py;
    if (px < box.left + rx) cx = box.left + rx;
    if (px > box.right - rx) cx = box.right - rx;
    if (py < box.top + ry) cy = box.top + ry;
    if (py > box.bottom - ry) cy = box.bottom - ry;
    const double dx = (px - cx) / rx, dy = (py - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

bool RegionShapeOf(HRGN region, RegionShape* shape) {
    std::lock_guard<std::mutex> guard(R().lock);
    auto it = R().shapes.find(region);
    if (it == R().shapes.end()) return false;
    *shape = it->second;
    return true;
}

bool DeleteRegion(HRGN region) {
    std::lock_guard<std::mutex> guard(R().lock);
    return R().shapes.erase(region) != 0;
}

bool SetRegionShape(HRGN region, const RegionShape& shape) {
    std::lock_guard<std::mutex> guard(R().lock);
    auto it = R().shapes.find(region);
    if (it == R().shapes.end()) return false;
    it->second = shape;
    return true;
}

}  // namespace winsys

using namespace winsys;

HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2) {
    return Make(RegionShape{RECT{x1, y1, x2, y2}, 0, 0});
}

HRGN WINAPI CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h) {
    return Make(RegionShape{RECT{x1, y1, x2, y2}, std::max(0, w), std::max(0, h)});
}

BOOL WINAPI PtInRegion(HRGN hrgn, int x, int y) {
    RegionShape shape;
    return RegionShapeOf(hrgn, &shape) && shape.Contains(x, y) ? TRUE : FALSE;
}

int WINAPI GetRgnBox(HRGN hrgn, LPRECT lprc) {
    RegionShape shape;
    if (!lprc || !RegionShapeOf(hrgn, &shape)) return 0;
    *lprc = shape.box;
    if (shape.box.left == shape.box.right || shape.box.top == shape.box.bottom) return NULLREGION;
    return shape.ellipseW || shape.ellipseH ? COMPLEXREGION : SIMPLEREGION;
}
