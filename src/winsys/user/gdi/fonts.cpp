// The private font set and the pango contexts of winsys drawing.
#include "gdi/text_context.h"
// clang-format off
#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
// clang-format on

#include "internal/hooks.h"

namespace winsys::gdi {
namespace {

// The folder of the CJK faces, described by the system's font cache (which
// fc-cache keeps when the package is installed): adding it costs a read of
// that cache, not a scan of 90 MB of font files. And a rule that lets
// fontconfig thicken a regular face where a bold one is asked for: the set
// holds regular weights only, but for the rich text's face and the CJK
// faces.
constexpr const char kSetRules[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/opentype/noto</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <match target="font">
    <test name="weight" compare="less_eq"><const>medium</const></test>
    <test target="pattern" name="weight" compare="more_eq"><const>bold</const></test>
    <edit name="embolden" mode="assign"><bool>true</bool></edit>
    <edit name="weight" mode="assign"><const>bold</const></edit>
  </match>
</fontconfig>
)";

FcConfig* SharedConfig() {
    static FcConfig* config = [] {
        const std::string missing = MissingFontFile(PinnedFonts());
        if (!missing.empty()) {
            std::fprintf(stderr,
                         "winsys: the font file %s is missing; install the packages that "
                         "./dev deps names (fonts-open-sans, fonts-crosextra-carlito, "
                         "fonts-dejavu-core, fonts-noto-cjk)\n",
                         missing.c_str());
            std::fflush(stderr);
            std::_Exit(70);
        }
#if defined(__SANITIZE_ADDRESS__)
        // The set lives as long as the process; fontconfig keeps its
        // patterns as offsets from their base, which the leak check cannot
        // follow.
        __lsan::ScopedDisabler keep;
#endif
        FcConfig* c = FcConfigCreate();
        for (const PinnedFont& f : PinnedFonts())
            if (f.read) FcConfigAppFontAddFile(c, reinterpret_cast<const FcChar8*>(f.file));
        FcConfigParseAndLoadFromMemory(c, reinterpret_cast<const FcChar8*>(kSetRules), FcTrue);
        // The set is the process's too: pango then never loads the host's
        // configuration and fonts beside it.
        FcConfigSetCurrent(c);
        return c;
    }();
    return config;
}

// Pango's objects belong to one thread each: every thread has its own
// font map over the shared font set, and a context per DPI.
struct ThreadFonts {
    PangoFontMap* map = nullptr;
    std::map<int, PangoContext*> contexts;  // key: DPI x 100
    ~ThreadFonts() {
        for (auto& [dpi, context] : contexts) g_object_unref(context);
        if (map) g_object_unref(map);
    }
};

PangoFontMap* MapOverSharedSet() {
    // The set becomes the process's current one before pango's first font
    // map exists: that map initialises fontconfig on a thread of its own,
    // which then finds the set instead of loading the host's configuration
    // and font caches, and setting the map's configuration waits for it.
    FcConfig* set = SharedConfig();
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), set);
    return map;
}

ThreadFonts& Mine() {
    static thread_local ThreadFonts fonts;
    if (!fonts.map) fonts.map = MapOverSharedSet();
    return fonts;
}

bool SameFace(const std::u16string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char16_t x = a[i];
        char y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != static_cast<unsigned char>(y)) return false;
    }
    return i == a.size() && !b[i];
}

}  // namespace

const std::vector<PinnedFont>& PinnedFonts() {
    static const std::vector<PinnedFont> fonts = {
        {"Segoe UI", "Open Sans", "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf"},
        {"Open Sans", "Open Sans", "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf"},
        {"Segoe UI Light", "Open Sans Light",
         "/usr/share/fonts/truetype/open-sans/OpenSans-Light.ttf"},
        {"Tahoma", "DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
        {"Calibri", "Carlito", "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf"},
        // The rich text's face has its own bold and italic faces, as on
        // Windows: a thickened regular face runs two hyphens together, and
        // the set has no slanted face to stand for an italic one.
        {"Calibri", "Carlito", "/usr/share/fonts/truetype/crosextra/Carlito-Bold.ttf"},
        {"Calibri", "Carlito", "/usr/share/fonts/truetype/crosextra/Carlito-Italic.ttf"},
        {"Calibri", "Carlito", "/usr/share/fonts/truetype/crosextra/Carlito-BoldItalic.ttf"},
        // The faces of Korean, Simplified Chinese and Japanese text, each in
        // the style of the face it stands for (SimSun is a serif face).
        {"Malgun Gothic", "Noto Sans CJK KR",
         "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", false},
        {"SimSun", "Noto Serif CJK SC", "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
         false},
        {"Yu Gothic", "Noto Sans CJK JP", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
         false},
    };
    return fonts;
}

std::string MissingFontFile(const std::vector<PinnedFont>& fonts) {
    for (const PinnedFont& f : fonts)
        if (access(f.file, R_OK) != 0) return f.file;
    return {};
}

PangoFontMap* NewFontMap() {
    return MapOverSharedSet();
}

PangoContext* NewTextContext(PangoFontMap* map, double dpi) {
    PangoContext* context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context, dpi);
    pango_context_set_round_glyph_positions(context, FALSE);
    return context;
}

PangoContext* TextContext(double dpi) {
    ThreadFonts& fonts = Mine();
    const int key = static_cast<int>(std::lround(dpi * 100));
    auto it = fonts.contexts.find(key);
    if (it != fonts.contexts.end()) return it->second;
    PangoContext* context = NewTextContext(fonts.map, dpi);
    fonts.contexts[key] = context;
    return context;
}

const char* FamilyForFace(const std::u16string& face, bool* known) {
    for (const PinnedFont& f : PinnedFonts())
        if (SameFace(face, f.face) || SameFace(face, f.family)) {
            if (known) *known = true;
            return f.family;
        }
    if (known) *known = false;
    return "DejaVu Sans";
}

PangoFontDescription* NewFontDescription(const std::u16string& face, int weight, bool italic,
                                         double emPixels) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, FamilyForFace(face));
    pango_font_description_set_weight(d, weight >= 600 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(d, std::max(1.0, emPixels) * PANGO_SCALE);
    return d;
}

PangoLayout* NewLayout(double dpi, const std::u16string& text, const PangoFontDescription* font) {
    PangoLayout* layout = pango_layout_new(TextContext(dpi));
    pango_layout_set_font_description(layout, font);
    const std::string utf8 = Utf16ToUtf8Lossy(text.c_str());
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    return layout;
}

FontMetrics MetricsOf(double dpi, const PangoFontDescription* font) {
    PangoFontMetrics* m = pango_context_get_metrics(TextContext(dpi), font, nullptr);
    FontMetrics out;
    out.ascent = pango_font_metrics_get_ascent(m) / static_cast<double>(PANGO_SCALE);
    out.descent = pango_font_metrics_get_descent(m) / static_cast<double>(PANGO_SCALE);
    pango_font_metrics_unref(m);
    return out;
}

}  // namespace winsys::gdi
