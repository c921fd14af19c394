// A wizard page of 60 widgets (20 labels, 8 images and 4 colour buttons in
// rows, with the packers and spacers around them) laid out again and
// repainted through the widget library after one label's text changes,
// beside the reference frame of the same parts painted straight through
// cairo and pango, in the same run, at 96 and 144 DPI. Also prints a
// repaint without changes, which the measurement caches keep free of text
// layout. Prints the best of five alternating rounds in milliseconds per
// frame and the ratio. Goal: at most 2.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame/direct_frame.h"
#include "frame/dpi_runs.h"
#include "frame/frame_image.h"
#include "winsys/gdiplus.h"
#include "winsys/testing.h"
#include "winsys/windows.h"
#include "wizard/widgets/images.h"
#include "wizard/widgets/label.h"
#include "wizard/widgets/packer.h"

namespace {

using namespace WTLWidgets;

constexpr int kFrames = 60;

class WidgetPage {
public:
    explicit WidgetPage(int dpi)
        : layout_(bench_frame::LayOut(dpi)), image_(bench_frame::LoadImageBitmap()) {
        window_ = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, layout_.width,
                                  layout_.height, nullptr, nullptr, nullptr, nullptr);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        const DpiScaler& s = DpiScaler::Instance();
        root_ = std::make_unique<ObjectVerticalPacker>(nullptr);
        root_->SetBackgroundColor(0xFFE0E4E7);
        root_->SetPadding(s.ScaleX(24), s.ScaleX(24), s.ScaleY(16), s.ScaleY(16));
        int widgets = 0;
        auto spacer = [&](PageObjectPacker* in, int w, int h) {
            in->AddSpacer(w, h, 0);
            ++widgets;
        };
        for (int row = 0; row < 4; ++row) {
            auto* line = new ObjectHorizontalPacker(root_.get());
            line->Show();
            ++widgets;
            for (int i = 0; i < 5; ++i) {
                auto* label = new Label(line, bench_frame::LabelText(row * 5 + i));
                label->SetTextColor(0xFF212121);
                label->SetFontSize(11.0f);
                label->Show();
                labels_.push_back(label);
                ++widgets;
                spacer(line, s.ScaleX(12), 0);
            }
            spacer(root_.get(), 0, s.ScaleY(12));
        }
        auto* images = new ObjectHorizontalPacker(root_.get());
        images->Show();
        ++widgets;
        for (int i = 0; i < bench_frame::kImages; ++i) {
            CreateImageWidget(images, image_.get());
            ++widgets;
            if (i % 4 == 3) spacer(images, s.ScaleX(16), 0);
        }
        spacer(root_.get(), 0, s.ScaleY(16));
        auto* buttons = new ObjectHorizontalPacker(root_.get());
        buttons->Show();
        ++widgets;
        for (int i = 0; i < bench_frame::kButtons; ++i) {
            new ColorButton(buttons, bench_frame::ButtonText(i), 100 + i, s.ScaleX(96),
                            s.ScaleX(200), s.ScaleY(32), s.ScaleX(8), 10.0f, u"Segoe UI",
                            StateColors(0xFF0066CC), StateColors(0xFF0066CC),
                            StateColors(0xFFFFFFFF), 1, true, 4);
            ++widgets;
        }
        while (widgets < 60) spacer(root_.get(), 0, 0);
        root_->SetSize(layout_.width, layout_.height);
        root_->Show();
        root_->Layout();
    }
    ~WidgetPage() {
        root_.reset();
        DestroyWindow(window_);
    }
    // One label's text changes: the page lays out again and repaints.
    void ChangeAndPaint() {
        flip_ = !flip_;
        labels_[7]->SetText(flip_ ? u"Choose the components" : u"Choose the features");
        root_->Layout();
        Paint();
    }
    void Paint() {
        HDC dc = GetDC(window_);
        {
            Gdiplus::Graphics g(dc);
            root_->Paint(&g);
        }
        ReleaseDC(window_, dc);
    }
    const bench_frame::Layout& Frame() const { return layout_; }

private:
    bench_frame::Layout layout_;
    std::unique_ptr<Gdiplus::Bitmap> image_;
    HWND window_ = nullptr;
    std::unique_ptr<ObjectVerticalPacker> root_;
    std::vector<Label*> labels_;
    bool flip_ = false;
};

template <typename F>
double MsPerFrame(F&& frame) {
    return bench_frame::MsPerFrame(frame, kFrames);
}

}  // namespace

int main(int argc, char** argv) {
    // The DPI is read once per process: each DPI runs in a child of its own.
    if (argc < 2) {
        double worst = 0;
        const bool ran = bench_frame::RunEachDpiInChild(argv[0], [&](int, const char* line) {
            double ratio = 0;
            if (std::sscanf(line, "bench_widgets ratio %lf", &ratio) == 1)
                worst = std::max(worst, ratio);
        });
        if (!ran) return 1;
        std::printf("bench_widgets: worst ratio %.2f (goal <= 2): %s\n", worst,
                    worst <= 2.0 ? "met" : "missed");
        return 0;
    }
    const int dpi = std::atoi(argv[1]);
    winsys::testing::CreateMachine("display:\n  dpi: " + std::to_string(dpi) + "\n");
    WidgetPage page(dpi);
    bench_frame::DirectPainter direct(dpi);
    // Alternate the sides, and take each side's best round: the machine is
    // shared.
    double changedMs = 1e9, unchangedMs = 1e9, directMs = 1e9;
    for (int round = 0; round < 5; ++round) {
        directMs = std::min(directMs, MsPerFrame([&] { direct.Paint(); }));
        changedMs = std::min(changedMs, MsPerFrame([&] { page.ChangeAndPaint(); }));
        unchangedMs = std::min(unchangedMs, MsPerFrame([&] { page.Paint(); }));
    }
    std::printf(
        "bench_widgets %d DPI (%d x %d, 60 widgets): text change, relayout and repaint %.3f "
        "ms/frame, repaint without changes %.3f ms/frame, direct pangocairo frame %.3f ms/frame\n",
        dpi, page.Frame().width, page.Frame().height, changedMs, unchangedMs, directMs);
    std::printf("bench_widgets ratio %.2f\n", changedMs / directMs);
    return 0;
}
