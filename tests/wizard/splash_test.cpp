// The splash screen: its size and place at the run's DPI, its animation
// under the virtual clock (one frame a 25 ms tick, none after Hide), a
// second run after Hide, and the fonts a Windows XP profile chooses.
// Snapshots go to snapshots/framework/ in the build folder.
#include "wizard/framework/splash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/windows_service.h"
#include "program_resources.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace {

using TolvInstaller::SplashScreen;

const std::string kSnapshots = "snapshots/framework";

std::string SnapshotName(const std::string& what) {
    std::filesystem::create_directories(kSnapshots);
    return kSnapshots + "/" + what + "-" +
           std::to_string(WTLWidgets::DpiScaler::Instance().GetDpiX()) + "dpi.png";
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The splash with the test's stages run one per posted message once the
// window is up.
class StagedSplash : public SplashScreen {
public:
    using Stage = std::function<void(StagedSplash&)>;
    explicit StagedSplash(std::vector<Stage> stages) : stages_(std::move(stages)) {}

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override {
        const LRESULT result = SplashScreen::OnInitDialog(wParam, lParam);
        next_ = 0;
        PostMessageW(Window(), WM_APP, 0, 0);
        return result;
    }
    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override {
        if (message == WM_APP) {
            if (next_ < stages_.size()) {
                stages_[next_++](*this);
                if (Window()) PostMessageW(window, WM_APP, 0, 0);
            }
            return TRUE;
        }
        if (message == WM_TIMER) ++ticks;
        return SplashScreen::ProcessWindowMessage(window, message, wParam, lParam, result);
    }
    void SetStages(std::vector<Stage> stages) { stages_ = std::move(stages); }

    int ticks = 0;

private:
    std::vector<Stage> stages_;
    std::size_t next_ = 0;
};

class FrameworkSplash : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine();
        ASSERT_TRUE(
            winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
        winsys::testing::UseVirtualClock(true);
    }
    void TearDown() override { winsys::testing::UseVirtualClock(false); }
};

TEST_F(FrameworkSplash, CentredAnimatedAndSilentAfterHide) {
    const WTLWidgets::DpiScaler& dpi = WTLWidgets::DpiScaler::Instance();
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    HWND window = nullptr;
    StagedSplash splash({
        [&](StagedSplash& s) {
            window = s.Window();
            RECT r{};
            GetWindowRect(window, &r);
            EXPECT_EQ(r.right - r.left, dpi.ScaleX(768));
            EXPECT_EQ(r.bottom - r.top, dpi.ScaleY(512));
            EXPECT_EQ(r.left - desktop.left, desktop.right - r.right);
            EXPECT_EQ(r.top - desktop.top, desktop.bottom - r.bottom);
            ASSERT_NE(s.GetAnimation(), nullptr);
            EXPECT_EQ(s.GetAnimation()->GetAnimationFrames().size(), 72u);
            EXPECT_EQ(s.GetAnimation()->GetCurrentFrame(), 0u);
            // The image is centred with 208 above it; the text follows 16 below.
            const WTLWidgets::Object* image = s.GetAnimation();
            EXPECT_EQ(image->GetY(), dpi.ScaleY(208));
            EXPECT_LE(std::abs(image->GetX() - (s.GetWidth() - image->GetX() - image->GetWidth())),
                      1);
            EXPECT_EQ(s.GetLabel()->GetY(), image->GetY() + image->GetHeight() + dpi.ScaleY(16));
            EXPECT_EQ(s.GetLabel()->GetText(), u"Loading...");
            UpdateWindow(window);
            EXPECT_TRUE(winsys::testing::SaveWindowPng(window, SnapshotName("splash-frame0")));
            const winsys::testing::Pixels pixels = winsys::testing::CaptureWindow(window);
            EXPECT_EQ(pixels.At(2, 2), 0xFFFFFFFFu);
        },
        [&](StagedSplash& s) {
            winsys::testing::AdvanceClock(24);
            Pump();
            EXPECT_EQ(s.ticks, 0);
            winsys::testing::AdvanceClock(1);
            Pump();
            EXPECT_EQ(s.ticks, 1);
            EXPECT_EQ(s.GetAnimation()->GetCurrentFrame(), 1u);
            UpdateWindow(window);
            EXPECT_TRUE(winsys::testing::SaveWindowPng(window, SnapshotName("splash-frame1")));
        },
        [&](StagedSplash& s) {
            winsys::testing::AdvanceClock(25);
            Pump();
            EXPECT_EQ(s.ticks, 2);
            EXPECT_EQ(s.GetAnimation()->GetCurrentFrame(), 2u);
            UpdateWindow(window);
            EXPECT_TRUE(winsys::testing::SaveWindowPng(window, SnapshotName("splash-frame2")));
        },
        [&](StagedSplash& s) { s.Hide(); },
    });
    splash.Show();
    EXPECT_NE(window, nullptr);
    // No tick after Hide, however long the clock runs.
    winsys::testing::AdvanceClock(1000);
    Pump();
    EXPECT_EQ(splash.ticks, 2);
    EXPECT_EQ(splash.GetAnimation()->GetCurrentFrame(), 2u);

    // Shown again, it runs with the same widgets and animates again.
    WTLWidgets::Object* animation = splash.GetAnimation();
    splash.SetStages({
        [&](StagedSplash& s) {
            EXPECT_EQ(s.GetAnimation(), animation);
            winsys::testing::AdvanceClock(25);
            Pump();
            EXPECT_EQ(s.ticks, 3);
        },
        [&](StagedSplash& s) { s.Hide(); },
    });
    splash.Show();
    EXPECT_EQ(splash.GetAnimation()->GetCurrentFrame(), 3u);
}

// A label in the fonts a Windows XP machine chooses, drawn in a window.
class FontSample : public TolvInstaller::BaseDialog<FontSample> {
public:
    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override {
        BaseDialogBase::OnInitDialog(wParam, lParam);
        const TolvInstaller::FontFamilies fonts =
            TolvInstaller::FontFamiliesFor(::IsWindowsVersionAtLeast(6, 0, 0, 0));
        family = fonts.regular;
        auto* label = TolvInstaller::CreateLabel(this, u"Loading... " + fonts.regular);
        label->SetFontFamily(fonts.regular);
        auto* light = TolvInstaller::CreateLabel(this, u"Light: " + fonts.light);
        light->SetFontFamily(fonts.light);
        const WTLWidgets::DpiScaler& dpi = WTLWidgets::DpiScaler::Instance();
        SetWindowPos(Window(), nullptr, 0, 0, dpi.ScaleX(320), dpi.ScaleY(80), SWP_NOZORDER);
        SetSize(dpi.ScaleX(320), dpi.ScaleY(80));
        Realize();
        PostMessageW(Window(), WM_APP, 0, 0);
        return 0;
    }
    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override {
        if (message == WM_APP) {
            UpdateWindow(window);
            saved = winsys::testing::SaveWindowPng(window, SnapshotName("fonts-windows-xp"));
            const std::vector<winsys::testing::TextRun> runs = winsys::testing::PaintedText(window);
            for (const auto& run : runs)
                if (run.text.find(u"Loading") != std::u16string::npos) drawn = run.text;
            EndDialog(1);
            return TRUE;
        }
        return BaseDialogBase::ProcessWindowMessage(window, message, wParam, lParam, result);
    }
    std::u16string family;
    std::u16string drawn;
    bool saved = false;
};

TEST(FrameworkFonts, WindowsXpChoosesTahomaAndVistaOnSegoeUi) {
    winsys::testing::CreateMachine(
        "windows: {major: 5, minor: 1, build: 2600, service_pack_major: 2, product_type: "
        "workstation}\nprocess: {bits: 32}\nprocessor: {architecture: x86}\n");
    ASSERT_TRUE(winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
    EXPECT_FALSE(::IsWindowsVersionAtLeast(6, 0, 0, 0));
    EXPECT_TRUE(::IsWindowsVersionAtLeast(5, 1, 2, 2600));
    FontSample sample;
    EXPECT_EQ(sample.DoModal(nullptr), 1);
    EXPECT_EQ(sample.family, u"Tahoma");
    EXPECT_TRUE(sample.saved);
    EXPECT_EQ(sample.drawn, u"Loading... Tahoma");

    winsys::testing::CreateMachine("windows: {major: 6, minor: 0, build: 6002}\n");
    EXPECT_TRUE(::IsWindowsVersionAtLeast(6, 0, 0, 0));
    EXPECT_EQ(TolvInstaller::FontFamiliesFor(true).regular, u"Segoe UI");
}

}  // namespace
