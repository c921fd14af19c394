// GDI+ graphics over winsys drawing: a graphics on a DC draws through the
// DC's drawing session (its clip and origin), one on an image into the
// image's bitmap. Paths keep their figures as a list of steps replayed on
// cairo; text is laid out with pango in the pinned fonts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gdi/text_context.h"
#include "gdiplus/objects.h"
#include "winsys/gdiplus.h"

using namespace Gdiplus;
using winsys::gdi::Target;

struct GpBrush {
    ARGB color = 0;
};

struct GpPen {
    ARGB color = 0;
    REAL width = 1;
};

struct PathStep {
    enum Kind { Line, Arc, Rectangle, Close } kind;
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
};

struct GpPath {
    FillMode mode = FillModeAlternate;
    std::vector<PathStep> steps;
};

struct GpFontFamily {
    std::u16string face;
};

struct GpFont {
    std::u16string face;
    REAL size = 0;
    INT style = 0;
    Unit unit = UnitPoint;
    // The pango description, made on first use for a DPI.
    mutable std::mutex lock;
    mutable PangoFontDescription* described = nullptr;
    mutable double describedDpi = 0;
    ~GpFont() {
        if (described) pango_font_description_free(described);
    }
};

struct GpStringFormat {
    INT flags = 0;
    StringAlignment align = StringAlignmentNear;
    StringAlignment lineAlign = StringAlignmentNear;
    bool typographic = false;
};

struct GpImageAttributes {
    std::map<ARGB, ARGB> remap;
};

struct GpClip {
    GpPath path;  // in the coordinates of the time it was set
    double tx = 0, ty = 0;
};

struct GpGraphics {
    HDC hdc = nullptr;
    GpImage* image = nullptr;
    SmoothingMode smoothing = SmoothingModeNone;
    double tx = 0, ty = 0;
    std::vector<GpClip> clips;  // all apply
};

namespace {

void SetColor(cairo_t* cr, ARGB c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                          (c & 0xFF) / 255.0, (c >> 24) / 255.0);
}

void Replay(cairo_t* cr, const GpPath& path) {
    cairo_new_path(cr);
    for (const PathStep& s : path.steps) {
        switch (s.kind) {
            case PathStep::Line:
                if (cairo_has_current_point(cr))
                    cairo_line_to(cr, s.a, s.b);
                else
                    cairo_move_to(cr, s.a, s.b);
                cairo_line_to(cr, s.c, s.d);
                break;
            case PathStep::Arc: {
                const double rx = s.c / 2, ry = s.d / 2;
                const double cx = s.a + rx, cy = s.b + ry;
                const double from = s.e * M_PI / 180, to = (s.e + s.f) * M_PI / 180;
                if (rx <= 0 || ry <= 0) break;
                cairo_save(cr);
                cairo_translate(cr, cx, cy);
                cairo_scale(cr, rx, ry);
                if (s.f >= 0)
                    cairo_arc(cr, 0, 0, 1, from, to);
                else
                    cairo_arc_negative(cr, 0, 0, 1, from, to);
                cairo_restore(cr);
                break;
            }
            case PathStep::Rectangle:
                cairo_rectangle(cr, s.a, s.b, s.c, s.d);
                cairo_new_sub_path(cr);
                break;
            case PathStep::Close:
                cairo_close_path(cr);
                cairo_new_sub_path(cr);
                break;
        }
    }
    cairo_set_fill_rule(
        cr, path.mode == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
}

// A drawing on a graphics: the target locked, clipped, translated, with
// the graphics' antialiasing.
class Session {
public:
    explicit Session(GpGraphics* g) {
        if (g->hdc) {
            drawing_.emplace(g->hdc);
            if (!drawing_->Valid()) {
                status_ = InvalidParameter;
                return;
            }
            cr_ = drawing_->Cairo();
        } else {
            target_ = g->image->target;
            hold_ = std::unique_lock<std::mutex>(target_->lock);
            cr_ = own_ = cairo_create(target_->surface);
        }
        if (!cr_) return;
        cairo_save(cr_);
        for (const GpClip& c : g->clips) {
            cairo_save(cr_);
            cairo_translate(cr_, c.tx, c.ty);
            Replay(cr_, c.path);
            cairo_restore(cr_);
            cairo_clip(cr_);
        }
        cairo_translate(cr_, g->tx, g->ty);
        const bool smooth =
            g->smoothing == SmoothingModeAntiAlias || g->smoothing == SmoothingModeHighQuality;
        cairo_set_antialias(cr_, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    }
    ~Session() {
        if (cr_) cairo_restore(cr_);
        if (own_) cairo_destroy(own_);
    }
    Status Failure() const { return status_; }
    // Null when the graphics draws nowhere (the screen DC).
    cairo_t* Cairo() const { return cr_; }
    RECT Device(double x, double y, double w, double h) const {
        return winsys::gdi::DeviceRect(cr_, x, y, w, h);
    }
    // An opaque fill over a rectangle hides the texts under it.
    void Covered(double x, double y, double w, double h) {
        if (!cr_) return;
        if (drawing_)
            drawing_->CoveredPixels(Device(x, y, w, h));
        else
            target_->Cover(Device(x, y, w, h));
    }
    void Text(const std::u16string& text, double x, double y, double w, double h) {
        if (!cr_) return;
        if (drawing_)
            drawing_->TextPixels(text, Device(x, y, w, h));
        else
            target_->AddRun(winsys::gdi::Run{text, Device(x, y, w, h), nullptr});
    }

private:
    Status status_ = Ok;
    std::optional<winsys::gdi::Drawing> drawing_;
    std::shared_ptr<Target> target_;
    std::unique_lock<std::mutex> hold_;
    cairo_t* cr_ = nullptr;
    cairo_t* own_ = nullptr;
};

double Dpi() {
    return winsys::gdi::DisplayDpiValue();
}

double EmPixels(const GpFont& f) {
    switch (f.unit) {
        case UnitPoint:
            return f.size * Dpi() / 72.0;
        case UnitInch:
            return f.size * Dpi();
        case UnitMillimeter:
            return f.size * Dpi() / 25.4;
        case UnitDocument:
            return f.size * Dpi() / 300.0;
        default:
            return f.size;
    }
}

// A copy of the font's description at the display's DPI.
PangoFontDescription* Describe(const GpFont& f) {
    std::lock_guard<std::mutex> guard(f.lock);
    const double dpi = Dpi();
    if (!f.described || f.describedDpi != dpi) {
        if (f.described) pango_font_description_free(f.described);
        f.described =
            winsys::gdi::NewFontDescription(f.face, (f.style & FontStyleBold) ? 700 : 400,
                                            (f.style & FontStyleItalic) != 0, EmPixels(f));
        f.describedDpi = dpi;
    }
    return pango_font_description_copy_static(f.described);
}

std::u16string TextOf(const WCHAR* s, INT length) {
    if (length < 0) return std::u16string(s);
    return std::u16string(s, static_cast<size_t>(length));
}

// Text laid out in a rectangle as DrawString and MeasureString place it.
struct Placed {
    PangoLayout* layout = nullptr;
    double x = 0, y = 0;  // where the layout's top-left goes
    double width = 0, height = 0;
    double pad = 0;
    double inset = 0;  // where the text starts right of x
    ~Placed() {
        if (layout) g_object_unref(layout);
    }
};

// What decides how a text is laid out.
struct LayoutKey {
    std::u16string text;
    std::u16string face;
    REAL size;
    INT style;
    Unit unit;
    long dpi;   // hundredths
    int width;  // pango units; -1: one line
    int align;  // of a wrapped text
    bool operator==(const LayoutKey&) const = default;
};

struct LayoutKeyHash {
    size_t operator()(const LayoutKey& k) const {
        size_t h = std::hash<std::u16string>()(k.text);
        for (size_t part :
             {std::hash<std::u16string>()(k.face), std::hash<REAL>()(k.size),
              static_cast<size_t>(k.style), static_cast<size_t>(k.unit), static_cast<size_t>(k.dpi),
              static_cast<size_t>(k.width), static_cast<size_t>(k.align)})
            h = h * 1000003u ^ part;
        return h;
    }
};

// The texts this thread laid out, with their logical extents. A page
// draws and measures the same few texts at every paint, and laying a text
// out (itemising, shaping, breaking it into lines) is most of what drawing
// it costs; a layout is never changed once made, so one serves them all.
// Its fonts are the thread's own (TextContext), so the layouts are too.
class LayoutCache {
public:
    ~LayoutCache() { Clear(); }
    PangoLayout* Find(const LayoutKey& key, PangoRectangle* logical) const {
        auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        *logical = it->second.logical;
        return it->second.layout;
    }
    void Keep(LayoutKey key, PangoLayout* layout, const PangoRectangle& logical) {
        if (entries_.size() >= kMost) Clear();
        entries_.emplace(std::move(key), Entry{PANGO_LAYOUT(g_object_ref(layout)), logical});
    }

private:
    static constexpr size_t kMost = 512;
    struct Entry {
        PangoLayout* layout;
        PangoRectangle logical;
    };
    void Clear() {
        for (auto& [key, entry] : entries_) g_object_unref(entry.layout);
        entries_.clear();
    }
    std::unordered_map<LayoutKey, Entry, LayoutKeyHash> entries_;
};

LayoutCache& Layouts() {
    static thread_local LayoutCache cache;
    return cache;
}

void Place(const std::u16string& text, const GpFont& font, const RectF& rect,
           const GpStringFormat& format, Placed* out) {
    // The default format leaves a sixth of an em on each side.
    out->pad = format.typographic ? 0 : EmPixels(font) / 6.0;
    const double room = rect.Width - 2 * out->pad;
    const bool wrap = rect.Width > 0 && !(format.flags & StringFormatFlagsNoWrap) && room > 0;
    const PangoAlignment align = format.align == StringAlignmentCenter ? PANGO_ALIGN_CENTER
                                 : format.align == StringAlignmentFar  ? PANGO_ALIGN_RIGHT
                                                                       : PANGO_ALIGN_LEFT;
    LayoutKey key{text,
                  font.face,
                  font.size,
                  font.style,
                  font.unit,
                  std::lround(Dpi() * 100),
                  wrap ? static_cast<int>(room * PANGO_SCALE) : -1,
                  wrap ? static_cast<int>(align) : 0};
    PangoRectangle logical;
    if (PangoLayout* kept = Layouts().Find(key, &logical)) {
        out->layout = PANGO_LAYOUT(g_object_ref(kept));
    } else {
        PangoFontDescription* desc = Describe(font);
        out->layout = winsys::gdi::NewLayout(Dpi(), text, desc);
        pango_font_description_free(desc);
        if (wrap) {
            pango_layout_set_width(out->layout, key.width);
            pango_layout_set_wrap(out->layout, PANGO_WRAP_WORD_CHAR);
            pango_layout_set_alignment(out->layout, align);
        }
        pango_layout_get_extents(out->layout, nullptr, &logical);
        Layouts().Keep(std::move(key), out->layout, logical);
    }
    out->width = logical.width / static_cast<double>(PANGO_SCALE);
    out->height = logical.height / static_cast<double>(PANGO_SCALE);
    // A wrapped layout aligns its lines itself, inside its width.
    const bool wrapped = pango_layout_get_width(out->layout) > 0;
    out->x = rect.X + out->pad;
    out->inset = logical.x / static_cast<double>(PANGO_SCALE);
    if (!wrapped && rect.Width > 0) {
        if (format.align == StringAlignmentCenter) out->x = rect.X + (rect.Width - out->width) / 2;
        if (format.align == StringAlignmentFar)
            out->x = rect.X + rect.Width - out->pad - out->width;
    }
    out->y = rect.Y;
    if (rect.Height > 0) {
        if (format.lineAlign == StringAlignmentCenter)
            out->y = rect.Y + (rect.Height - out->height) / 2;
        if (format.lineAlign == StringAlignmentFar) out->y = rect.Y + rect.Height - out->height;
    }
}

const GpStringFormat& FormatOr(const GpStringFormat* f) {
    static const GpStringFormat plain;
    return f ? *f : plain;
}

template <typename T>
GpStatus Make(T** out) {
    if (!out) return InvalidParameter;
    *out = new (std::nothrow) T;
    return *out ? Ok : OutOfMemory;
}

template <typename T>
GpStatus Drop(T* p) {
    if (!p) return InvalidParameter;
    delete p;
    return Ok;
}

GpStatus AddStep(GpPath* path, PathStep step) {
    if (!path) return InvalidParameter;
    path->steps.push_back(step);
    return Ok;
}

// Draws the path (already replayed) with the pen.
void Stroke(cairo_t* cr, const GpPen& pen) {
    SetColor(cr, pen.color);
    cairo_set_line_width(cr, std::max<double>(pen.width, 1e-3));
    cairo_stroke(cr);
}

bool Opaque(ARGB c) {
    return (c >> 24) == 0xFF;
}

// The pixels of an image for drawing: its own surface when nothing draws
// into it, else a copy taken under its lock; with a remap table, a copy
// with the colours replaced.
cairo_surface_t* SourceOf(GpImage* image, const GpImageAttributes* attributes,
                          Target* drawingInto) {
    Target& t = *image->target;
    const bool mapped = attributes && !attributes->remap.empty();
    const bool shared = image->drawnInto.load() || &t == drawingInto;
    if (!mapped && !shared) return cairo_surface_reference(t.surface);
    std::unique_lock<std::mutex> hold(t.lock, std::defer_lock);
    if (&t != drawingInto) hold.lock();
    cairo_surface_flush(t.surface);
    const int w = t.Width(), h = t.Height();
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    const int from = cairo_image_surface_get_stride(t.surface),
              to = cairo_image_surface_get_stride(copy);
    const unsigned char* src = cairo_image_surface_get_data(t.surface);
    unsigned char* dst = cairo_image_surface_get_data(copy);
    for (int y = 0; y < h; ++y)
        std::memcpy(dst + static_cast<size_t>(y) * to, src + static_cast<size_t>(y) * from,
                    static_cast<size_t>(w) * 4);
    if (mapped) {
        auto premultiply = [](ARGB c) {
            const uint32_t a = c >> 24;
            auto p = [a](uint32_t v) { return (v * a + 127) / 255; };
            return (a << 24) | (p((c >> 16) & 0xFF) << 16) | (p((c >> 8) & 0xFF) << 8) |
                   p(c & 0xFF);
        };
        std::map<uint32_t, uint32_t> table;  // premultiplied old to new
        for (const auto& [old, now] : attributes->remap) table[premultiply(old)] = premultiply(now);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * to);
            for (int x = 0; x < w; ++x) {
                auto it = table.find(row[x]);
                if (it != table.end()) row[x] = it->second;
            }
        }
    }
    cairo_surface_mark_dirty(copy);
    return copy;
}

GpStatus DrawImageOn(GpGraphics* g, GpImage* image, double dx, double dy, double dw, double dh,
                     double sx, double sy, double sw, double sh,
                     const GpImageAttributes* attributes) {
    if (!g || !image || sw <= 0 || sh <= 0) return InvalidParameter;
    if (dw == 0 || dh == 0) return Ok;
    Target* into = g->image ? g->image->target.get() : nullptr;
    Session s(g);
    if (s.Failure() != Ok) return s.Failure();
    cairo_t* cr = s.Cairo();
    if (!cr) return Ok;
    cairo_surface_t* source = SourceOf(image, attributes, into);
    cairo_save(cr);
    cairo_rectangle(cr, dx, dy, dw, dh);
    cairo_clip(cr);
    cairo_translate(cr, dx, dy);
    cairo_scale(cr, dw / sw, dh / sh);
    cairo_set_source_surface(cr, source, -sx, -sy);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    const bool same = dw == sw && dh == sh && std::floor(dx) == dx && std::floor(dy) == dy;
    cairo_pattern_set_filter(pattern, same ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(source);
    return Ok;
}

winsys::gdi::FontMetrics FamilyMetrics(const GpFontFamily& f, INT style, int* upem) {
    // Design units: the metrics of the face at one pixel per unit.
    PangoFontDescription* probe = winsys::gdi::NewFontDescription(
        f.face, (style & FontStyleBold) ? 700 : 400, (style & FontStyleItalic) != 0, 2048);
    *upem = 2048;
    PangoFont* font =
        pango_font_map_load_font(pango_context_get_font_map(winsys::gdi::TextContext(96)),
                                 winsys::gdi::TextContext(96), probe);
    if (font) {
        hb_font_t* hb = pango_font_get_hb_font(font);
        if (hb) *upem = static_cast<int>(hb_face_get_upem(hb_font_get_face(hb)));
        g_object_unref(font);
    }
    pango_font_description_set_absolute_size(probe, *upem * PANGO_SCALE);
    winsys::gdi::FontMetrics m = winsys::gdi::MetricsOf(96, probe);
    pango_font_description_free(probe);
    return m;
}

}  // namespace

namespace {

// Runs `draw` on a session of the graphics (when it draws somewhere).
template <typename F>
GpStatus Draw(GpGraphics* graphics, F&& draw) {
    Session s(graphics);
    if (s.Failure() != Ok) return s.Failure();
    if (cairo_t* cr = s.Cairo()) draw(cr, s);
    return Ok;
}

}  // namespace

// --- Graphics -----------------------------------------------------------------

GpStatus WINGDIPAPI GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
    if (!graphics) return InvalidParameter;
    *graphics = nullptr;
    if (!hdc || GetDeviceCaps(hdc, LOGPIXELSX) == 0) return InvalidParameter;
    GpStatus s = Make(graphics);
    if (s == Ok) (*graphics)->hdc = hdc;
    return s;
}

GpStatus WINGDIPAPI GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
    if (!image || !graphics) return InvalidParameter;
    GpStatus s = Make(graphics);
    if (s != Ok) return s;
    (*graphics)->image = image;
    image->drawnInto = true;
    return Ok;
}

GpStatus WINGDIPAPI GdipDeleteGraphics(GpGraphics* graphics) {
    return Drop(graphics);
}

GpStatus WINGDIPAPI GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode) {
    if (!graphics || mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias)
        return InvalidParameter;
    graphics->smoothing =
        mode == SmoothingModeDefault || mode == SmoothingModeHighSpeed ? SmoothingModeNone : mode;
    return Ok;
}

GpStatus WINGDIPAPI GdipGetSmoothingMode(GpGraphics* graphics, SmoothingMode* mode) {
    if (!graphics || !mode) return InvalidParameter;
    *mode = graphics->smoothing;
    return Ok;
}

GpStatus WINGDIPAPI GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy,
                                                MatrixOrder) {
    if (!graphics) return InvalidParameter;
    graphics->tx += dx;
    graphics->ty += dy;
    return Ok;
}

GpStatus WINGDIPAPI GdipResetWorldTransform(GpGraphics* graphics) {
    if (!graphics) return InvalidParameter;
    graphics->tx = graphics->ty = 0;
    return Ok;
}

namespace {

GpStatus Clip(GpGraphics* g, GpPath path, CombineMode mode) {
    if (!g || (mode != CombineModeReplace && mode != CombineModeIntersect))
        return g ? NotImplemented : InvalidParameter;
    if (mode == CombineModeReplace) g->clips.clear();
    g->clips.push_back(GpClip{std::move(path), g->tx, g->ty});
    return Ok;
}

}  // namespace

GpStatus WINGDIPAPI GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height,
                                    CombineMode mode) {
    GpPath path;
    path.steps.push_back(PathStep{PathStep::Rectangle, x, y, width, height});
    return Clip(graphics, std::move(path), mode);
}

GpStatus WINGDIPAPI GdipSetClipPath(GpGraphics* graphics, GpPath* path, CombineMode mode) {
    if (!path) return InvalidParameter;
    return Clip(graphics, *path, mode);
}

GpStatus WINGDIPAPI GdipResetClip(GpGraphics* graphics) {
    if (!graphics) return InvalidParameter;
    graphics->clips.clear();
    return Ok;
}

GpStatus WINGDIPAPI GdipGetDpiX(GpGraphics* graphics, REAL* dpi) {
    if (!graphics || !dpi) return InvalidParameter;
    *dpi = static_cast<REAL>(Dpi());
    return Ok;
}

GpStatus WINGDIPAPI GdipGetDpiY(GpGraphics* graphics, REAL* dpi) {
    return GdipGetDpiX(graphics, dpi);
}

GpStatus WINGDIPAPI GdipGraphicsClear(GpGraphics* graphics, ARGB color) {
    if (!graphics) return InvalidParameter;
    return Draw(graphics, [&](cairo_t* cr, Session& s) {
        SetColor(cr, color);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        s.Covered(-1e6, -1e6, 2e6, 2e6);
    });
}

// --- Brushes, pens, paths -----------------------------------------------------

GpStatus WINGDIPAPI GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
    GpStatus s = Make(brush);
    if (s == Ok) (*brush)->color = color;
    return s;
}

GpStatus WINGDIPAPI GdipSetSolidFillColor(GpSolidFill* brush, ARGB color) {
    if (!brush) return InvalidParameter;
    brush->color = color;
    return Ok;
}

GpStatus WINGDIPAPI GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color) {
    if (!brush || !color) return InvalidParameter;
    *color = brush->color;
    return Ok;
}

GpStatus WINGDIPAPI GdipDeleteBrush(GpBrush* brush) {
    return Drop(brush);
}

GpStatus WINGDIPAPI GdipCreatePen1(ARGB color, REAL width, Unit, GpPen** pen) {
    if (width < 0) return InvalidParameter;
    GpStatus s = Make(pen);
    if (s == Ok) **pen = GpPen{color, width};
    return s;
}

GpStatus WINGDIPAPI GdipDeletePen(GpPen* pen) {
    return Drop(pen);
}

GpStatus WINGDIPAPI GdipCreatePath(FillMode mode, GpPath** path) {
    GpStatus s = Make(path);
    if (s == Ok) (*path)->mode = mode;
    return s;
}

GpStatus WINGDIPAPI GdipDeletePath(GpPath* path) {
    return Drop(path);
}

GpStatus WINGDIPAPI GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2) {
    return AddStep(path, PathStep{PathStep::Line, x1, y1, x2, y2});
}

GpStatus WINGDIPAPI GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height,
                                   REAL startAngle, REAL sweepAngle) {
    if (width < 0 || height < 0) return InvalidParameter;
    return AddStep(path, PathStep{PathStep::Arc, x, y, width, height, startAngle, sweepAngle});
}

GpStatus WINGDIPAPI GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL width, REAL height) {
    return AddStep(path, PathStep{PathStep::Rectangle, x, y, width, height});
}

GpStatus WINGDIPAPI GdipClosePathFigure(GpPath* path) {
    return AddStep(path, PathStep{PathStep::Close});
}

// --- Filling and stroking -----------------------------------------------------

GpStatus WINGDIPAPI GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y,
                                      REAL width, REAL height) {
    if (!graphics || !brush) return InvalidParameter;
    return Draw(graphics, [&](cairo_t* cr, Session& s) {
        SetColor(cr, brush->color);
        cairo_rectangle(cr, x, y, width, height);
        cairo_fill(cr);
        if (Opaque(brush->color)) s.Covered(x, y, width, height);
    });
}

GpStatus WINGDIPAPI GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, INT x, INT y,
                                       INT width, INT height) {
    return GdipFillRectangle(graphics, brush, static_cast<REAL>(x), static_cast<REAL>(y),
                             static_cast<REAL>(width), static_cast<REAL>(height));
}

GpStatus WINGDIPAPI GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width,
                                      REAL height) {
    if (!graphics || !pen) return InvalidParameter;
    return Draw(graphics, [&](cairo_t* cr, Session&) {
        cairo_rectangle(cr, x, y, width, height);
        Stroke(cr, *pen);
    });
}

GpStatus WINGDIPAPI GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2,
                                 REAL y2) {
    if (!graphics || !pen) return InvalidParameter;
    return Draw(graphics, [&](cairo_t* cr, Session&) {
        cairo_move_to(cr, x1, y1);
        cairo_line_to(cr, x2, y2);
        Stroke(cr, *pen);
    });
}

GpStatus WINGDIPAPI GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path) {
    if (!graphics || !brush || !path) return InvalidParameter;
    return Draw(graphics, [&](cairo_t* cr, Session&) {
        Replay(cr, *path);
        SetColor(cr, brush->color);
        cairo_fill(cr);
    });
}

GpStatus WINGDIPAPI GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path) {
    if (!graphics || !pen || !path) return InvalidParameter;
    return Draw(graphics, [&](cairo_t* cr, Session&) {
        Replay(cr, *path);
        Stroke(cr, *pen);
    });
}

// --- Images -------------------------------------------------------------------

GpStatus WINGDIPAPI GdipDrawImage(GpGraphics* graphics, GpImage* image, REAL x, REAL y) {
    if (!image) return InvalidParameter;
    const double w = image->target->Width(), h = image->target->Height();
    return DrawImageOn(graphics, image, x, y, w, h, 0, 0, w, h, nullptr);
}

GpStatus WINGDIPAPI GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y,
                                      REAL width, REAL height) {
    if (!image) return InvalidParameter;
    return DrawImageOn(graphics, image, x, y, width, height, 0, 0, image->target->Width(),
                       image->target->Height(), nullptr);
}

GpStatus WINGDIPAPI GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstx,
                                          REAL dsty, REAL dstwidth, REAL dstheight, REAL srcx,
                                          REAL srcy, REAL srcwidth, REAL srcheight, Unit srcUnit,
                                          const GpImageAttributes* imageAttributes, DrawImageAbort,
                                          void*) {
    if (srcUnit != UnitPixel) return srcUnit == UnitWorld ? InvalidParameter : NotImplemented;
    return DrawImageOn(graphics, image, dstx, dsty, dstwidth, dstheight, srcx, srcy, srcwidth,
                       srcheight, imageAttributes);
}

GpStatus WINGDIPAPI GdipCreateImageAttributes(GpImageAttributes** attributes) {
    return Make(attributes);
}

GpStatus WINGDIPAPI GdipDisposeImageAttributes(GpImageAttributes* attributes) {
    return Drop(attributes);
}

GpStatus WINGDIPAPI GdipSetImageAttributesRemapTable(GpImageAttributes* attributes,
                                                     ColorAdjustType type, BOOL enableFlag,
                                                     UINT mapSize, const ColorMap* map) {
    if (!attributes || (enableFlag && (!map || mapSize == 0))) return InvalidParameter;
    // Images take the bitmap (or default) table; the others colour what
    // is not drawn here.
    if (type != ColorAdjustTypeDefault && type != ColorAdjustTypeBitmap) return Ok;
    attributes->remap.clear();
    if (enableFlag)
        for (UINT i = 0; i < mapSize; ++i)
            attributes->remap[map[i].oldColor.GetValue()] = map[i].newColor.GetValue();
    return Ok;
}

// --- Fonts and text -------------------------------------------------------------

GpStatus WINGDIPAPI GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection*,
                                                 GpFontFamily** fontFamily) {
    if (!name || !fontFamily) return InvalidParameter;
    *fontFamily = nullptr;
    bool known = false;
    winsys::gdi::FamilyForFace(name, &known);
    if (!known) return FontFamilyNotFound;
    GpStatus s = Make(fontFamily);
    if (s == Ok) (*fontFamily)->face = name;
    return s;
}

GpStatus WINGDIPAPI GdipDeleteFontFamily(GpFontFamily* fontFamily) {
    return Drop(fontFamily);
}

namespace {

template <typename F>
GpStatus FamilyValue(const GpFontFamily* family, INT style, UINT16* out, F&& pick) {
    if (!family || !out) return InvalidParameter;
    int upem = 0;
    const winsys::gdi::FontMetrics m = FamilyMetrics(*family, style, &upem);
    *out = static_cast<UINT16>(std::lround(pick(m, upem)));
    return Ok;
}

}  // namespace

GpStatus WINGDIPAPI GdipGetEmHeight(const GpFontFamily* family, INT style, UINT16* emHeight) {
    return FamilyValue(family, style, emHeight, [](const auto&, int upem) { return upem; });
}

GpStatus WINGDIPAPI GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* cellAscent) {
    return FamilyValue(family, style, cellAscent, [](const auto& m, int) { return m.ascent; });
}

GpStatus WINGDIPAPI GdipGetCellDescent(const GpFontFamily* family, INT style, UINT16* cellDescent) {
    return FamilyValue(family, style, cellDescent, [](const auto& m, int) { return m.descent; });
}

GpStatus WINGDIPAPI GdipGetLineSpacing(const GpFontFamily* family, INT style, UINT16* lineSpacing) {
    return FamilyValue(family, style, lineSpacing,
                       [](const auto& m, int) { return m.ascent + m.descent; });
}

GpStatus WINGDIPAPI GdipCreateFont(const GpFontFamily* fontFamily, REAL emSize, INT style,
                                   Unit unit, GpFont** font) {
    if (!fontFamily || !font || !(emSize > 0) || unit == UnitDisplay) return InvalidParameter;
    GpStatus s = Make(font);
    if (s == Ok) {
        (*font)->face = fontFamily->face;
        (*font)->size = emSize;
        (*font)->style = style;
        (*font)->unit = unit;
    }
    return s;
}

GpStatus WINGDIPAPI GdipDeleteFont(GpFont* font) {
    return Drop(font);
}

GpStatus WINGDIPAPI GdipGetFontSize(GpFont* font, REAL* size) {
    if (!font || !size) return InvalidParameter;
    *size = font->size;
    return Ok;
}

GpStatus WINGDIPAPI GdipGetFontStyle(GpFont* font, INT* style) {
    if (!font || !style) return InvalidParameter;
    *style = font->style;
    return Ok;
}

GpStatus WINGDIPAPI GdipGetFamily(GpFont* font, GpFontFamily** family) {
    if (!font || !family) return InvalidParameter;
    *family = nullptr;
    GpStatus s = Make(family);
    if (s == Ok) (*family)->face = font->face;
    return s;
}

GpStatus WINGDIPAPI GdipStringFormatGetGenericDefault(GpStringFormat** format) {
    if (!format) return InvalidParameter;
    static GpStringFormat shared;
    *format = &shared;
    return Ok;
}

GpStatus WINGDIPAPI GdipStringFormatGetGenericTypographic(GpStringFormat** format) {
    if (!format) return InvalidParameter;
    static GpStringFormat shared{StringFormatFlagsNoClip | StringFormatFlagsLineLimit,
                                 StringAlignmentNear, StringAlignmentNear, true};
    *format = &shared;
    return Ok;
}

GpStatus WINGDIPAPI GdipCreateStringFormat(INT formatAttributes, LANGID, GpStringFormat** format) {
    GpStatus s = Make(format);
    if (s == Ok) (*format)->flags = formatAttributes;
    return s;
}

GpStatus WINGDIPAPI GdipCloneStringFormat(const GpStringFormat* format,
                                          GpStringFormat** newFormat) {
    if (!format) return InvalidParameter;
    GpStatus s = Make(newFormat);
    if (s == Ok) **newFormat = *format;
    return s;
}

GpStatus WINGDIPAPI GdipDeleteStringFormat(GpStringFormat* format) {
    // The generic formats are shared: deleting them does nothing.
    GpStringFormat *plain = nullptr, *typographic = nullptr;
    GdipStringFormatGetGenericDefault(&plain);
    GdipStringFormatGetGenericTypographic(&typographic);
    if (format == plain || format == typographic) return Ok;
    return Drop(format);
}

GpStatus WINGDIPAPI GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align) {
    if (!format || align < StringAlignmentNear || align > StringAlignmentFar)
        return InvalidParameter;
    format->align = align;
    return Ok;
}

GpStatus WINGDIPAPI GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align) {
    if (!format || align < StringAlignmentNear || align > StringAlignmentFar)
        return InvalidParameter;
    format->lineAlign = align;
    return Ok;
}

GpStatus WINGDIPAPI GdipSetStringFormatFlags(GpStringFormat* format, INT flags) {
    if (!format) return InvalidParameter;
    format->flags = flags;
    return Ok;
}

GpStatus WINGDIPAPI GdipGetStringFormatFlags(const GpStringFormat* format, INT* flags) {
    if (!format || !flags) return InvalidParameter;
    *flags = format->flags;
    return Ok;
}

GpStatus WINGDIPAPI GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length,
                                   const GpFont* font, const RectF* layoutRect,
                                   const GpStringFormat* stringFormat, const GpBrush* brush) {
    if (!graphics || !string || !font || !layoutRect || !brush || length < -1)
        return InvalidParameter;
    const std::u16string text = TextOf(string, length);
    if (text.empty()) return Ok;
    const GpStringFormat& format = FormatOr(stringFormat);
    Placed placed;
    Place(text, *font, *layoutRect, format, &placed);
    Session s(graphics);
    if (s.Failure() != Ok) return s.Failure();
    cairo_t* cr = s.Cairo();
    if (!cr) return Ok;
    cairo_save(cr);
    if (!(format.flags & StringFormatFlagsNoClip) && layoutRect->Width > 0 &&
        layoutRect->Height > 0) {
        cairo_rectangle(cr, layoutRect->X, layoutRect->Y, layoutRect->Width, layoutRect->Height);
        cairo_clip(cr);
    }
    SetColor(cr, brush->color);
    cairo_move_to(cr, placed.x, placed.y);
    pango_cairo_show_layout(cr, placed.layout);
    cairo_restore(cr);
    s.Text(text, placed.x + placed.inset, placed.y, placed.width, placed.height);
    return Ok;
}

GpStatus WINGDIPAPI GdipMeasureString(GpGraphics* graphics, const WCHAR* string, INT length,
                                      const GpFont* font, const RectF* layoutRect,
                                      const GpStringFormat* stringFormat, RectF* boundingBox,
                                      INT* codepointsFitted, INT* linesFilled) {
    if (!graphics || !string || !font || !layoutRect || !boundingBox || length < -1)
        return InvalidParameter;
    const std::u16string text = TextOf(string, length);
    const GpStringFormat& format = FormatOr(stringFormat);
    if (text.empty()) {
        *boundingBox = RectF(layoutRect->X, layoutRect->Y, 0, 0);
        if (codepointsFitted) *codepointsFitted = 0;
        if (linesFilled) *linesFilled = 0;
        return Ok;
    }
    Placed placed;
    Place(text, *font, *layoutRect, format, &placed);
    const double width = placed.width + 2 * placed.pad;
    *boundingBox =
        RectF(static_cast<REAL>(placed.x + placed.inset - placed.pad), static_cast<REAL>(placed.y),
              static_cast<REAL>(width), static_cast<REAL>(placed.height));
    if (codepointsFitted) *codepointsFitted = static_cast<INT>(text.size());
    if (linesFilled) *linesFilled = pango_layout_get_line_count(placed.layout);
    return Ok;
}
