// The reference frame of the drawing benchmarks: the wizard's typical page
// (a background, 20 labels, 8 images, 4 rounded buttons with captions)
// painted straight through cairo and pango, with the same fonts and the
// same unhinted text options as winsys uses, so that a benchmark can put
// the cost of its own path beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench_frame {

// The frame's size at 96 DPI.
constexpr int kWidth = 768;
constexpr int kHeight = 512;
constexpr int kLabels = 20;
constexpr int kImages = 8;
constexpr int kButtons = 4;
constexpr int kImageSize = 48;  // the images' own size, drawn scaled to the DPI

// Where the frame's parts go at `dpi`, in pixels.
struct Layout {
    int width = 0, height = 0;
    struct Box {
        double x, y, w, h;
    };
    std::vector<Box> labels, images, buttons;
    double fontPixels = 0;
    double radius = 0;
};
Layout LayOut(int dpi);

// The caption of label `i`.
const char16_t* LabelText(int i);
const char16_t* ButtonText(int i);

// The 48 x 48 image the frames draw: premultiplied ARGB rows.
std::vector<uint32_t> ImagePixels();
// The same image as PNG bytes.
std::string ImagePng();

// Paints frames into a bitmap of its own with cairo and pango.
class DirectPainter {
public:
    explicit DirectPainter(int dpi);
    ~DirectPainter();
    DirectPainter(const DirectPainter&) = delete;
    DirectPainter& operator=(const DirectPainter&) = delete;
    void Paint();
    // A pixel of the last frame (0xAARRGGBB).
    uint32_t Pixel(int x, int y) const;

private:
    struct State;
    State* state_;
};

}  // namespace bench_frame
