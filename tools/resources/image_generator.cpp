// Draws the program's images from their manifest: a PNG per image, the
// program icon (an ICO holding PNG images of 16 and 32 pixels), the
// resource-script lines that name them and, when a sheet folder is given,
// a sheet of every image with its id at 96 and at 144 DPI (the program
// stretches each image by DPI / 96, as the sheet does). Everything is drawn
// from numbers, so two runs give the same bytes.
//
// Each face says what it stands for by its shape, not only by its colour:
// the states of one control differ in where they are opaque (a thicker or
// larger outline while hovered, a dashed one while disabled, a filled box
// or a dot while on), and the symbols of the icons are cut out of them.
//
//   image_generator MANIFEST OUT-DIR [SHEET-DIR]
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Run {
    int first = 0;
    int count = 0;
    int width = 0;
    int height = 0;
    std::string kind;
};

bool ReadManifest(const std::string& path, std::vector<Run>* runs) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::istringstream fields(line);
        Run r;
        std::string size;
        char x = 0;
        if (!(fields >> r.first >> r.count >> size >> r.kind)) {
            std::cerr << path << ":" << number << ": expected FIRST COUNT WxH KIND\n";
            return false;
        }
        std::istringstream dims(size);
        if (!(dims >> r.width >> x >> r.height) || x != 'x' || r.width <= 0 || r.height <= 0 ||
            r.width > 1024 || r.height > 1024 || r.count <= 0 || r.count > 1000) {
            std::cerr << path << ":" << number << ": bad size or count\n";
            return false;
        }
        runs->push_back(r);
    }
    return true;
}

// --- Drawing helpers ----------------------------------------------------------

// Colours as 0xRRGGBB.
constexpr std::uint32_t kInk = 0x2D3138;       // dark text of the pages
constexpr std::uint32_t kGrey = 0x8A9099;      // outlines of controls that are off
constexpr std::uint32_t kPale = 0xC4C8CC;      // disabled controls
constexpr std::uint32_t kBlue = 0x2668C5;      // controls that are on, links
constexpr std::uint32_t kDeepBlue = 0x1B4F99;  // the same while hovered
constexpr std::uint32_t kOrange = 0xF29D1F;
constexpr std::uint32_t kRed = 0xD92C33;
constexpr std::uint32_t kGreen = 0x2E9E4F;
constexpr std::uint32_t kWhite = 0xFFFFFF;

void Colour(cairo_t* cr, std::uint32_t rgb, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                          (rgb & 0xFF) / 255.0, alpha);
}

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void Circle(cairo_t* cr, double cx, double cy, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
}

void Line(cairo_t* cr, double x1, double y1, double x2, double y2) {
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
}

// Strokes the current path in `rgb`, or cuts it out of what is drawn.
void Stroke(cairo_t* cr, double width, std::uint32_t rgb, bool cut = false, double alpha = 1.0) {
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    if (cut) {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_stroke(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        return;
    }
    Colour(cr, rgb, alpha);
    cairo_stroke(cr);
}

void Fill(cairo_t* cr, std::uint32_t rgb, bool cut = false) {
    if (cut) {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        return;
    }
    Colour(cr, rgb);
    cairo_fill(cr);
}

void Dashed(cairo_t* cr, double on, double off) {
    const double dashes[] = {on, off};
    cairo_set_dash(cr, dashes, 2, 0);
}

void Solid(cairo_t* cr) {
    cairo_set_dash(cr, nullptr, 0, 0);
}

// A tick inside the square (x, y, s, s).
void TickPath(cairo_t* cr, double x, double y, double s) {
    cairo_move_to(cr, x + s * 0.24, y + s * 0.52);
    cairo_line_to(cr, x + s * 0.42, y + s * 0.70);
    cairo_line_to(cr, x + s * 0.76, y + s * 0.32);
}

// A cross inside the square (x, y, s, s).
void CrossPath(cairo_t* cr, double x, double y, double s) {
    Line(cr, x + s * 0.32, y + s * 0.32, x + s * 0.68, y + s * 0.68);
    Line(cr, x + s * 0.68, y + s * 0.32, x + s * 0.32, y + s * 0.68);
}

// An exclamation mark centred on cx from `top` to `bottom` (the dot below).
void ExclamationPath(cairo_t* cr, double cx, double top, double bottom, double width) {
    Line(cr, cx, top, cx, bottom - 2.2 * width);
    Line(cr, cx, bottom, cx, bottom + 0.01);
}

// A lower-case "i" centred on cx.
void InfoPath(cairo_t* cr, double cx, double top, double bottom, double width) {
    Line(cr, cx, top, cx, top + 0.01);
    Line(cr, cx, top + 2.2 * width, cx, bottom);
}

// --- The faces ------------------------------------------------------------------

// The ring with a moving arc of an animation.
void DrawFrame(cairo_t* cr, double w, double h, int index, int count) {
    const double s = std::min(w, h);
    cairo_set_line_width(cr, s / 10);
    Colour(cr, 0xD9DEE5);
    Circle(cr, w / 2, h / 2, s * 0.38);
    cairo_stroke(cr);
    const double start = 2 * M_PI * index / count - M_PI / 2;
    Colour(cr, kBlue);
    cairo_arc(cr, w / 2, h / 2, s * 0.38, start, start + M_PI / 2);
    cairo_stroke(cr);
}

// The eight pieces of the window's shadow, in the order of the run: top
// left, left, top right, right, bottom left, bottom, bottom right, top. The
// shadow is darkest next to the window and fades outwards.
void DrawShade(cairo_t* cr, double w, double h, int index) {
    constexpr double kDarkest = 0.22;
    cairo_pattern_t* p = nullptr;
    auto linear = [&](double x0, double y0, double x1, double y1) {
        p = cairo_pattern_create_linear(x0, y0, x1, y1);
    };
    auto radial = [&](double cx, double cy) {
        p = cairo_pattern_create_radial(cx, cy, 0, cx, cy, std::max(w, h));
    };
    switch (index) {
        case 0:
            radial(w, h);
            break;
        case 1:
            linear(w, 0, 0, 0);
            break;
        case 2:
            radial(0, h);
            break;
        case 3:
            linear(0, 0, w, 0);
            break;
        case 4:
            radial(w, 0);
            break;
        case 5:
            linear(0, 0, 0, h);
            break;
        case 6:
            radial(0, 0);
            break;
        default:
            linear(0, h, 0, 0);
            break;
    }
    cairo_pattern_add_color_stop_rgba(p, 0, 0, 0, 0, kDarkest);
    cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 0);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
}

// The minimise button's four faces (normal, hover, pressed, disabled), then
// the close button's: the symbol alone, on a square while hovered, on a
// smaller square while pressed, faint while disabled.
void DrawWindowButton(cairo_t* cr, double w, double h, int index) {
    const bool close = index >= 4;
    const int state = index % 4;
    const double s = std::min(w, h);
    std::uint32_t symbol = kInk;
    double symbolAlpha = 1.0;
    if (state == 1 || state == 2) {
        const double inset = state == 2 ? s * 0.1 : 0;
        RoundRect(cr, inset, inset, w - 2 * inset, h - 2 * inset, state == 2 ? s * 0.12 : 0);
        Fill(cr, close ? (state == 2 ? 0xA50E16 : 0xE81123) : (state == 2 ? 0xB9BEC5 : 0xDDE1E6));
        symbol = close ? kWhite : kInk;
    } else if (state == 3) {
        symbol = kGrey;
        symbolAlpha = 0.35;
    }
    if (close)
        CrossPath(cr, w / 2 - s / 2, h / 2 - s / 2, s);
    else
        Line(cr, w * 0.34, h * 0.5, w * 0.66, h * 0.5);
    Stroke(cr, s / 18, symbol, false, symbolAlpha);
}

// A check box face. The run's order is that of the widgets' image ids:
// off disabled, on disabled, off, off hover, on, on hover.
void DrawCheck(cairo_t* cr, double w, double, int index) {
    const double s = w;
    switch (index) {
        case 0:  // off, disabled: a dashed outline
        case 1:  // on, disabled: the dashed outline and the tick
            Dashed(cr, s / 8, s / 8);
            RoundRect(cr, s * 0.1, s * 0.1, s * 0.8, s * 0.8, s * 0.12);
            Stroke(cr, s / 10, kPale);
            Solid(cr);
            if (index == 1) {
                TickPath(cr, 0, 0, s);
                Stroke(cr, s / 8, kPale);
            }
            break;
        case 2:  // off: a thin outline inside the face
            RoundRect(cr, s * 0.1, s * 0.1, s * 0.8, s * 0.8, s * 0.12);
            Stroke(cr, s / 10, kGrey);
            break;
        case 3:  // off, hovered: a thicker outline to the face's edge
            RoundRect(cr, s * 0.08, s * 0.08, s * 0.84, s * 0.84, s * 0.14);
            Stroke(cr, s / 6, kBlue);
            break;
        case 4:  // on: a filled box with the tick cut out
            RoundRect(cr, s * 0.06, s * 0.06, s * 0.88, s * 0.88, s * 0.14);
            Fill(cr, kBlue);
            TickPath(cr, 0, 0, s);
            Stroke(cr, s / 8, 0, true);
            break;
        default:  // on, hovered: the whole face filled, a bolder tick
            RoundRect(cr, 0, 0, s, s, s * 0.16);
            Fill(cr, kDeepBlue);
            TickPath(cr, 0, 0, s);
            Stroke(cr, s / 5.5, 0, true);
            break;
    }
}

// A radio button face, in the check box's order.
void DrawRadio(cairo_t* cr, double w, double, int index) {
    const double s = w, c = s / 2;
    switch (index) {
        case 0:
        case 1:
            Dashed(cr, s / 10, s / 5);
            Circle(cr, c, c, s * 0.4);
            Stroke(cr, s / 10, kPale);
            Solid(cr);
            if (index == 1) {
                Circle(cr, c, c, s * 0.16);
                Fill(cr, kPale);
            }
            break;
        case 2:
            Circle(cr, c, c, s * 0.4);
            Stroke(cr, s / 10, kGrey);
            break;
        case 3:
            Circle(cr, c, c, s * 0.41);
            Stroke(cr, s / 6, kBlue);
            break;
        case 4:
            Circle(cr, c, c, s * 0.4);
            Stroke(cr, s / 10, kBlue);
            Circle(cr, c, c, s * 0.2);
            Fill(cr, kBlue);
            break;
        default:
            Circle(cr, c, c, s * 0.41);
            Stroke(cr, s / 6, kDeepBlue);
            Circle(cr, c, c, s * 0.25);
            Fill(cr, kDeepBlue);
            break;
    }
}

// A round badge of `rgb` with a symbol cut out of it.
void Badge(cairo_t* cr, double w, double h, std::uint32_t rgb) {
    Circle(cr, w / 2, h / 2, std::min(w, h) * 0.47);
    Fill(cr, rgb);
}

void DrawWarning(cairo_t* cr, double w, double h) {
    // A triangle with rounded corners, the exclamation mark cut out.
    const double s = std::min(w, h);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, w / 2, s * 0.1);
    cairo_line_to(cr, s * 0.93, s * 0.88);
    cairo_line_to(cr, s * 0.07, s * 0.88);
    cairo_close_path(cr);
    Colour(cr, kOrange);
    cairo_set_line_width(cr, s * 0.1);
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
    ExclamationPath(cr, w / 2, s * 0.36, s * 0.76, s * 0.1);
    Stroke(cr, s * 0.11, 0, true);
}

void DrawInformation(cairo_t* cr, double w, double h, std::uint32_t rgb) {
    const double s = std::min(w, h);
    Badge(cr, w, h, rgb);
    InfoPath(cr, w / 2, s * 0.26, s * 0.74, s * 0.1);
    Stroke(cr, s * 0.12, 0, true);
}

void DrawError(cairo_t* cr, double w, double h) {
    Badge(cr, w, h, kRed);
    CrossPath(cr, 0, 0, std::min(w, h));
    Stroke(cr, std::min(w, h) * 0.13, 0, true);
}

void DrawValid(cairo_t* cr, double w, double h) {
    Badge(cr, w, h, kGreen);
    TickPath(cr, 0, 0, std::min(w, h));
    Stroke(cr, std::min(w, h) * 0.13, 0, true);
}

// White, for the title corner recolours its white to the brand's font colour.
void DrawHelp(cairo_t* cr, double w, double h) {
    const double s = std::min(w, h), c = s / 2;
    Circle(cr, c, c, s * 0.44);
    Stroke(cr, s / 14, kWhite);
    cairo_new_sub_path(cr);
    cairo_arc(cr, c, s * 0.39, s * 0.13, M_PI, 2.3 * M_PI);
    cairo_line_to(cr, c, s * 0.6);
    Stroke(cr, s / 11, kWhite);
    Line(cr, c, s * 0.74, c, s * 0.741);
    Stroke(cr, s / 9, kWhite);
}

void DrawGlobe(cairo_t* cr, double w, double h) {
    const double s = std::min(w, h), c = s / 2, r = s * 0.42;
    Circle(cr, c, c, r);
    Line(cr, c - r, c, c + r, c);
    Line(cr, c, c - r, c, c + r);
    Stroke(cr, s / 14, kWhite);
    cairo_save(cr);
    cairo_translate(cr, c, c);
    cairo_scale(cr, 0.45, 1.0);
    Circle(cr, 0, 0, r);
    cairo_restore(cr);
    Line(cr, c - r * 0.85, c - r * 0.5, c + r * 0.85, c - r * 0.5);
    Line(cr, c - r * 0.85, c + r * 0.5, c + r * 0.85, c + r * 0.5);
    Stroke(cr, s / 16, kWhite);
}

void DrawFolder(cairo_t* cr, double w, double h) {
    const double s = std::min(w, h);
    // The tab, then the body.
    RoundRect(cr, s * 0.06, s * 0.18, s * 0.42, s * 0.2, s * 0.06);
    Fill(cr, kBlue);
    RoundRect(cr, s * 0.06, s * 0.3, s * 0.88, s * 0.56, s * 0.08);
    Fill(cr, kBlue);
    Line(cr, s * 0.12, s * 0.42, s * 0.88, s * 0.42);
    Stroke(cr, s / 16, 0, true);
}

void DrawEye(cairo_t* cr, double w, double h, bool masked) {
    const double s = std::min(w, h), c = s / 2;
    cairo_move_to(cr, s * 0.06, c);
    cairo_curve_to(cr, s * 0.3, s * 0.16, s * 0.7, s * 0.16, s * 0.94, c);
    cairo_curve_to(cr, s * 0.7, s * 0.84, s * 0.3, s * 0.84, s * 0.06, c);
    cairo_close_path(cr);
    Stroke(cr, s / 12, 0x6C7075);
    Circle(cr, c, c, s * 0.15);
    Fill(cr, 0x6C7075);
    if (masked) {
        // The slash, with a gap cut on either side of it.
        Line(cr, s * 0.16, s * 0.88, s * 0.84, s * 0.12);
        Stroke(cr, s / 5, 0, true);
        Line(cr, s * 0.16, s * 0.88, s * 0.84, s * 0.12);
        Stroke(cr, s / 12, 0x6C7075);
    }
}

// The pictures of the pages: simple emblems of what each page is about.
void DrawInstall(cairo_t* cr, double w, double h) {
    const double s = std::min(w, h);
    // A tray with an arrow going down into it.
    cairo_move_to(cr, s * 0.14, s * 0.56);
    cairo_line_to(cr, s * 0.14, s * 0.86);
    cairo_line_to(cr, s * 0.86, s * 0.86);
    cairo_line_to(cr, s * 0.86, s * 0.56);
    Stroke(cr, s / 14, 0x44515E);
    Line(cr, s * 0.5, s * 0.1, s * 0.5, s * 0.64);
    Stroke(cr, s / 12, kBlue);
    cairo_move_to(cr, s * 0.32, s * 0.46);
    cairo_line_to(cr, s * 0.5, s * 0.66);
    cairo_line_to(cr, s * 0.68, s * 0.46);
    Stroke(cr, s / 12, kBlue);
}

void DrawUpdate(cairo_t* cr, double w, double h) {
    const double s = std::min(w, h), c = s / 2, r = s * 0.32;
    // Two arcs chasing each other, each with its arrowhead.
    for (int half = 0; half < 2; ++half) {
        const double from = half * M_PI + 0.35, to = half * M_PI + M_PI - 0.25;
        cairo_new_sub_path(cr);
        cairo_arc(cr, c, c, r, from, to);
        Stroke(cr, s / 12, kBlue);
        const double ex = c + r * std::cos(to), ey = c + r * std::sin(to);
        const double tx = -std::sin(to), ty = std::cos(to);  // direction of travel
        const double nx = std::cos(to), ny = std::sin(to);
        cairo_move_to(cr, ex + tx * s * 0.1, ey + ty * s * 0.1);
        cairo_line_to(cr, ex + nx * s * 0.1, ey + ny * s * 0.1);
        cairo_line_to(cr, ex - nx * s * 0.1, ey - ny * s * 0.1);
        cairo_close_path(cr);
        Fill(cr, kBlue);
    }
}

void DrawRepair(cairo_t* cr, double w, double h) {
    const double s = std::min(w, h);
    // A wrench lying across the square.
    cairo_save(cr);
    cairo_translate(cr, s / 2, s / 2);
    cairo_rotate(cr, -M_PI / 4);
    RoundRect(cr, -s * 0.07, -s * 0.05, s * 0.14, s * 0.46, s * 0.07);
    Fill(cr, 0x44515E);
    Circle(cr, 0, -s * 0.2, s * 0.18);
    Fill(cr, 0x44515E);
    // The jaw, an open slot at the head's end.
    cairo_rectangle(cr, -s * 0.065, -s * 0.42, s * 0.13, s * 0.2);
    Fill(cr, 0, true);
    cairo_restore(cr);
}

void DrawSuccess(cairo_t* cr, double w, double h) {
    DrawValid(cr, w, h);
}

void DrawFailure(cairo_t* cr, double w, double h) {
    DrawError(cr, w, h);
}

void DrawRegistration(cairo_t* cr, double w, double h) {
    const double s = std::min(w, h);
    // A screen on its stand, a cloud above it and the link between them.
    RoundRect(cr, s * 0.12, s * 0.46, s * 0.56, s * 0.36, s * 0.03);
    Stroke(cr, s / 28, 0x44515E);
    Line(cr, s * 0.4, s * 0.82, s * 0.4, s * 0.9);
    Line(cr, s * 0.28, s * 0.9, s * 0.52, s * 0.9);
    Stroke(cr, s / 28, 0x44515E);
    Circle(cr, s * 0.64, s * 0.24, s * 0.1);
    Circle(cr, s * 0.76, s * 0.2, s * 0.12);
    Circle(cr, s * 0.86, s * 0.27, s * 0.08);
    cairo_rectangle(cr, s * 0.6, s * 0.24, s * 0.28, s * 0.11);
    Fill(cr, kBlue);
    Dashed(cr, s / 30, s / 30);
    Line(cr, s * 0.52, s * 0.44, s * 0.68, s * 0.37);
    Stroke(cr, s / 40, kBlue);
    Solid(cr);
    TickPath(cr, s * 0.25, s * 0.49, s * 0.3);
    Stroke(cr, s / 22, kGreen);
}

// Ids that no page shows: a faint crossed frame.
void DrawUnused(cairo_t* cr, double w, double h) {
    cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    Line(cr, 0.5, 0.5, w - 0.5, h - 0.5);
    Stroke(cr, 1, kPale);
}

bool Draw(cairo_t* cr, const Run& run, int index) {
    const double w = run.width, h = run.height;
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    const std::string& k = run.kind;
    if (k == "frame")
        DrawFrame(cr, w, h, index, run.count);
    else if (k == "shade")
        DrawShade(cr, w, h, index);
    else if (k == "window-buttons")
        DrawWindowButton(cr, w, h, index);
    else if (k == "check")
        DrawCheck(cr, w, h, index);
    else if (k == "radio")
        DrawRadio(cr, w, h, index);
    else if (k == "warning")
        DrawWarning(cr, w, h);
    else if (k == "information")
        DrawInformation(cr, w, h, kBlue);
    else if (k == "information-grey")
        DrawInformation(cr, w, h, kGrey);
    else if (k == "error")
        DrawError(cr, w, h);
    else if (k == "valid")
        DrawValid(cr, w, h);
    else if (k == "help")
        DrawHelp(cr, w, h);
    else if (k == "globe")
        DrawGlobe(cr, w, h);
    else if (k == "folder")
        DrawFolder(cr, w, h);
    else if (k == "eye")
        DrawEye(cr, w, h, false);
    else if (k == "eye-masked")
        DrawEye(cr, w, h, true);
    else if (k == "install")
        DrawInstall(cr, w, h);
    else if (k == "update")
        DrawUpdate(cr, w, h);
    else if (k == "repair")
        DrawRepair(cr, w, h);
    else if (k == "success")
        DrawSuccess(cr, w, h);
    else if (k == "failure")
        DrawFailure(cr, w, h);
    else if (k == "registration")
        DrawRegistration(cr, w, h);
    else if (k == "unused")
        DrawUnused(cr, w, h);
    else
        return false;
    return true;
}

// --- Output ---------------------------------------------------------------------

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* Render(const Run& run, int index) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, run.width, run.height);
    cairo_t* cr = cairo_create(surface);
    const bool known = Draw(cr, run, index);
    cairo_destroy(cr);
    if (!known) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

bool Png(cairo_surface_t* surface, std::string* out) {
    out->clear();
    return cairo_surface_write_to_png_stream(surface, Append, out) == CAIRO_STATUS_SUCCESS;
}

bool Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void Le(std::string* out, unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An ICO file whose images are PNG streams.
std::string Ico(const std::vector<std::pair<int, std::string>>& images) {
    std::string out;
    Le(&out, 0, 2);
    Le(&out, 1, 2);
    Le(&out, static_cast<unsigned>(images.size()), 2);
    unsigned offset = 6 + 16 * static_cast<unsigned>(images.size());
    for (const auto& [size, png] : images) {
        out.push_back(static_cast<char>(size >= 256 ? 0 : size));
        out.push_back(static_cast<char>(size >= 256 ? 0 : size));
        Le(&out, 0, 2);  // colours, reserved
        Le(&out, 1, 2);  // planes
        Le(&out, 32, 2);
        Le(&out, static_cast<unsigned>(png.size()), 4);
        Le(&out, offset, 4);
        offset += static_cast<unsigned>(png.size());
    }
    for (const auto& image : images) out += image.second;
    return out;
}

// A digit as seven segments in the box (x, y, 4u, 7u).
void Digit(cairo_t* cr, int digit, double x, double y, double u) {
    static const int kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    const double r = x + 4 * u, m = y + 3.5 * u, b = y + 7 * u;
    const double lines[7][4] = {{x, y, r, y}, {r, y, r, m}, {r, m, r, b}, {x, b, r, b},
                                {x, m, x, b}, {x, y, x, m}, {x, m, r, m}};
    for (int i = 0; i < 7; ++i)
        if (kSegments[digit] & (1 << i))
            Line(cr, lines[i][0], lines[i][1], lines[i][2], lines[i][3]);
    Stroke(cr, u * 0.8, kInk);
}

// Every image on a light grey ground, each scaled by `scale` over a white
// left half and a dark right half (so that white faces show too) and
// labelled with its id: rows of cells as wide as the sheet allows, the
// images of up to 64 pixels first, then the larger ones.
bool Sheet(const std::vector<std::pair<int, cairo_surface_t*>>& images, double scale,
           const std::string& path) {
    constexpr int kSmall = 64, kColumns = 16, kGap = 8, kLabel = 16;
    const int smallCell = static_cast<int>(std::ceil(kSmall * scale)) + 2 * kGap;
    const int width = kColumns * smallCell;
    struct Place {
        int id;
        cairo_surface_t* surface;
        int x, y;
    };
    std::vector<Place> places;
    int x = 0, y = 0, rowHeight = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [id, s] : images) {
            const int iw = cairo_image_surface_get_width(s), ih = cairo_image_surface_get_height(s);
            const bool small = iw <= kSmall && ih <= kSmall;
            if (small != (pass == 0)) continue;
            const int cellW =
                small ? smallCell : static_cast<int>(std::ceil(iw * scale)) + 2 * kGap;
            const int cellH =
                static_cast<int>(std::ceil((small ? kSmall : ih) * scale)) + kLabel + 2 * kGap;
            if (x + cellW > width) {
                x = 0;
                y += rowHeight;
                rowHeight = 0;
            }
            places.push_back(Place{id, s, x + kGap, y + kGap});
            x += cellW;
            rowHeight = std::max(rowHeight, cellH);
        }
        // The larger images start a row of their own.
        x = 0;
        y += rowHeight;
        rowHeight = 0;
    }
    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, y);
    cairo_t* cr = cairo_create(sheet);
    Colour(cr, 0xEEF0F3);
    cairo_paint(cr);
    for (const Place& p : places) {
        const int iw = cairo_image_surface_get_width(p.surface);
        const int ih = cairo_image_surface_get_height(p.surface);
        cairo_save(cr);
        cairo_translate(cr, p.x, p.y);
        cairo_scale(cr, scale, scale);
        Colour(cr, kWhite);
        cairo_rectangle(cr, 0, 0, iw / 2.0, ih);
        cairo_fill(cr);
        Colour(cr, 0x44515E);
        cairo_rectangle(cr, iw / 2.0, 0, iw / 2.0, ih);
        cairo_fill(cr);
        cairo_set_source_surface(cr, p.surface, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        const std::string digits = std::to_string(p.id);
        const double u = 1.6;
        for (std::size_t i = 0; i < digits.size(); ++i)
            Digit(cr, digits[i] - '0', p.x + i * 6 * u, p.y + std::ceil(ih * scale) + 4, u);
    }
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(sheet, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(sheet);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: image_generator MANIFEST OUT-DIR [SHEET-DIR]\n";
        return 2;
    }
    const std::string dir = argv[2];
    std::vector<Run> runs;
    if (!ReadManifest(argv[1], &runs)) return 1;
    std::string script = "/* Made by image_generator from the image manifest. */\n";
    std::vector<std::pair<int, cairo_surface_t*>> drawn;
    int status = 0;
    for (const Run& run : runs) {
        for (int i = 0; i < run.count && status == 0; ++i) {
            const int id = run.first + i;
            cairo_surface_t* surface = Render(run, i);
            if (!surface) {
                std::cerr << "unknown kind of image: " << run.kind << "\n";
                status = 1;
                break;
            }
            drawn.emplace_back(id, surface);
            std::string png;
            const std::string file = dir + "/" + std::to_string(id) + ".png";
            if (!Png(surface, &png) || !Write(file, png)) {
                std::cerr << "cannot write " << file << "\n";
                status = 1;
                break;
            }
            script += std::to_string(id) + " PNG_IMAGE \"" + file + "\"\n";
        }
    }
    if (status == 0) {
        std::vector<std::pair<int, std::string>> icons;
        for (int size : {16, 32}) {
            cairo_surface_t* surface = Render(Run{0, 1, size, size, "install"}, 0);
            std::string png;
            const bool ok = surface && Png(surface, &png);
            if (surface) cairo_surface_destroy(surface);
            if (!ok) status = 1;
            icons.emplace_back(size, png);
        }
        const std::string ico = dir + "/program.ico";
        if (status == 0 && !Write(ico, Ico(icons))) status = 1;
        script += "1 ICON \"" + ico + "\"\n";
        if (status == 0 && !Write(dir + "/images.rc", script)) status = 1;
    }
    if (status == 0 && argc == 4) {
        for (int dpi : {96, 144}) {
            const std::string folder = std::string(argv[3]) + "/" + std::to_string(dpi);
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            if (error || !Sheet(drawn, dpi / 96.0, folder + "/sheet.png")) {
                std::cerr << "cannot write the sheet into " << folder << "\n";
                status = 1;
            }
        }
    }
    for (const auto& [id, surface] : drawn) cairo_surface_destroy(surface);
    return status;
}
