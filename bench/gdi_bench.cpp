// A wizard-like frame of 768 x 512 (at 96 DPI; 1152 x 768 at 144): a
// background, 20 labels, 8 stretched images and 4 rounded buttons with
// captions, painted through winsys's GDI+ on a window's DC, beside the
// same frame painted straight through cairo and pango, in the same run, at
// 96 and 144 DPI. Prints the best of five rounds in milliseconds per frame
// and the ratio. Goal: at most 1.5.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "frame/direct_frame.h"
#include "frame/frame_image.h"
#include "winsys/gdiplus.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

using namespace Gdiplus;

constexpr int kFrames = 60;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct WinsysPainter {
    explicit WinsysPainter(int dpi) : layout(bench_frame::LayOut(dpi)) {
        window = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, layout.width,
                                 layout.height, nullptr, nullptr, nullptr, nullptr);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        image = bench_frame::LoadImageBitmap();
        font = new Font(u"Segoe UI", static_cast<REAL>(layout.fontPixels), FontStyleRegular,
                        UnitPixel);
        bold =
            new Font(u"Segoe UI", static_cast<REAL>(layout.fontPixels), FontStyleBold, UnitPixel);
        centred = StringFormat::GenericTypographic()->Clone();
        centred->SetAlignment(StringAlignmentCenter);
        centred->SetLineAlignment(StringAlignmentCenter);
    }
    ~WinsysPainter() {
        delete centred;
        delete bold;
        delete font;
        delete image;
        DestroyWindow(window);
    }
    void Paint() {
        HDC dc = GetDC(window);
        {
            Graphics g(dc);
            g.Clear(Color(0xFF, 0xE0, 0xE4, 0xE7));
            SolidBrush text(Color(0xFF, 0x21, 0x21, 0x21));
            for (int i = 0; i < bench_frame::kLabels; ++i) {
                const auto& b = layout.labels[i];
                g.DrawString(bench_frame::LabelText(i), -1, font,
                             RectF(static_cast<REAL>(b.x), static_cast<REAL>(b.y),
                                   static_cast<REAL>(b.w), static_cast<REAL>(b.h)),
                             StringFormat::GenericTypographic(), &text);
            }
            for (const auto& b : layout.images)
                g.DrawImage(image,
                            RectF(static_cast<REAL>(b.x), static_cast<REAL>(b.y),
                                  static_cast<REAL>(b.w), static_cast<REAL>(b.h)),
                            0, 0, bench_frame::kImageSize, bench_frame::kImageSize, UnitPixel);
            g.SetSmoothingMode(SmoothingModeAntiAlias);
            SolidBrush face(Color(0xFF, 0, 0x66, 0xCC)), white(Color(0xFF, 0xFF, 0xFF, 0xFF));
            const REAL d = static_cast<REAL>(2 * layout.radius);
            for (int i = 0; i < bench_frame::kButtons; ++i) {
                const auto& b = layout.buttons[i];
                const REAL x = static_cast<REAL>(b.x), y = static_cast<REAL>(b.y),
                           w = static_cast<REAL>(b.w), h = static_cast<REAL>(b.h);
                GraphicsPath path;
                path.AddArc(x + w - d, y, d, d, 270, 90);
                path.AddArc(x + w - d, y + h - d, d, d, 0, 90);
                path.AddArc(x, y + h - d, d, d, 90, 90);
                path.AddArc(x, y, d, d, 180, 90);
                path.CloseFigure();
                g.FillPath(&face, &path);
                g.DrawString(bench_frame::ButtonText(i), -1, bold, RectF(x, y, w, h), centred,
                             &white);
            }
        }
        ReleaseDC(window, dc);
    }
    bench_frame::Layout layout;
    HWND window = nullptr;
    Bitmap* image = nullptr;
    Font* font = nullptr;
    Font* bold = nullptr;
    StringFormat* centred = nullptr;
};

template <typename P>
double MsPerFrame(P& painter) {
    painter.Paint();  // warm caches
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) painter.Paint();
    return Seconds(start) * 1000.0 / kFrames;
}

}  // namespace

int main() {
    int worst = 0;
    double worstRatio = 0;
    for (int dpi : {96, 144}) {
        winsys::testing::CreateMachine("display:\n  dpi: " + std::to_string(dpi) + "\n");
        WinsysPainter ours(dpi);
        bench_frame::DirectPainter direct(dpi);
        // Alternate the sides so that neither has the machine to itself, and
        // take each side's best round: the machine is shared.
        double oursMs = 1e9, directMs = 1e9;
        for (int round = 0; round < 5; ++round) {
            directMs = std::min(directMs, MsPerFrame(direct));
            oursMs = std::min(oursMs, MsPerFrame(ours));
        }
        const double ratio = oursMs / directMs;
        std::printf(
            "bench_gdi %d DPI (%d x %d): winsys %.3f ms/frame, direct pangocairo %.3f ms/frame, "
            "ratio %.2f\n",
            dpi, ours.layout.width, ours.layout.height, oursMs, directMs, ratio);
        if (ratio > worstRatio) {
            worstRatio = ratio;
            worst = dpi;
        }
    }
    std::printf("bench_gdi: worst ratio %.2f at %d DPI (goal <= 1.5): %s\n", worstRatio, worst,
                worstRatio <= 1.5 ? "met" : "missed");
    return 0;
}
