// Draws the program's images from their manifest: a PNG per image, the
// program icon (an ICO holding PNG images of 16 and 32 pixels) and the
// resource-script lines that name them. Everything is drawn from numbers,
// so two runs give the same bytes.
//
//   image_generator MANIFEST OUT-DIR
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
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
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Run r;
        std::string size;
        char x = 0;
        if (!(fields >> r.first >> r.count >> size >> r.kind)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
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

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void Draw(cairo_t* cr, const Run& run, int index) {
    const double w = run.width, h = run.height, s = std::min(w, h);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (run.kind == "frame") {
        cairo_set_line_width(cr, s / 10);
        cairo_set_source_rgba(cr, 0.85, 0.87, 0.9, 1);
        cairo_arc(cr, w / 2, h / 2, s * 0.38, 0, 2 * M_PI);
        cairo_stroke(cr);
        const double start = 2 * M_PI * index / run.count - M_PI / 2;
        cairo_set_source_rgba(cr, 0.0, 0.4, 0.8, 1);
        cairo_arc(cr, w / 2, h / 2, s * 0.38, start, start + M_PI / 2);
        cairo_stroke(cr);
    } else if (run.kind == "check") {
        const bool checked = index % 2 == 1;
        const double shade = 1.0 - 0.06 * (index / 2);
        RoundRect(cr, 0.5, 0.5, w - 1, h - 1, s / 6);
        cairo_set_source_rgba(cr, checked ? 0.0 : shade, checked ? 0.4 * shade : shade,
                              checked ? 0.8 * shade : shade, 1);
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 1);
        cairo_set_source_rgba(cr, 0.45, 0.47, 0.5, 1);
        cairo_stroke(cr);
        if (checked) {
            cairo_set_source_rgba(cr, 1, 1, 1, 1);
            cairo_set_line_width(cr, s / 8);
            cairo_move_to(cr, w * 0.25, h * 0.5);
            cairo_line_to(cr, w * 0.43, h * 0.7);
            cairo_line_to(cr, w * 0.75, h * 0.3);
            cairo_stroke(cr);
        }
    } else if (run.kind == "button") {
        // The run holds the minimise button's four faces, then the close
        // button's: normal, hover, pressed, disabled.
        const double hover = 0.1 * (index % 4);
        cairo_set_source_rgba(cr, 0.2 + hover, 0.2 + hover, 0.22 + hover, 1);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_set_line_width(cr, s / 16);
        if (index >= 4) {
            cairo_move_to(cr, w * 0.35, h * 0.35);
            cairo_line_to(cr, w * 0.65, h * 0.65);
            cairo_move_to(cr, w * 0.65, h * 0.35);
            cairo_line_to(cr, w * 0.35, h * 0.65);
        } else {
            cairo_move_to(cr, w * 0.33, h * 0.5);
            cairo_line_to(cr, w * 0.67, h * 0.5);
        }
        cairo_stroke(cr);
    } else if (run.kind == "icon") {
        const double hue = (run.first + index) % 7 / 7.0;
        cairo_set_source_rgba(cr, 0.2 + 0.6 * hue, 0.5, 0.9 - 0.6 * hue, 1);
        cairo_arc(cr, w / 2, h / 2, s * 0.45, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_rectangle(cr, w * 0.45, h * 0.25, w * 0.1, h * 0.35);
        cairo_rectangle(cr, w * 0.45, h * 0.67, w * 0.1, h * 0.1);
        cairo_fill(cr);
    } else {
        cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, h);
        cairo_pattern_add_color_stop_rgba(p, 0, 0.95, 0.96, 0.98, 1);
        cairo_pattern_add_color_stop_rgba(p, 1, 0.1 + 0.05 * index, 0.4, 0.7, 1);
        cairo_set_source(cr, p);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        cairo_pattern_destroy(p);
        cairo_set_source_rgba(cr, 0.3, 0.3, 0.35, 1);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
        cairo_stroke(cr);
    }
}

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

bool Png(const Run& run, int index, std::string* out) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, run.width, run.height);
    cairo_t* cr = cairo_create(surface);
    Draw(cr, run, index);
    cairo_destroy(cr);
    out->clear();
    const bool ok = cairo_surface_write_to_png_stream(surface, Append, out) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: image_generator MANIFEST OUT-DIR\n";
        return 2;
    }
    const std::string dir = argv[2];
    std::vector<Run> runs;
    if (!ReadManifest(argv[1], &runs)) return 1;
    std::string script = "/* Made by image_generator from the image manifest. */\n";
    for (const Run& run : runs) {
        for (int i = 0; i < run.count; ++i) {
            const int id = run.first + i;
            std::string png;
            const std::string file = dir + "/" + std::to_string(id) + ".png";
            if (!Png(run, i, &png) || !Write(file, png)) {
                std::cerr << "cannot write " << file << "\n";
                return 1;
            }
            script += std::to_string(id) + " PNG_IMAGE \"" + file + "\"\n";
        }
    }
    std::vector<std::pair<int, std::string>> icons;
    for (int size : {16, 32}) {
        std::string png;
        Run badge{0, 1, size, size, "icon"};
        if (!Png(badge, 0, &png)) return 1;
        icons.emplace_back(size, png);
    }
    const std::string ico = dir + "/program.ico";
    if (!Write(ico, Ico(icons))) return 1;
    script += "1 ICON \"" + ico + "\"\n";
    if (!Write(dir + "/images.rc", script)) return 1;
    return 0;
}
