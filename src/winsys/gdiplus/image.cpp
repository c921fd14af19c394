// GDI+ images over cairo's PNG reader. The file is read by its Windows
// path inside the machine; an image holds the decoded surface.
#include <cairo.h>

#include <fstream>
#include <new>
#include <string>

#include "internal/modules.h"
#include "internal/paths.h"
#include "winsys/gdiplus.h"

struct GpImage {
    cairo_surface_t* surface = nullptr;
};

using namespace Gdiplus;

namespace {

// The PNG signature; cairo is given only files that carry it.
bool HasPngSignature(const std::string& hostPath) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::ifstream in(hostPath, std::ios::binary);
    unsigned char head[8] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    for (int i = 0; i < 8; ++i)
        if (head[i] != kSignature[i]) return false;
    return true;
}

}  // namespace

GpStatus WINGDIPAPI GdipLoadImageFromFile(const WCHAR* filename, GpImage** image) {
    if (!filename || !image) return InvalidParameter;
    *image = nullptr;
    winsys::MappedPath mapped;
    if (!winsys::MapPath(filename, &mapped) || mapped.nullDevice) return InvalidParameter;
    if (!mapped.exists) return FileNotFound;
    if (mapped.isDirectory) return AccessDenied;
    if (!HasPngSignature(mapped.hostPath)) return UnknownImageFormat;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(mapped.hostPath.c_str());
    // cairo reports a damaged PNG as "no memory" as well: every failure to
    // decode is an unknown format here.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return UnknownImageFormat;
    }
    GpImage* made = new (std::nothrow) GpImage;
    if (!made) {
        cairo_surface_destroy(surface);
        return OutOfMemory;
    }
    made->surface = surface;
    *image = made;
    return Ok;
}

GpStatus WINGDIPAPI GdipDisposeImage(GpImage* image) {
    if (!image) return InvalidParameter;
    cairo_surface_destroy(image->surface);
    delete image;
    return Ok;
}

GpStatus WINGDIPAPI GdipGetImageWidth(GpImage* image, UINT* width) {
    if (!image || !width) return InvalidParameter;
    *width = static_cast<UINT>(cairo_image_surface_get_width(image->surface));
    return Ok;
}

GpStatus WINGDIPAPI GdipGetImageHeight(GpImage* image, UINT* height) {
    if (!image || !height) return InvalidParameter;
    *height = static_cast<UINT>(cairo_image_surface_get_height(image->surface));
    return Ok;
}

namespace {
const bool g_registered = winsys::RegisterExport("gdiplus.dll", "GdipLoadImageFromFile",
                                                 reinterpret_cast<void*>(&GdipLoadImageFromFile)) &&
                          winsys::RegisterExport("gdiplus.dll", "GdipDisposeImage",
                                                 reinterpret_cast<void*>(&GdipDisposeImage)) &&
                          winsys::RegisterExport("gdiplus.dll", "GdipGetImageWidth",
                                                 reinterpret_cast<void*>(&GdipGetImageWidth)) &&
                          winsys::RegisterExport("gdiplus.dll", "GdipGetImageHeight",
                                                 reinterpret_cast<void*>(&GdipGetImageHeight));
}  // namespace
