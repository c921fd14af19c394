// Text output and bitmap copies of the stand-in GDI: GetTextExtentPoint32W,
// TextOutW, BitBlt and UpdateLayeredWindow, over drawing sessions.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gdi/surface.h"
#include "gdi/text_context.h"
#include "internal/paint.h"
#include "winsys/gdi.h"

using namespace winsys;
using namespace winsys::gdi;

namespace {

// The layout of a DC's text in its font, and its size in pixels.
struct TextLayout {
    PangoLayout* layout = nullptr;
    SIZE size{};
    ~TextLayout() {
        if (layout) g_object_unref(layout);
    }
};

void LayOut(HGDIOBJ font, double dpi, const std::u16string& text, TextLayout* out) {
    PangoFontDescription* desc = NewFontFor(font, dpi);
    out->layout = NewLayout(dpi, text, desc);
    pango_font_description_free(desc);
    DecorateLayout(font, out->layout);
    PangoRectangle logical;
    pango_layout_get_extents(out->layout, nullptr, &logical);
    out->size.cx = static_cast<LONG>(std::lround(logical.width / static_cast<double>(PANGO_SCALE)));
    out->size.cy =
        static_cast<LONG>(std::lround(logical.height / static_cast<double>(PANGO_SCALE)));
}

}  // namespace

BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
    if (!psizl || c < 0 || (c && !lpString)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool valid;
    HGDIOBJ font = FontOfDc(hdc, &valid);
    if (!valid) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    TextLayout t;
    LayOut(font, DisplayDpiValue(),
           std::u16string(lpString ? lpString : u"", static_cast<size_t>(c)), &t);
    *psizl = t.size;
    if (c == 0) psizl->cx = 0;
    return TRUE;
}

BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
    if (c < 0 || (c && !lpString)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Drawing d(hdc);
    if (!d.Valid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!d.Ok() || c == 0) return TRUE;
    const std::u16string text(lpString, static_cast<size_t>(c));
    TextLayout t;
    LayOut(d.Font(), d.Dpi(), text, &t);
    cairo_t* cr = d.Cairo();
    if (d.BkMode() == OPAQUE) {
        SetSourceColor(cr, d.BkColor());
        cairo_rectangle(cr, x, y, t.size.cx, t.size.cy);
        cairo_fill(cr);
    }
    SetSourceColor(cr, d.TextColor());
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, t.layout);
    d.Text(text, x, y, t.size.cx, t.size.cy);
    return TRUE;
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    if (rop != SRCCOPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Drawing src(hdcSrc, Drawing::Deferred{});
    if (!src.Valid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Drawing dst(hdc, Drawing::Deferred{});
    if (!dst.Valid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Two bitmaps are locked together and the pixels go straight from one
    // to the other; within one bitmap they go through a copy, as the two
    // parts may overlap.
    const bool same = src.SameTarget(dst);
    if (same)
        dst.Begin();
    else
        Drawing::BeginBoth(src, dst);
    if (!dst.Ok() || !src.HasTarget() || cx <= 0 || cy <= 0) return TRUE;
    const POINT offset = src.DeviceOffset();
    const RECT from{x1 + offset.x, y1 + offset.y, x1 + offset.x + cx, y1 + offset.y + cy};
    // A run goes with the copy when its centre does (a line box a little
    // taller than the bitmap it was drawn into is still shown), its box
    // clipped to the copied part.
    std::vector<Run> runs;
    for (const Run& r : (same ? dst : src).Runs()) {
        const LONG midX = (r.rect.left + r.rect.right) / 2;
        const LONG midY = (r.rect.top + r.rect.bottom) / 2;
        if (midX < from.left || midX >= from.right || midY < from.top || midY >= from.bottom)
            continue;
        Run moved = r;
        moved.rect = RECT{std::max(r.rect.left, from.left) - from.left,
                          std::max(r.rect.top, from.top) - from.top,
                          std::min(r.rect.right, from.right) - from.left,
                          std::min(r.rect.bottom, from.bottom) - from.top};
        runs.push_back(moved);
    }
    cairo_surface_t* pixels = same ? dst.Surface() : src.Surface();
    cairo_surface_flush(pixels);
    cairo_surface_t* piece = nullptr;
    if (same) {
        piece = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cx, cy);
        cairo_t* cr = cairo_create(piece);
        cairo_set_source_surface(cr, pixels, -from.left, -from.top);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    cairo_t* cr = dst.Cairo();
    if (piece)
        cairo_set_source_surface(cr, piece, x, y);
    else
        cairo_set_source_surface(cr, pixels, x - from.left, y - from.top);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, x, y, cx, cy);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (piece) cairo_surface_destroy(piece);
    dst.Covered(x, y, cx, cy);
    for (const Run& r : runs)
        dst.Text(r.text, x + r.rect.left, y + r.rect.top, r.rect.right - r.rect.left,
                 r.rect.bottom - r.rect.top);
    return TRUE;
}

BOOL WINAPI UpdateLayeredWindow(HWND hWnd, HDC, POINT* pptDst, SIZE* psize, HDC hdcSrc,
                                POINT* pptSrc, COLORREF, BLENDFUNCTION* pblend, DWORD dwFlags) {
    WindowPlacement place;
    if (!PlaceWindow(hWnd, &place) || place.root != hWnd) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!(place.exStyle & WS_EX_LAYERED) || (dwFlags & ~(ULW_ALPHA | ULW_COLORKEY | ULW_OPAQUE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (pptDst || psize) {
        const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW |
                           (pptDst ? 0 : SWP_NOMOVE) | (psize ? 0 : SWP_NOSIZE);
        SetWindowPos(hWnd, nullptr, pptDst ? pptDst->x : 0, pptDst ? pptDst->y : 0,
                     psize ? psize->cx : 0, psize ? psize->cy : 0, flags);
        PlaceWindow(hWnd, &place);
    }
    if (!hdcSrc) return TRUE;
    const POINT from = pptSrc ? *pptSrc : POINT{0, 0};
    auto target = WindowTarget(hWnd);
    if (!target) return FALSE;
    // The source replaces the window's pixels; a constant alpha below 255
    // scales them.
    cairo_surface_t* piece = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(place.cx, 1),
                                                        std::max(place.cy, 1));
    {
        Drawing src(hdcSrc);
        if (!src.Valid()) {
            cairo_surface_destroy(piece);
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (src.Ok()) {
            cairo_t* cr = cairo_create(piece);
            double ox = from.x, oy = from.y;
            cairo_user_to_device(src.Cairo(), &ox, &oy);
            cairo_set_source_surface(cr, cairo_get_target(src.Cairo()), -ox, -oy);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            if (pblend && (dwFlags & ULW_ALPHA) && pblend->SourceConstantAlpha != 255)
                cairo_paint_with_alpha(cr, pblend->SourceConstantAlpha / 255.0);
            else
                cairo_paint(cr);
            cairo_destroy(cr);
        }
    }
    std::lock_guard<std::mutex> guard(target->lock);
    cairo_t* cr = cairo_create(target->surface);
    cairo_set_source_surface(cr, piece, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (dwFlags & ULW_OPAQUE) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_source_surface(cr, piece, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(piece);
    target->runs.clear();
    target->Damage(RECT{0, 0, target->Width(), target->Height()});
    ++target->version;
    return TRUE;
}
