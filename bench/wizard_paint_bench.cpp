// The wizard window's paint cost beside the reference frame: (a) the first
// paint of a wizard, from WM_INITDIALOG to the painted window with its
// title area and pages; (b) a page switch with its relayout and repaint;
// (c) the direct pangocairo frame of the same size, in the same run, at 96
// and 144 DPI. Prints each in milliseconds (best of five alternating
// rounds), a/c and b/c. Goal: b/c at most 2, and b under one 16 ms frame at
// 144 DPI (reported, not asserted).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/logic_base.h"
#include "app/preset.h"
#include "frame/direct_frame.h"
#include "frame/dpi_runs.h"
#include "program_resources.h"
#include "winsys/testing.h"
#include "winsys/windows.h"
#include "wizard/branding.h"
#include "wizard/widgets/images.h"
#include "wizard/widgets/label.h"
#include "wizard/window/wizard_window.h"

namespace {

using namespace TolvInstaller;
using Clock = std::chrono::steady_clock;

constexpr int kFirstPaints = 10;
constexpr int kSwitches = 60;

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

class BenchPage : public NavigationWizardPage {
public:
    BenchPage(WTLWidgets::Object* parent, const std::u16string& title)
        : NavigationWizardPage(parent) {
        CreateHeader(title);
        for (int i = 0; i < bench_frame::kLabels; ++i) {
            auto* label = new WTLWidgets::Label(GetContentArea(), bench_frame::LabelText(i));
            label->Show();
        }
        AddButton(kBackCommand, u"BACK", kDeclineStyle);
        AddButton(kNextCommand, u"NEXT", kConfirmStyle);
        CreateFooter();
        Hide();
    }
};

WizardPageSet BenchPages() {
    auto page = [](const std::u16string& title) {
        return [title](WTLWidgets::Object* parent, WizardWindow&) -> WizardPage* {
            return new BenchPage(parent, title);
        };
    };
    WizardPageSet pages;
    pages.language = page(u"Language");
    pages.infiniteProgress = page(u"Preparing");
    pages.error = page(u"Error");
    pages.help = page(u"Help");
    pages.preparingIssues = page(u"Preparing issues");
    pages.progress = page(u"Progress");
    pages.completed = page(u"Completed");
    return pages;
}

class BenchPreset : public ZarurOroZorInstallerPreset {};

// Its phases post the next step at once; once the interface is up it
// paints, measures and ends.
class BenchWizard : public WizardWindow {
public:
    explicit BenchWizard(bool switches) : WizardWindow(BenchPages()), switches_(switches) {
        logic_ = std::make_shared<LogicBase>();
        logic_->SetPreset(std::make_shared<BenchPreset>());
        logic_->SetBranding(std::make_shared<NeutralBranding>());
    }
    std::u16string GetCancelledText() override { return u"Cancelled"; }
    std::u16string GetCancelConfirmationText() override { return u"Cancel?"; }
    std::shared_ptr<LogicBase> GetLogic() override { return logic_; }
    void InitializeOpenssl() override { PostMessageW(Window(), kOpensslDoneMessage, 0, 0); }
    void InitializeBranding() override { PostMessageW(Window(), kBrandingDoneMessage, 0, 0); }
    void CheckLaunchConditions() override {}
    void StartScenario() override {}
    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override {
        start_ = Clock::now();
        return WizardWindow::OnInitDialog(wParam, lParam);
    }
    void InitializeUi() override {
        WizardWindow::InitializeUi();
        ShowPage(GetPreparingIssuesPage());
        Repaint();
        firstPaintMs = Ms(start_, Clock::now());
        if (switches_) {
            // Warm the caches of both pages, then switch between them.
            ShowPage(GetErrorPage());
            Repaint();
            const auto from = Clock::now();
            for (int i = 0; i < kSwitches; ++i) {
                ShowPage(i % 2 ? GetErrorPage() : GetCompletedPage());
                Repaint();
            }
            switchMs = Ms(from, Clock::now()) / kSwitches;
        }
        Close();
    }
    double firstPaintMs = 0;
    double switchMs = 0;

private:
    // The relayouts the widgets asked for (message 1025), then the paint of
    // what they left invalid, as the next WM_PAINT would paint it (of the
    // whole window when they asked for none).
    void Repaint() {
        MSG m;
        bool relaid = false;
        while (PeekMessageW(&m, Window(), kRelayoutMessage, kRelayoutMessage, PM_REMOVE)) {
            DispatchMessageW(&m);
            relaid = true;
        }
        if (!relaid) InvalidateRect(Window(), nullptr, TRUE);
        UpdateWindow(Window());
    }
    bool switches_;
    Clock::time_point start_;
    std::shared_ptr<LogicBase> logic_;
};

double FirstPaint() {
    double total = 0;
    for (int i = 0; i < kFirstPaints; ++i) {
        BenchWizard wizard(false);
        wizard.Run();
        total += wizard.firstPaintMs;
    }
    return total / kFirstPaints;
}

double PageSwitch() {
    BenchWizard wizard(true);
    wizard.Run();
    return wizard.switchMs;
}

double DirectFrame(bench_frame::DirectPainter& direct) {
    direct.Paint();
    const auto from = Clock::now();
    for (int i = 0; i < kSwitches; ++i) direct.Paint();
    return Ms(from, Clock::now()) / kSwitches;
}

}  // namespace

int main(int argc, char** argv) {
    // The DPI is read once per process: each DPI runs in a child of its own.
    if (argc < 2) {
        double worst = 0;
        double switch144 = 0;
        const bool ran = bench_frame::RunEachDpiInChild(argv[0], [&](int dpi, const char* line) {
            double b = 0, ratio = 0;
            if (std::sscanf(line, "bench_wizard_paint switch %lf b/c %lf", &b, &ratio) == 2) {
                worst = std::max(worst, ratio);
                if (dpi == 144) switch144 = b;
            }
        });
        if (!ran) return 1;
        std::printf(
            "bench_wizard_paint: worst b/c %.2f (goal <= 2): %s; page switch at 144 DPI %.3f ms "
            "(goal < 16): %s\n",
            worst, worst <= 2.0 ? "met" : "missed", switch144, switch144 < 16.0 ? "met" : "missed");
        return 0;
    }
    const int dpi = std::atoi(argv[1]);
    winsys::testing::CreateMachine("display:\n  dpi: " + std::to_string(dpi) + "\n");
    if (!winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize())) return 1;
    bench_frame::DirectPainter direct(dpi);
    double a = 1e9, b = 1e9, c = 1e9;
    for (int round = 0; round < 5; ++round) {
        c = std::min(c, DirectFrame(direct));
        a = std::min(a, FirstPaint());
        b = std::min(b, PageSwitch());
    }
    std::printf(
        "bench_wizard_paint %d DPI: (a) first paint %.3f ms, (b) page switch and repaint %.3f ms, "
        "(c) direct pangocairo frame %.3f ms; a/c %.2f, b/c %.2f\n",
        dpi, a, b, c, a / c, b / c);
    std::printf("bench_wizard_paint switch %.3f b/c %.2f\n", b, b / c);
    return 0;
}
