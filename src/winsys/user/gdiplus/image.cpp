// GDI+ images over cairo's PNG reader. A file is read by its Windows path
// inside the machine, a stream from its position to its end; an image
// holds the decoded surface.
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "gdiplus/objects.h"
#include "internal/modules.h"
#include "internal/paths.h"

using namespace Gdiplus;

namespace {

// The PNG signature; cairo is given only files that carry it.
constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool HasPngSignature(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    unsigned char head[8] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    for (int i = 0; i < 8; ++i)
        if (head[i] != kSignature[i]) return false;
    return true;
}

// The bytes of a PNG in memory, handed to cairo in the pieces it asks for.
struct PngBytes {
    const std::vector<unsigned char>* bytes;
    size_t at = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
    auto* in = static_cast<PngBytes*>(closure);
    if (in->bytes->size() - in->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, in->bytes->data() + in->at, length);
    in->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// Limits what a stream may make us hold: far above any picture the
// program carries.
constexpr size_t kMaxStreamBytes = size_t{64} << 20;

GpStatus ImageFromStream(IStream* stream, GpImage** image) {
    if (!stream || !image) return InvalidParameter;
    *image = nullptr;
    std::vector<unsigned char> bytes;
    unsigned char chunk[16384];
    for (;;) {
        ULONG got = 0;
        if (stream->Read(chunk, sizeof chunk, &got) < 0) return InvalidParameter;
        if (got == 0) break;
        if (bytes.size() + got > kMaxStreamBytes) return OutOfMemory;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // What is no PNG, or a cut or damaged one, is refused as GDI+ refuses
    // a stream it cannot decode.
    if (bytes.size() < sizeof kSignature ||
        std::memcmp(bytes.data(), kSignature, sizeof kSignature))
        return InvalidParameter;
    PngBytes in{&bytes};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(&ReadPng, &in);
    const cairo_status_t decoded = cairo_surface_status(surface);
    if (decoded != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return decoded == CAIRO_STATUS_NO_MEMORY ? OutOfMemory : InvalidParameter;
    }
    *image = winsys::gdiplus::NewImage(surface);
    return *image ? Ok : OutOfMemory;
}

}  // namespace

namespace winsys::gdiplus {

GpImage* NewImage(cairo_surface_t* surface) {
    GpImage* made = new (std::nothrow) GpImage;
    auto target = made ? std::make_shared<gdi::Target>() : nullptr;
    if (!target) {
        delete made;
        cairo_surface_destroy(surface);
        return nullptr;
    }
    target->surface = surface;
    target->layered = true;
    made->target = target;
    return made;
}

}  // namespace winsys::gdiplus

GpStatus WINGDIPAPI GdipLoadImageFromStream(IStream* stream, GpImage** image) {
    return ImageFromStream(stream, image);
}

GpStatus WINGDIPAPI GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) {
    return ImageFromStream(stream, bitmap);
}

GpStatus WINGDIPAPI GdipCreateBitmapFromScan0(INT width, INT height, INT, INT format, BYTE* scan0,
                                              GpBitmap** bitmap) {
    if (!bitmap) return InvalidParameter;
    *bitmap = nullptr;
    if (width <= 0 || height <= 0 || scan0 || format != PixelFormat32bppARGB ||
        static_cast<long long>(width) * height > (1LL << 28))
        return InvalidParameter;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return OutOfMemory;
    }
    *bitmap = winsys::gdiplus::NewImage(surface);
    return *bitmap ? Ok : OutOfMemory;
}

GpStatus WINGDIPAPI GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color) {
    if (!bitmap || !color) return InvalidParameter;
    auto& t = *bitmap->target;
    std::lock_guard<std::mutex> guard(t.lock);
    if (x < 0 || y < 0 || x >= t.Width() || y >= t.Height()) return InvalidParameter;
    cairo_surface_flush(t.surface);
    uint32_t v;
    std::memcpy(&v,
                cairo_image_surface_get_data(t.surface) +
                    static_cast<size_t>(y) * cairo_image_surface_get_stride(t.surface) +
                    static_cast<size_t>(x) * 4,
                4);
    const uint32_t a = v >> 24;
    auto straight = [a](uint32_t c) {
        return a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0;
    };
    *color = (a << 24) | (straight((v >> 16) & 0xFF) << 16) | (straight((v >> 8) & 0xFF) << 8) |
             straight(v & 0xFF);
    return Ok;
}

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
    *image = winsys::gdiplus::NewImage(surface);
    return *image ? Ok : OutOfMemory;
}

GpStatus WINGDIPAPI GdipDisposeImage(GpImage* image) {
    if (!image) return InvalidParameter;
    delete image;
    return Ok;
}

GpStatus WINGDIPAPI GdipGetImageWidth(GpImage* image, UINT* width) {
    if (!image || !width) return InvalidParameter;
    *width = static_cast<UINT>(image->target->Width());
    return Ok;
}

GpStatus WINGDIPAPI GdipGetImageHeight(GpImage* image, UINT* height) {
    if (!image || !height) return InvalidParameter;
    *height = static_cast<UINT>(image->target->Height());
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
