// Races of this program's own, each met under a call of a library that
// tests/tsan.supp names functions of: one in a callback that pango's font
// map calls while it loads a font, one in a callback of GLib's list walk.
// The program ends normally; run under ThreadSanitizer with the
// suppression file, each race must still be reported (race_probe_check.py
// reads the reports).
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstdio>
#include <thread>

namespace {

// Written by two threads with nothing ordering them, on purpose.
int g_pango_probe_count = 0;
int g_glib_probe_count = 0;

extern "C" void RaceProbeUnderPango(FcPattern*, gpointer) {
    ++g_pango_probe_count;
}

extern "C" void RaceProbeUnderGlib(gpointer, gpointer) {
    ++g_glib_probe_count;
}

// Lays one text out with a font map of this thread, whose default
// substitute (called from the font map while it finds the font) is the
// probe.
void LayOutText() {
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_default_substitute(PANGO_FC_FONT_MAP(map), RaceProbeUnderPango, nullptr,
                                             nullptr);
    PangoContext* context = pango_font_map_create_context(map);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_from_string("Sans 12");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "race probe", -1);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    pango_font_description_free(font);
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);
}

void WalkList() {
    GSList* list = g_slist_prepend(nullptr, nullptr);
    g_slist_foreach(list, RaceProbeUnderGlib, nullptr);
    g_slist_free(list);
}

}  // namespace

int main() {
    // The other thread's writes; started first, so that nothing orders
    // them with the main thread's writes below.
    std::thread other([] {
        ++g_pango_probe_count;
        ++g_glib_probe_count;
    });
    LayOutText();
    WalkList();
    other.join();
    std::printf("pango probe %d, glib probe %d\n", g_pango_probe_count, g_glib_probe_count);
    return 0;
}
