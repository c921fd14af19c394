// Device contexts, GDI objects, drawing sessions and painting over cairo
// (text output and bitmap copies are in text_blit.cpp).
//
// Objects and DCs live in one table under one lock; a target (a bitmap)
// has its own lock, held for each drawing call, so that a test thread can
// read a window's pixels while its owner paints.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "gdi/surface.h"
#include "gdi/text_context.h"
#include "internal/machine.h"
#include "internal/paint.h"
#include "internal/region.h"
#include "winsys/gdi.h"

namespace winsys::gdi {

namespace {

// The pixels of bitmaps that went, kept for the next bitmap of their size:
// a window that paints through an off-screen bitmap makes and drops one at
// every paint, and fresh pixels are pages the kernel faults in and clears
// one by one. A kept surface nobody else references is cleared when taken,
// as a new one is.
struct SurfacePool {
    static constexpr size_t kMost = 4;
    static constexpr long long kLargest = 1LL << 23;  // pixels
    std::mutex lock;
    std::vector<cairo_surface_t*> kept;
};

SurfacePool& Pool() {
    static auto* pool = new SurfacePool;
    return *pool;
}

void ReleaseSurface(cairo_surface_t* surface) {
    const long long pixels = static_cast<long long>(cairo_image_surface_get_width(surface)) *
                             cairo_image_surface_get_height(surface);
    if (cairo_surface_get_reference_count(surface) == 1 &&
        cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32 &&
        pixels <= SurfacePool::kLargest) {
        std::lock_guard<std::mutex> guard(Pool().lock);
        if (Pool().kept.size() == SurfacePool::kMost) {
            cairo_surface_destroy(Pool().kept.front());
            Pool().kept.erase(Pool().kept.begin());
        }
        Pool().kept.push_back(surface);
        return;
    }
    cairo_surface_destroy(surface);
}

// A cleared ARGB32 surface of that size.
cairo_surface_t* NewSurface(int cx, int cy) {
    {
        std::lock_guard<std::mutex> guard(Pool().lock);
        auto& kept = Pool().kept;
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
            cairo_surface_t* surface = *it;
            if (cairo_image_surface_get_width(surface) != cx ||
                cairo_image_surface_get_height(surface) != cy)
                continue;
            kept.erase(std::next(it).base());
            cairo_surface_flush(surface);
            std::memset(cairo_image_surface_get_data(surface), 0,
                        static_cast<size_t>(cairo_image_surface_get_stride(surface)) * cy);
            cairo_surface_mark_dirty(surface);
            return surface;
        }
    }
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cx, cy);
}

}  // namespace

Target::~Target() {
    if (surface) ReleaseSurface(surface);
}

int Target::Width() const {
    return surface ? cairo_image_surface_get_width(surface) : 0;
}

int Target::Height() const {
    return surface ? cairo_image_surface_get_height(surface) : 0;
}

void Target::Damage(const RECT& d) {
    if (d.right <= d.left || d.bottom <= d.top) return;
    if (damage.right <= damage.left || damage.bottom <= damage.top) {
        damage = d;
        return;
    }
    damage.left = std::min(damage.left, d.left);
    damage.top = std::min(damage.top, d.top);
    damage.right = std::max(damage.right, d.right);
    damage.bottom = std::max(damage.bottom, d.bottom);
}

RECT Target::TakeDamage() {
    RECT taken{std::max<LONG>(damage.left, 0), std::max<LONG>(damage.top, 0),
               std::min<LONG>(damage.right, Width()), std::min<LONG>(damage.bottom, Height())};
    damage = RECT{};
    if (taken.right <= taken.left || taken.bottom <= taken.top) return RECT{};
    return taken;
}

void Target::Cover(const RECT& d, const std::vector<RECT>& kept) {
    auto inside = [](const RECT& r, const RECT& area) {
        return r.left >= area.left && r.top >= area.top && r.right <= area.right &&
               r.bottom <= area.bottom;
    };
    auto isKept = [&](const Run& r) {
        for (const RECT& k : kept)
            if (inside(r.rect, k)) return true;
        return false;
    };
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [&](const Run& r) { return inside(r.rect, d) && !isKept(r); }),
               runs.end());
}

void Target::AddRun(Run run) {
    // The same text drawn again at the same place replaces the old run.
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [&](const Run& r) {
                                  return r.rect.left == run.rect.left &&
                                         r.rect.top == run.rect.top &&
                                         r.rect.right == run.rect.right &&
                                         r.rect.bottom == run.rect.bottom;
                              }),
               runs.end());
    runs.push_back(std::move(run));
}

namespace {

enum class ObjectKind { Bitmap, Brush, Font, Pen };

struct Object {
    ObjectKind kind;
    std::shared_ptr<Target> bitmap;
    int bitsPixel = 32;
    COLORREF color = 0;
    bool nullBrush = false;
    LOGFONTW font{};
    bool stock = false;
    HDC selectedInto = nullptr;
};

enum class DcKind { Window, Memory, Screen };

struct Dc {
    DcKind kind = DcKind::Screen;
    HWND hwnd = nullptr;
    bool paint = false;
    RECT paintRect{};  // client coordinates, for a DC of BeginPaint
    HGDIOBJ bitmap = nullptr, font = nullptr, brush = nullptr, pen = nullptr;
    HGDIOBJ defaultBitmap = nullptr;
    COLORREF text = 0, bk = 0xFFFFFF;
    int bkMode = OPAQUE;
    POINT viewport{};
};

struct Table {
    std::mutex lock;
    std::map<HGDIOBJ, std::shared_ptr<Object>> objects;
    std::map<HDC, std::shared_ptr<Dc>> dcs;
    std::map<HWND, std::shared_ptr<Target>> windows;
    UINT_PTR next = 0x30000000;
    std::map<int, HGDIOBJ> stock;
    std::map<int, HBRUSH> sysBrushes;
};

Table& T() {
    static auto* t = new Table;
    return *t;
}

template <typename H>
H NewHandleLocked() {
    auto h = reinterpret_cast<H>(T().next);
    T().next += 4;
    return h;
}

HGDIOBJ AddObjectLocked(std::shared_ptr<Object> o) {
    HGDIOBJ h = NewHandleLocked<HGDIOBJ>();
    T().objects[h] = std::move(o);
    return h;
}

Object* ObjectLocked(HGDIOBJ h) {
    auto it = T().objects.find(h);
    return it == T().objects.end() ? nullptr : it->second.get();
}

Dc* DcLocked(HDC h) {
    auto it = T().dcs.find(h);
    return it == T().dcs.end() ? nullptr : it->second.get();
}

std::shared_ptr<Target> NewBitmapTarget(int cx, int cy, bool opaqueWhite) {
    auto t = std::make_shared<Target>();
    t->surface = NewSurface(std::max(cx, 1), std::max(cy, 1));
    if (cairo_surface_status(t->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
    if (opaqueWhite) {
        cairo_t* cr = cairo_create(t->surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    return t;
}

LOGFONTW SystemLogFont() {
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(8, static_cast<int>(DisplayDpiValue()), 72);
    lf.lfWeight = FW_NORMAL;
    const char16_t face[] = u"Tahoma";
    std::memcpy(lf.lfFaceName, face, sizeof face);
    return lf;
}

HGDIOBJ StockLocked(int index) {
    auto it = T().stock.find(index);
    if (it != T().stock.end()) return it->second;
    auto o = std::make_shared<Object>();
    o->stock = true;
    switch (index) {
        case WHITE_BRUSH:
        case LTGRAY_BRUSH:
        case GRAY_BRUSH:
        case DKGRAY_BRUSH:
        case BLACK_BRUSH:
        case NULL_BRUSH: {
            static const COLORREF colors[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0, 0};
            o->kind = ObjectKind::Brush;
            o->color = colors[index];
            o->nullBrush = index == NULL_BRUSH;
            break;
        }
        case SYSTEM_FONT:
        case DEFAULT_GUI_FONT:
            o->kind = ObjectKind::Font;
            o->font = SystemLogFont();
            break;
        default:
            return nullptr;
    }
    HGDIOBJ h = AddObjectLocked(o);
    T().stock[index] = h;
    return h;
}

// A target's size follows its window: a window that grew gets a larger
// bitmap holding what was drawn.
void Intersect(RECT* a, const RECT& b) {
    a->left = std::max(a->left, b.left);
    a->top = std::max(a->top, b.top);
    a->right = std::min(a->right, b.right);
    a->bottom = std::min(a->bottom, b.bottom);
}

void FitLocked(Target& t, int cx, int cy) {
    if (t.Width() == std::max(cx, 1) && t.Height() == std::max(cy, 1)) return;
    cairo_surface_t* grown =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(cx, 1), std::max(cy, 1));
    cairo_t* cr = cairo_create(grown);
    if (!t.layered) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    cairo_set_source_surface(cr, t.surface, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, 0, 0, t.Width(), t.Height());
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(t.surface);
    t.surface = grown;
    t.Damage(RECT{0, 0, t.Width(), t.Height()});
    // The texts the smaller bitmap no longer holds are shown no more (a
    // dialog that shrinks and lays its buttons out higher up would
    // otherwise keep its buttons' old texts below its new edge); a text
    // stays, its box cut to the bitmap, while its middle is in it, as
    // BitBlt keeps a text it copies.
    const RECT kept{0, 0, t.Width(), t.Height()};
    t.runs.erase(std::remove_if(t.runs.begin(), t.runs.end(),
                                [&](const Run& r) {
                                    const LONG midX = (r.rect.left + r.rect.right) / 2;
                                    const LONG midY = (r.rect.top + r.rect.bottom) / 2;
                                    return midX < kept.left || midX >= kept.right ||
                                           midY < kept.top || midY >= kept.bottom;
                                }),
                 t.runs.end());
    for (Run& r : t.runs) Intersect(&r.rect, kept);
}

COLORREF SysColor(int index) {
    switch (index) {
        case COLOR_WINDOW:
            return 0xFFFFFF;
        case COLOR_WINDOWTEXT:
            return 0;
        case COLOR_BTNFACE:
            return 0xF0F0F0;
        case COLOR_HIGHLIGHT:
            return RGB(0, 120, 215);
        case COLOR_HIGHLIGHTTEXT:
            return 0xFFFFFF;
        case COLOR_GRAYTEXT:
            return 0x6D6D6D;
        default:
            return 0;
    }
}

HDC NewDc(std::shared_ptr<Dc> dc) {
    std::lock_guard<std::mutex> guard(T().lock);
    if (!dc->font) dc->font = StockLocked(SYSTEM_FONT);
    if (!dc->brush) dc->brush = StockLocked(WHITE_BRUSH);
    HDC h = NewHandleLocked<HDC>();
    T().dcs[h] = std::move(dc);
    return h;
}

HDC WindowDc(HWND hwnd, bool paint, const RECT& paintRect) {
    WindowPlacement place;
    if (!PlaceWindow(hwnd, &place)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    auto dc = std::make_shared<Dc>();
    dc->kind = DcKind::Window;
    dc->hwnd = hwnd;
    dc->paint = paint;
    dc->paintRect = paintRect;
    return NewDc(dc);
}

}  // namespace

double DisplayDpiValue() {
    return static_cast<double>(DisplayDpi());
}

void SetSourceColor(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

std::shared_ptr<Target> WindowTarget(HWND root) {
    WindowPlacement place;
    if (!PlaceWindow(root, &place)) return nullptr;
    return TargetOf(place, place.root == root);
}

std::shared_ptr<Target> TargetOf(const WindowPlacement& place, bool fit) {
    std::shared_ptr<Target> t;
    {
        std::lock_guard<std::mutex> guard(T().lock);
        auto& slot = T().windows[place.root];
        if (!slot) {
            const bool layered = (place.exStyle & WS_EX_LAYERED) != 0;
            // A child's placement does not give its root's size: the root's
            // own look makes the bitmap.
            slot = NewBitmapTarget(fit ? place.cx : 1, fit ? place.cy : 1, !layered);
            if (!slot) {
                T().windows.erase(place.root);
                return nullptr;
            }
            slot->layered = layered;
        }
        t = slot;
    }
    if (fit) {
        std::lock_guard<std::mutex> guard(t->lock);
        FitLocked(*t, place.cx, place.cy);
    }
    return t;
}

PangoFontDescription* NewFontFor(HGDIOBJ font, double dpi) {
    LOGFONTW lf;
    {
        std::lock_guard<std::mutex> guard(T().lock);
        Object* o = ObjectLocked(font);
        lf = o && o->kind == ObjectKind::Font ? o->font : SystemLogFont();
    }
    std::u16string face;
    for (size_t i = 0; i < LF_FACESIZE && lf.lfFaceName[i]; ++i) face += lf.lfFaceName[i];
    double em = lf.lfHeight < 0 ? -lf.lfHeight : 0;
    if (lf.lfHeight == 0) em = -SystemLogFont().lfHeight;
    if (lf.lfHeight > 0) {
        // A positive height is the cell's: the em is its share of it.
        PangoFontDescription* probe = NewFontDescription(face, lf.lfWeight, lf.lfItalic, 1000);
        const FontMetrics m = MetricsOf(dpi, probe);
        pango_font_description_free(probe);
        const double cell = m.ascent + m.descent;
        em = cell > 0 ? lf.lfHeight * 1000.0 / cell : lf.lfHeight;
    }
    return NewFontDescription(face, lf.lfWeight, lf.lfItalic != 0, em);
}

// --- Drawing sessions -------------------------------------------------------

Drawing::Drawing(HDC hdc) : Drawing(hdc, Deferred{}) {
    Begin();
}

Drawing::Drawing(HDC hdc, Deferred) {
    Dc state;
    std::shared_ptr<Target> target;
    {
        std::lock_guard<std::mutex> guard(T().lock);
        Dc* dc = DcLocked(hdc);
        if (!dc) return;
        state = *dc;
        if (dc->kind == DcKind::Memory) {
            Object* bitmap = ObjectLocked(dc->bitmap);
            if (bitmap) target = bitmap->bitmap;
        }
    }
    valid_ = true;
    dpi_ = DisplayDpiValue();
    font_ = state.font;
    text_ = state.text;
    bk_ = state.bk;
    bkMode_ = state.bkMode;
    clipIn_ = RECT{0, 0, INT_MAX / 2, INT_MAX / 2};
    viewport_ = state.viewport;
    if (state.kind == DcKind::Window) {
        WindowPlacement place;
        if (!PlaceWindow(state.hwnd, &place)) return;
        // A top-level window's bitmap follows its size under the lock the
        // session takes anyway.
        fit_ = place.root == state.hwnd;
        size_ = SIZE{place.cx, place.cy};
        target = fit_ ? TargetOf(place, false) : WindowTarget(place.root);
        origin_ = place.offset;
        window_ = state.hwnd;
        clipIn_ = place.visibleRect;
        if (state.paint) Intersect(&clipIn_, state.paintRect);
        holesIn_ = place.clipChildren;
    }
    if (!target) return;
    target_ = target;
    hold_ = std::unique_lock<std::mutex>(target->lock, std::defer_lock);
}

void Drawing::BeginBoth(Drawing& a, Drawing& b) {
    if (a.target_ && b.target_ && a.target_ != b.target_ && !a.hold_.owns_lock() &&
        !b.hold_.owns_lock())
        std::lock(a.hold_, b.hold_);
    a.Begin();
    b.Begin();
}

void Drawing::Begin() {
    if (!target_ || cr_) return;
    Target* target = target_.get();
    if (!hold_.owns_lock()) hold_.lock();
    if (fit_) FitLocked(*target, size_.cx, size_.cy);
    const POINT origin = origin_;
    const RECT clip = clipIn_;
    cr_ = cairo_create(target->surface);
    cairo_translate(cr_, origin.x, origin.y);
    // The DC's clip: its rectangle less its visible children.
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    const double w = std::min<double>(clip.right, target->Width() - origin.x + 0.0);
    const double h = std::min<double>(clip.bottom, target->Height() - origin.y + 0.0);
    cairo_rectangle(cr_, clip.left, clip.top, std::max(0.0, w - clip.left),
                    std::max(0.0, h - clip.top));
    bounds_ = RECT{origin.x + clip.left, origin.y + clip.top, origin.x + static_cast<LONG>(w),
                   origin.y + static_cast<LONG>(h)};
    for (const RECT& r : holesIn_)
        cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_clip(cr_);
    clip_ = RECT{origin.x + clip.left, origin.y + clip.top, origin.x + static_cast<LONG>(w),
                 origin.y + static_cast<LONG>(h)};
    for (const RECT& r : holesIn_)
        holes_.push_back(
            RECT{origin.x + r.left, origin.y + r.top, origin.x + r.right, origin.y + r.bottom});
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_translate(cr_, viewport_.x, viewport_.y);
}

Drawing::~Drawing() {
    if (cr_) {
        cairo_destroy(cr_);
        target_->Damage(bounds_);
        ++target_->version;
    }
}

RECT DeviceRect(cairo_t* cr, double x, double y, double w, double h) {
    double x1 = x, y1 = y, x2 = x + w, y2 = y + h;
    cairo_user_to_device(cr, &x1, &y1);
    cairo_user_to_device(cr, &x2, &y2);
    return RECT{static_cast<LONG>(std::floor(std::min(x1, x2))),
                static_cast<LONG>(std::floor(std::min(y1, y2))),
                static_cast<LONG>(std::ceil(std::max(x1, x2))),
                static_cast<LONG>(std::ceil(std::max(y1, y2)))};
}

RECT Drawing::ToDevice(double x, double y, double w, double h) const {
    return DeviceRect(cr_, x, y, w, h);
}

void Drawing::Covered(double x, double y, double w, double h) {
    if (cr_) CoveredPixels(ToDevice(x, y, w, h));
}

void Drawing::Text(const std::u16string& text, double x, double y, double w, double h) {
    if (cr_) TextPixels(text, ToDevice(x, y, w, h));
}

// Painting is clipped: it covers the runs inside the DC's clip only, and
// none that its children's areas (cut out of the clip) hold.
void Drawing::CoveredPixels(const RECT& device) {
    if (!cr_) return;
    const RECT within{std::max(device.left, clip_.left), std::max(device.top, clip_.top),
                      std::min(device.right, clip_.right), std::min(device.bottom, clip_.bottom)};
    if (within.left >= within.right || within.top >= within.bottom) return;
    target_->Cover(within, holes_);
}

void Drawing::TextPixels(const std::u16string& text, const RECT& device) {
    if (cr_) target_->AddRun(Run{text, device, window_});
}

}  // namespace winsys::gdi

using namespace winsys;
using namespace winsys::gdi;

// --- Painting -------------------------------------------------------------------

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    if (!lpPaint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    WindowPlacement place;
    if (!PlaceWindow(hWnd, &place)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    RECT rect{};
    bool erase = false;
    if (!TakeUpdate(hWnd, &rect, &erase)) rect = RECT{};
    *lpPaint = PAINTSTRUCT{};
    lpPaint->rcPaint = rect;
    HDC hdc = WindowDc(hWnd, true, rect);
    lpPaint->hdc = hdc;
    lpPaint->fErase = TRUE;
    if (hdc && erase)
        lpPaint->fErase =
            SendMessageW(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) ? FALSE : TRUE;
    return hdc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* lpPaint) {
    if (lpPaint && lpPaint->hdc) DeleteDC(lpPaint->hdc);
    return TRUE;
}

HDC WINAPI GetDC(HWND hWnd) {
    if (!hWnd) {
        auto dc = std::make_shared<Dc>();
        dc->kind = DcKind::Screen;
        return NewDc(dc);
    }
    return WindowDc(hWnd, false, RECT{});
}

HDC WINAPI GetWindowDC(HWND hWnd) {
    return GetDC(hWnd);
}

int WINAPI ReleaseDC(HWND, HDC hDC) {
    return DeleteDC(hDC) ? 1 : 0;
}

HDC WINAPI CreateCompatibleDC(HDC hdc) {
    if (hdc) {
        std::lock_guard<std::mutex> guard(T().lock);
        if (!DcLocked(hdc)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    auto dc = std::make_shared<Dc>();
    dc->kind = DcKind::Memory;
    {
        std::lock_guard<std::mutex> guard(T().lock);
        auto mono = std::make_shared<Object>();
        mono->kind = ObjectKind::Bitmap;
        mono->bitmap = NewBitmapTarget(1, 1, false);
        mono->bitsPixel = 1;
        dc->defaultBitmap = dc->bitmap = AddObjectLocked(mono);
    }
    HDC h = NewDc(dc);
    std::lock_guard<std::mutex> guard(T().lock);
    ObjectLocked(dc->defaultBitmap)->selectedInto = h;
    return h;
}

BOOL WINAPI DeleteDC(HDC hdc) {
    std::lock_guard<std::mutex> guard(T().lock);
    auto it = T().dcs.find(hdc);
    if (it == T().dcs.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (Object* b = ObjectLocked(it->second->bitmap)) b->selectedInto = nullptr;
    T().objects.erase(it->second->defaultBitmap);
    T().dcs.erase(it);
    return TRUE;
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    if (cx < 0 || cy < 0 || static_cast<long long>(cx) * cy > (1LL << 28)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(T().lock);
    Dc* dc = DcLocked(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto o = std::make_shared<Object>();
    o->kind = ObjectKind::Bitmap;
    // A memory DC's bitmap gives its format; a fresh one holds a
    // monochrome bitmap.
    if (dc->kind == DcKind::Memory)
        if (Object* b = ObjectLocked(dc->bitmap)) o->bitsPixel = b->bitsPixel;
    o->bitmap = NewBitmapTarget(cx, cy, false);
    if (!o->bitmap) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return static_cast<HBITMAP>(AddObjectLocked(o));
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    std::lock_guard<std::mutex> guard(T().lock);
    Dc* dc = DcLocked(hdc);
    Object* o = ObjectLocked(h);
    if (!dc || !o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ old = nullptr;
    switch (o->kind) {
        case ObjectKind::Bitmap:
            if (dc->kind != DcKind::Memory || (o->selectedInto && o->selectedInto != hdc)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            old = dc->bitmap;
            if (Object* prev = ObjectLocked(old)) prev->selectedInto = nullptr;
            o->selectedInto = hdc;
            dc->bitmap = h;
            break;
        case ObjectKind::Brush:
            old = dc->brush;
            dc->brush = h;
            break;
        case ObjectKind::Font:
            old = dc->font;
            dc->font = h;
            break;
        case ObjectKind::Pen:
            old = dc->pen;
            dc->pen = h;
            break;
    }
    return old;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    {
        std::lock_guard<std::mutex> guard(T().lock);
        auto it = T().objects.find(ho);
        if (it != T().objects.end()) {
            // Stock objects stay; a bitmap in a DC cannot go.
            if (it->second->stock) return TRUE;
            if (it->second->selectedInto) return FALSE;
            T().objects.erase(it);
            return TRUE;
        }
    }
    return DeleteRegion(static_cast<HRGN>(ho)) ? TRUE : FALSE;
}

int WINAPI GetObjectW(HGDIOBJ h, int c, LPVOID pv) {
    std::lock_guard<std::mutex> guard(T().lock);
    Object* o = ObjectLocked(h);
    if (!o) return 0;
    if (o->kind == ObjectKind::Bitmap) {
        if (!pv) return sizeof(BITMAP);
        if (c < static_cast<int>(sizeof(BITMAP))) return 0;
        BITMAP b{};
        b.bmWidth = o->bitmap->Width();
        b.bmHeight = o->bitmap->Height();
        b.bmPlanes = 1;
        b.bmBitsPixel = static_cast<WORD>(o->bitsPixel);
        b.bmWidthBytes = ((b.bmWidth * o->bitsPixel + 15) / 16) * 2;
        std::memcpy(pv, &b, sizeof b);
        return sizeof b;
    }
    if (o->kind == ObjectKind::Font) {
        if (!pv) return sizeof(LOGFONTW);
        const int n = std::min<int>(c, sizeof(LOGFONTW));
        std::memcpy(pv, &o->font, static_cast<size_t>(n));
        return n;
    }
    return 0;
}

HGDIOBJ WINAPI GetStockObject(int i) {
    std::lock_guard<std::mutex> guard(T().lock);
    return StockLocked(i);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    auto o = std::make_shared<Object>();
    o->kind = ObjectKind::Brush;
    o->color = color & 0xFFFFFF;
    std::lock_guard<std::mutex> guard(T().lock);
    return static_cast<HBRUSH>(AddObjectLocked(o));
}

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lplf) {
    if (!lplf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto o = std::make_shared<Object>();
    o->kind = ObjectKind::Font;
    o->font = *lplf;
    o->font.lfFaceName[LF_FACESIZE - 1] = 0;
    std::lock_guard<std::mutex> guard(T().lock);
    return static_cast<HFONT>(AddObjectLocked(o));
}

DWORD WINAPI GetSysColor(int nIndex) {
    return SysColor(nIndex);
}

HBRUSH WINAPI GetSysColorBrush(int nIndex) {
    std::lock_guard<std::mutex> guard(T().lock);
    auto& slot = T().sysBrushes[nIndex];
    if (!slot) {
        auto o = std::make_shared<Object>();
        o->kind = ObjectKind::Brush;
        o->color = SysColor(nIndex);
        o->stock = true;
        slot = static_cast<HBRUSH>(AddObjectLocked(o));
    }
    return slot;
}

namespace {

// A field of a DC, changed under the table's lock; `fail` for a bad DC.
template <typename V, typename F>
V WithDc(HDC hdc, V fail, F&& f) {
    std::lock_guard<std::mutex> guard(T().lock);
    Dc* dc = DcLocked(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return fail;
    }
    return f(*dc);
}

}  // namespace

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
    return WithDc(hdc, CLR_INVALID,
                  [&](Dc& dc) { return std::exchange(dc.text, color & 0xFFFFFF); });
}

COLORREF WINAPI GetTextColor(HDC hdc) {
    return WithDc(hdc, CLR_INVALID, [](Dc& dc) { return dc.text; });
}

COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) {
    return WithDc(hdc, CLR_INVALID, [&](Dc& dc) { return std::exchange(dc.bk, color & 0xFFFFFF); });
}

COLORREF WINAPI GetBkColor(HDC hdc) {
    return WithDc(hdc, CLR_INVALID, [](Dc& dc) { return dc.bk; });
}

int WINAPI SetBkMode(HDC hdc, int mode) {
    if (mode != TRANSPARENT && mode != OPAQUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return WithDc(hdc, 0, [&](Dc& dc) { return std::exchange(dc.bkMode, mode); });
}

BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return WithDc(hdc, FALSE, [&](Dc& dc) {
        if (lppt) *lppt = dc.viewport;
        dc.viewport = POINT{x, y};
        return TRUE;
    });
}

BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT lppt) {
    if (!lppt) return FALSE;
    return WithDc(hdc, FALSE, [&](Dc& dc) {
        *lppt = dc.viewport;
        return TRUE;
    });
}

int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    if (!lprc || !hbr) return 0;
    COLORREF color;
    const auto index = reinterpret_cast<UINT_PTR>(hbr);
    if (index > 0 && index <= 31) {
        color = SysColor(static_cast<int>(index) - 1);
    } else {
        std::lock_guard<std::mutex> guard(T().lock);
        Object* o = ObjectLocked(hbr);
        if (!o || o->kind != ObjectKind::Brush) return 0;
        if (o->nullBrush) return 1;
        color = o->color;
    }
    Drawing d(hDC);
    if (!d.Valid()) return 0;
    if (!d.Ok()) return 1;
    const double w = lprc->right - lprc->left, h = lprc->bottom - lprc->top;
    if (w <= 0 || h <= 0) return 1;
    SetSourceColor(d.Cairo(), color);
    cairo_rectangle(d.Cairo(), lprc->left, lprc->top, w, h);
    cairo_fill(d.Cairo());
    d.Covered(lprc->left, lprc->top, w, h);
    return 1;
}

namespace winsys::gdi {

// The lines a font draws through its text: lfUnderline and lfStrikeOut.
void DecorateLayout(HGDIOBJ font, PangoLayout* layout) {
    LOGFONTW lf;
    {
        std::lock_guard<std::mutex> guard(T().lock);
        Object* o = ObjectLocked(font);
        if (!o || o->kind != ObjectKind::Font) return;
        lf = o->font;
    }
    if (!lf.lfUnderline && !lf.lfStrikeOut) return;
    PangoAttrList* attrs = pango_attr_list_new();
    if (lf.lfUnderline)
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (lf.lfStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
}

HGDIOBJ FontOfDc(HDC hdc, bool* valid) {
    std::lock_guard<std::mutex> guard(T().lock);
    Dc* dc = DcLocked(hdc);
    *valid = dc != nullptr;
    return dc ? dc->font : nullptr;
}

}  // namespace winsys::gdi

int WINAPI GetDeviceCaps(HDC hdc, int index) {
    {
        std::lock_guard<std::mutex> guard(T().lock);
        if (!DcLocked(hdc)) return 0;
    }
    switch (index) {
        case LOGPIXELSX:
        case LOGPIXELSY:
            return static_cast<int>(DisplayDpiValue());
        case HORZRES:
            return GetSystemMetrics(SM_CXSCREEN);
        case VERTRES:
            return GetSystemMetrics(SM_CYSCREEN);
        case BITSPIXEL:
            return 32;
        default:
            return 0;
    }
}

int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator) {
    if (nDenominator == 0) return -1;
    long long product = static_cast<long long>(nNumber) * nNumerator;
    long long d = nDenominator;
    if (d < 0) {
        d = -d;
        product = -product;
    }
    // Half away from zero.
    const long long q = product >= 0 ? (product + d / 2) / d : -((-product + d / 2) / d);
    if (q > INT_MAX || q < INT_MIN) return -1;
    return static_cast<int>(q);
}

namespace winsys {

void ForgetWindowSurface(HWND hwnd) {
    std::shared_ptr<gdi::Target> gone;
    std::lock_guard<std::mutex> guard(T().lock);
    auto it = T().windows.find(hwnd);
    if (it == T().windows.end()) return;
    gone = std::move(it->second);
    T().windows.erase(it);
}

}  // namespace winsys
