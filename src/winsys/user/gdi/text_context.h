// Text for winsys drawing: pango over a private font set that holds only
// the font files the stand-in carries, unhinted, so that text renders and
// measures the same on every machine. Private to winsys.
#pragma once

// The stand-in's Windows types come first: glib defines TRUE and FALSE only
// where they are not defined yet.
#include "winsys/base.h"
// clang-format off
#include <pango/pangocairo.h>
// clang-format on

#include <string>

#include "gdi/fonts.h"

namespace winsys::gdi {

// The calling thread's context for `dpi` (owned by the thread; pango's
// objects are used by one thread each). The first call checks the font
// files: a missing one ends the process with a message naming it.
PangoContext* TextContext(double dpi);

// A new font map over the private font set, for code that keeps its own
// map and serializes its pango calls itself; released with g_object_unref.
PangoFontMap* NewFontMap();
// A new context on `map` at `dpi`, unhinted as all winsys text is;
// released with g_object_unref.
PangoContext* NewTextContext(PangoFontMap* map, double dpi);

// A description of the face at `emPixels` pixels per em (absolute size);
// weight as in LOGFONT (400 normal, 700 bold). Free with
// pango_font_description_free.
PangoFontDescription* NewFontDescription(const std::u16string& face, int weight, bool italic,
                                         double emPixels);

// A layout of UTF-16 text in `font` on the thread's context for `dpi`;
// released with g_object_unref.
PangoLayout* NewLayout(double dpi, const std::u16string& text, const PangoFontDescription* font);

// Ascent and descent of a font in pixels.
struct FontMetrics {
    double ascent = 0;
    double descent = 0;
};
FontMetrics MetricsOf(double dpi, const PangoFontDescription* font);

}  // namespace winsys::gdi
