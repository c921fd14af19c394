// What device contexts draw into, for the GDI and GDI+ code of winsys:
// a bitmap (a cairo image surface, premultiplied ARGB32) with the text
// runs drawn on it, and a drawing session over a DC. Private to winsys.
#pragma once

// The stand-in's Windows types come first: glib defines TRUE and FALSE only
// where they are not defined yet.
#include "winsys/base.h"
// clang-format off
#include <cairo.h>
#include <pango/pango.h>
// clang-format on

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/paint.h"
#include "winsys/gdi.h"

namespace winsys::gdi {

// A text drawn on a bitmap: where (bitmap pixels) and by which window.
struct Run {
    std::u16string text;
    RECT rect{};
    HWND window = nullptr;
};

struct Target {
    std::mutex lock;
    cairo_surface_t* surface = nullptr;  // owned
    std::vector<Run> runs;
    bool layered = false;
    // Counts the drawing sessions that ended: what shows the bitmap
    // elsewhere copies it again when this moves.
    std::atomic<unsigned long long> version{0};
    // The bounds of what was drawn since the presenter last took them
    // (bitmap pixels; a new bitmap counts as drawn all over). Changed with
    // `version`, under `lock`.
    RECT damage{0, 0, kWhole, kWhole};
    static constexpr LONG kWhole = 1 << 30;
    ~Target();
    int Width() const;
    int Height() const;
    // Adds a rectangle of the bitmap to `damage`.
    void Damage(const RECT& device);
    // The damage within the bitmap (empty: none), which is cleared.
    RECT TakeDamage();
    // Drops the runs wholly inside a rectangle that is painted over, but
    // for those wholly inside one of `kept` (the areas the painting was
    // clipped out of: its visible child windows, which drew them).
    void Cover(const RECT& device, const std::vector<RECT>& kept = {});
    void AddRun(Run run);
};

// A drawing session on a DC: the target locked, a cairo context clipped
// to what the DC may draw and translated to its logical coordinates.
// `Ok()` is false for a DC that draws nowhere (the screen DC) or a bad
// handle (`Valid()` false).
class Drawing {
public:
    explicit Drawing(HDC hdc);
    // A session that finds its target and takes no lock yet: Begin, or
    // BeginBoth for two sessions, starts it.
    struct Deferred {};
    Drawing(HDC hdc, Deferred);
    ~Drawing();
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;
    // Locks the target and makes the context (a DC that draws nowhere
    // stays without one).
    void Begin();
    // Begins two sessions on different targets, locking them in one order
    // whichever is asked first, so that two copies the other way round
    // never wait for each other.
    static void BeginBoth(Drawing& a, Drawing& b);
    bool SameTarget(const Drawing& other) const { return target_ && target_ == other.target_; }
    bool HasTarget() const { return target_ != nullptr; }
    // The target's pixels (with the target locked).
    cairo_surface_t* Surface() const { return target_->surface; }
    // Where the DC's logical origin lies in the target's pixels.
    POINT DeviceOffset() const { return POINT{origin_.x + viewport_.x, origin_.y + viewport_.y}; }
    bool Valid() const { return valid_; }
    bool Ok() const { return cr_ != nullptr; }
    cairo_t* Cairo() const { return cr_; }
    double Dpi() const { return dpi_; }
    // A logical rectangle in the target's pixels (under the current
    // transformation of the context).
    RECT ToDevice(double x, double y, double w, double h) const;
    void Covered(double x, double y, double w, double h);
    void Text(const std::u16string& text, double x, double y, double w, double h);
    // The same for a rectangle of the target's pixels.
    void CoveredPixels(const RECT& device);
    void TextPixels(const std::u16string& text, const RECT& device);
    const std::vector<Run>& Runs() const { return target_->runs; }
    HGDIOBJ Font() const { return font_; }
    COLORREF TextColor() const { return text_; }
    COLORREF BkColor() const { return bk_; }
    int BkMode() const { return bkMode_; }

private:
    bool valid_ = false;
    RECT bounds_{};  // what the session may draw, in the target's pixels
    std::shared_ptr<Target> target_;
    std::unique_lock<std::mutex> hold_;
    cairo_t* cr_ = nullptr;
    HWND window_ = nullptr;
    // The DC's clip in the target's pixels: a rectangle less its holes.
    RECT clip_{};
    std::vector<RECT> holes_;
    double dpi_ = 96;
    HGDIOBJ font_ = nullptr;
    COLORREF text_ = 0, bk_ = 0xFFFFFF;
    int bkMode_ = OPAQUE;
    // What Begin sets the context up from.
    bool fit_ = false;
    SIZE size_{};
    POINT origin_{}, viewport_{};
    RECT clipIn_{};
    std::vector<RECT> holesIn_;
};

// The description of a font object (any other handle: the system font)
// at `dpi`; free it with pango_font_description_free.
PangoFontDescription* NewFontFor(HGDIOBJ font, double dpi);

// Sets the lines a font object draws through text (lfUnderline, lfStrikeOut) on a layout.
void DecorateLayout(HGDIOBJ font, PangoLayout* layout);
// The font selected into a DC; `valid` tells whether the handle is a DC.
HGDIOBJ FontOfDc(HDC hdc, bool* valid);

void SetSourceColor(cairo_t* cr, COLORREF color);

// The pixels of the target that a rectangle of the context's user space
// covers (rounded outwards).
RECT DeviceRect(cairo_t* cr, double x, double y, double w, double h);

// The display's DPI as GetDeviceCaps answers it.
double DisplayDpiValue();

// The bitmap of a top-level window (made at its size on first use), or null.
std::shared_ptr<Target> WindowTarget(HWND root);
// The same for a window already placed; `fit` (the placement is the root's
// own) sizes the bitmap to it.
std::shared_ptr<Target> TargetOf(const WindowPlacement& place, bool fit);

}  // namespace winsys::gdi
