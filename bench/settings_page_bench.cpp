// The installation-settings page with all nine summary rows: one setting
// changes (a row's value, and every other round its highlight), then the
// page refreshes every row, thins its lines and is laid out and repainted
// through the widget library; beside the direct pangocairo frame of the
// drawing benchmarks, in the same run, at 96 and 144 DPI. Prints the best
// of five alternating rounds in milliseconds per frame and the ratio, and
// a repaint without changes, which is most of the cost: the page draws
// more texts than the frame. Goal: at most 2.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame/direct_frame.h"
#include "frame/dpi_runs.h"
#include "logic/installer_logic_base.h"
#include "program_resources.h"
#include "winsys/gdiplus.h"
#include "winsys/testing.h"
#include "winsys/windows.h"
#include "wizard/framework/page_elements.h"
#include "wizard/settings/installation_settings_page.h"
#include "wizard/widgets/images.h"

namespace {

using namespace TolvInstaller;

constexpr int kFrames = 60;
constexpr int kRows = 9;

// A row whose values the benchmark sets.
struct Row : SettingsPanelTraits {
    Row(std::u16string t, std::u16string v) : title(std::move(t)), value(std::move(v)) {}
    std::u16string GetTitle() override { return title; }
    std::u16string GetValue() override { return value; }
    std::u16string GetWarning() override { return u"Required"; }
    bool IsHighlighted() override { return highlighted; }
    bool IsApplicable() override { return true; }
    bool IsChangeable() override { return true; }
    WizardPage* GetPage() override { return nullptr; }
    std::u16string title, value;
    bool highlighted = false;
};

class Logic : public InstallerLogicBase {
protected:
    void OnMstServicesSetUp() override {}
    void OnInstallationServicesSetUp() override {}
};

class Wizard : public SettingsWizard {
public:
    void ShowPage(WizardPage*) override {}
    bool WasSettingsPageShown() const override { return true; }
    void SetSettingsPageFlag(bool) override {}
    void ShowInstallationSettings() override {}
    void CheckInstallationOptionsAgain() override {}
};

class SummaryPage {
public:
    SummaryPage() {
        const auto& dpi = WTLWidgets::DpiScaler::Instance();
        width_ = dpi.ScaleX(WizardPage::kPageWidth);
        height_ = dpi.ScaleY(WizardPage::kPageHeight);
        window_ = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, width_, height_,
                                  nullptr, nullptr, nullptr, nullptr);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        root_ = std::make_unique<WTLWidgets::ObjectVerticalPacker>(nullptr);
        page_ = new PageInstallationSettings(root_.get(), std::make_shared<Logic>(), &wizard_);
        const char16_t* rows[kRows][2] = {
            {u"What to install", u"Agent for Windows\nTray Monitor"},
            {u"Registration", u"Not registered"},
            {u"vCenter Server or ESXi host", u"esx.example.local"},
            {u"Installation path", u"C:\\Program Files\\Harvil\n700 MB required on C:"},
            {u"Logon account", u"Use a system account"},
            {u"Logon account on the domain controller", u"Create a new account"},
            {u"HTTP proxy server", u"Disabled"},
            {u"Archive persistent cache", u"D:\\cache"},
            {u"FIPS-compliant mode", u"Disabled"},
        };
        for (const auto& row : rows) {
            rows_.push_back(std::make_shared<Row>(row[0], row[1]));
            page_->AddSettingsPanel(rows_.back());
        }
        root_->SetSize(width_, height_);
        root_->Show();
        page_->Show();
        root_->Layout();
    }
    ~SummaryPage() {
        root_.reset();
        DestroyWindow(window_);
    }
    // One setting changes: every row is refreshed, the page laid out again
    // and repainted.
    void ChangeAndPaint() {
        ++round_;
        Row& path = *rows_[3];
        path.value = round_ % 2 ? u"C:\\Program Files\\Harvil\n700 MB required on C:"
                                : u"D:\\Harvil\n700 MB required on D:";
        rows_[2]->highlighted = round_ % 4 == 0;
        page_->Show();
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
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    int width_ = 0;
    int height_ = 0;
    HWND window_ = nullptr;
    Wizard wizard_;
    std::unique_ptr<WTLWidgets::ObjectVerticalPacker> root_;
    PageInstallationSettings* page_ = nullptr;
    std::vector<std::shared_ptr<Row>> rows_;
    int round_ = 0;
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
            if (std::sscanf(line, "bench_settings_page ratio %lf", &ratio) == 1)
                worst = std::max(worst, ratio);
        });
        if (!ran) return 1;
        std::printf("bench_settings_page: worst ratio %.2f (goal <= 2): %s\n", worst,
                    worst <= 2.0 ? "met" : "missed");
        return 0;
    }
    const int dpi = std::atoi(argv[1]);
    winsys::testing::CreateMachine("display:\n  dpi: " + std::to_string(dpi) + "\n");
    if (!winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize())) return 1;
    SetBrandingColors({{"DelimiterColor", 0xFFD4DADE}, {"PageBackgroundColor", 0xFFF6F6F7}});
    SummaryPage page;
    bench_frame::DirectPainter direct(dpi);
    // Alternate the sides, and take each side's best round: the machine is
    // shared.
    double pageMs = 1e9, directMs = 1e9, paintMs = 1e9;
    for (int round = 0; round < 5; ++round) {
        directMs = std::min(directMs, MsPerFrame([&] { direct.Paint(); }));
        pageMs = std::min(pageMs, MsPerFrame([&] { page.ChangeAndPaint(); }));
        paintMs = std::min(paintMs, MsPerFrame([&] { page.Paint(); }));
    }
    const bench_frame::Layout frame = bench_frame::LayOut(dpi);
    std::printf(
        "bench_settings_page %d DPI (page %d x %d, %d rows): change, refresh, relayout and repaint "
        "%.3f ms/frame, repaint without changes %.3f ms/frame; direct pangocairo frame (%d x %d) "
        "%.3f ms/frame\n",
        dpi, page.Width(), page.Height(), kRows, pageMs, paintMs, frame.width, frame.height,
        directMs);
    std::printf("bench_settings_page ratio %.2f\n", pageMs / directMs);
    return 0;
}
