#include "direct_frame.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <string>

namespace bench_frame {
namespace {

const char16_t* const kLabelTexts[kLabels] = {u"Welcome",
                                              u"Components",
                                              u"Installation folder",
                                              u"Proxy server",
                                              u"Registration",
                                              u"Account",
                                              u"Backup console",
                                              u"Summary",
                                              u"Disk space",
                                              u"Free space",
                                              u"Required space",
                                              u"Agent",
                                              u"Management console",
                                              u"Command line tools",
                                              u"Bootable media",
                                              u"Language",
                                              u"Version 26.6",
                                              u"Change",
                                              u"Show",
                                              u"Specify"};
const char16_t* const kButtonTexts[kButtons] = {u"Install", u"Customize", u"Back", u"Cancel"};

std::string Utf8(const char16_t* s) {
    gchar* converted =
        g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(s), -1, nullptr, nullptr, nullptr);
    std::string out = converted ? converted : "";
    g_free(converted);
    return out;
}

void RoundedBox(cairo_t* cr, const Layout::Box& b, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, b.x + b.w - r, b.y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, b.x + b.w - r, b.y + b.h - r, r, 0, M_PI / 2);
    cairo_arc(cr, b.x + r, b.y + b.h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, b.x + r, b.y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

}  // namespace

Layout LayOut(int dpi) {
    auto s = [dpi](double v) { return v * dpi / 96.0; };
    Layout l;
    l.width = static_cast<int>(std::lround(s(kWidth)));
    l.height = static_cast<int>(std::lround(s(kHeight)));
    for (int i = 0; i < kLabels; ++i)
        l.labels.push_back({s(24 + (i % 2) * 360), s(24 + (i / 2) * 30), s(320), s(24)});
    for (int i = 0; i < kImages; ++i) l.images.push_back({s(24 + i * 64), s(330), s(48), s(48)});
    for (int i = 0; i < kButtons; ++i)
        l.buttons.push_back({s(24 + i * 180), s(440), s(160), s(40)});
    l.fontPixels = s(15);
    l.radius = s(6);
    return l;
}

const char16_t* LabelText(int i) {
    return kLabelTexts[i % kLabels];
}

const char16_t* ButtonText(int i) {
    return kButtonTexts[i % kButtons];
}

std::vector<uint32_t> ImagePixels() {
    std::vector<uint32_t> px(kImageSize * kImageSize);
    for (int y = 0; y < kImageSize; ++y)
        for (int x = 0; x < kImageSize; ++x) {
            const bool inside = (x - 24) * (x - 24) + (y - 24) * (y - 24) < 20 * 20;
            px[static_cast<size_t>(y) * kImageSize + x] = inside ? 0xFF2E7D32u : 0x00000000u;
        }
    return px;
}

std::string ImagePng() {
    std::vector<uint32_t> bits = ImagePixels();
    cairo_surface_t* image = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(bits.data()), CAIRO_FORMAT_ARGB32, kImageSize, kImageSize,
        kImageSize * 4);
    std::string out;
    cairo_surface_write_to_png_stream(
        image,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(image);
    return out;
}

struct DirectPainter::State {
    Layout layout;
    cairo_surface_t* frame = nullptr;
    cairo_surface_t* image = nullptr;
    std::vector<uint32_t> imageBits;
    PangoFontMap* fonts = nullptr;
    PangoContext* context = nullptr;
    PangoFontDescription* font = nullptr;
    PangoFontDescription* bold = nullptr;
};

DirectPainter::DirectPainter(int dpi) : state_(new State) {
    State& s = *state_;
    s.layout = LayOut(dpi);
    s.frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.layout.width, s.layout.height);
    s.imageBits = ImagePixels();
    s.image = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(s.imageBits.data()), CAIRO_FORMAT_ARGB32, kImageSize,
        kImageSize, kImageSize * 4);
    s.fonts = pango_cairo_font_map_new();
    s.context = pango_font_map_create_context(s.fonts);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(s.context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(s.context, dpi);
    pango_context_set_round_glyph_positions(s.context, FALSE);
    s.font = pango_font_description_from_string("Open Sans");
    pango_font_description_set_absolute_size(s.font, s.layout.fontPixels * PANGO_SCALE);
    s.bold = pango_font_description_copy(s.font);
    pango_font_description_set_weight(s.bold, PANGO_WEIGHT_BOLD);
}

DirectPainter::~DirectPainter() {
    State& s = *state_;
    pango_font_description_free(s.font);
    pango_font_description_free(s.bold);
    g_object_unref(s.context);
    g_object_unref(s.fonts);
    cairo_surface_destroy(s.image);
    cairo_surface_destroy(s.frame);
    delete state_;
}

void DirectPainter::Paint() {
    State& s = *state_;
    const Layout& l = s.layout;
    cairo_t* cr = cairo_create(s.frame);
    cairo_set_source_rgb(cr, 0xE7 / 255.0, 0xE4 / 255.0, 0xE0 / 255.0);
    cairo_paint(cr);
    auto text = [&](const char16_t* t, const Layout::Box& b, PangoFontDescription* font,
                    bool centred) {
        PangoLayout* layout = pango_layout_new(s.context);
        pango_layout_set_font_description(layout, font);
        const std::string utf8 = Utf8(t);
        pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        double x = b.x, y = b.y;
        if (centred) {
            x += (b.w - logical.width / double(PANGO_SCALE)) / 2;
            y += (b.h - logical.height / double(PANGO_SCALE)) / 2;
        }
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    };
    cairo_set_source_rgb(cr, 0.13, 0.13, 0.13);
    for (int i = 0; i < kLabels; ++i) text(LabelText(i), l.labels[i], s.font, false);
    for (const auto& b : l.images) {
        cairo_save(cr);
        cairo_rectangle(cr, b.x, b.y, b.w, b.h);
        cairo_clip(cr);
        cairo_translate(cr, b.x, b.y);
        cairo_scale(cr, b.w / kImageSize, b.h / kImageSize);
        cairo_set_source_surface(cr, s.image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    for (int i = 0; i < kButtons; ++i) {
        RoundedBox(cr, l.buttons[i], l.radius);
        cairo_set_source_rgb(cr, 0, 0.4, 0.8);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        text(ButtonText(i), l.buttons[i], s.bold, true);
    }
    cairo_destroy(cr);
    cairo_surface_flush(s.frame);
}

uint32_t DirectPainter::Pixel(int x, int y) const {
    uint32_t v;
    const unsigned char* data = cairo_image_surface_get_data(state_->frame);
    std::memcpy(
        &v, data + static_cast<size_t>(y) * cairo_image_surface_get_stride(state_->frame) + x * 4,
        4);
    return v;
}

}  // namespace bench_frame
