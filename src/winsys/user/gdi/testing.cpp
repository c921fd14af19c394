// Test hooks of drawing: a window's or the screen's pixels, PNG files of
// them, and the text runs windows painted.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "gdi/surface.h"
#include "internal/paint.h"
#include "winsys/testing_ui.h"

namespace winsys::testing {
namespace {

// A copy of `w` x `h` pixels of a window's bitmap from (x, y).
Pixels CopyOut(gdi::Target& t, int x, int y, int w, int h) {
    Pixels out;
    out.width = std::max(0, w);
    out.height = std::max(0, h);
    out.argb.assign(static_cast<size_t>(out.width) * out.height, 0);
    std::lock_guard<std::mutex> guard(t.lock);
    cairo_surface_flush(t.surface);
    const unsigned char* data = cairo_image_surface_get_data(t.surface);
    const int stride = cairo_image_surface_get_stride(t.surface);
    for (int row = 0; row < out.height; ++row)
        for (int col = 0; col < out.width; ++col) {
            const int sx = x + col, sy = y + row;
            if (sx < 0 || sy < 0 || sx >= t.Width() || sy >= t.Height()) continue;
            uint32_t v;
            std::memcpy(&v, data + static_cast<size_t>(sy) * stride + static_cast<size_t>(sx) * 4,
                        4);
            out.argb[static_cast<size_t>(row) * out.width + col] = v;
        }
    return out;
}

}  // namespace

Pixels CaptureScreenArea(const RECT& wanted) {
    const RECT area{std::max<LONG>(wanted.left, 0), std::max<LONG>(wanted.top, 0),
                    std::min<LONG>(wanted.right, GetSystemMetrics(SM_CXSCREEN)),
                    std::min<LONG>(wanted.bottom, GetSystemMetrics(SM_CYSCREEN))};
    Pixels out;
    if (area.right <= area.left || area.bottom <= area.top) return out;
    out.width = area.right - area.left;
    out.height = area.bottom - area.top;
    // The composite is made in the pixels of the result: its image surface
    // holds them row after row, as Pixels does.
    out.argb.resize(static_cast<size_t>(out.width) * out.height);
    cairo_surface_t* screen = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(out.argb.data()), CAIRO_FORMAT_ARGB32, out.width,
        out.height, out.width * 4);
    cairo_t* cr = cairo_create(screen);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_translate(cr, -area.left, -area.top);
    for (const TopLevel& top : TopLevelsBottomUp()) {
        RECT part{std::max(top.rect.left, area.left), std::max(top.rect.top, area.top),
                  std::min(top.rect.right, area.right), std::min(top.rect.bottom, area.bottom)};
        if (part.right <= part.left || part.bottom <= part.top) continue;
        auto t = gdi::WindowTarget(top.hwnd);
        if (!t) continue;
        std::lock_guard<std::mutex> guard(t->lock);
        cairo_surface_flush(t->surface);
        cairo_set_source_surface(cr, t->surface, top.rect.left, top.rect.top);
        cairo_rectangle(cr, part.left, part.top, part.right - part.left, part.bottom - part.top);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(screen);
    cairo_surface_destroy(screen);
    return out;
}

Pixels CaptureWindow(HWND window) {
    if (!window)
        return CaptureScreenArea(
            RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
    WindowPlacement place;
    if (!PlaceWindow(window, &place)) return Pixels{};
    auto t = gdi::WindowTarget(place.root);
    if (!t) return Pixels{};
    return CopyOut(*t, place.offset.x, place.offset.y, place.cx, place.cy);
}

std::string EncodePng(Pixels pixels) {
    if (pixels.width <= 0 || pixels.height <= 0 ||
        pixels.argb.size() != static_cast<size_t>(pixels.width) * pixels.height)
        return std::string();
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(pixels.argb.data()), CAIRO_FORMAT_ARGB32, pixels.width,
        pixels.height, pixels.width * 4);
    std::string png;
    const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    const bool ok = cairo_surface_write_to_png_stream(s, append, &png) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok ? png : std::string();
}

bool SaveWindowPng(HWND window, const std::string& hostPath) {
    const std::string png = EncodePng(CaptureWindow(window));
    if (png.empty()) return false;
    std::FILE* f = std::fopen(hostPath.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return (std::fclose(f) == 0) && written;
}

std::vector<TextRun> PaintedText(HWND topLevel) {
    std::vector<TextRun> out;
    auto tops = TopLevelsBottomUp();
    std::reverse(tops.begin(), tops.end());
    for (const TopLevel& top : tops) {
        if (topLevel && top.hwnd != topLevel) continue;
        auto t = gdi::WindowTarget(top.hwnd);
        if (!t) continue;
        std::lock_guard<std::mutex> guard(t->lock);
        for (const gdi::Run& r : t->runs)
            out.push_back(TextRun{r.text,
                                  RECT{r.rect.left + top.rect.left, r.rect.top + top.rect.top,
                                       r.rect.right + top.rect.left, r.rect.bottom + top.rect.top},
                                  r.window});
    }
    // A window that is gone shows nothing, whatever pixels it left in its
    // top-level window's bitmap (looked up outside the bitmaps' locks).
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const TextRun& r) { return r.window && !IsWindow(r.window); }),
              out.end());
    return out;
}

}  // namespace winsys::testing
