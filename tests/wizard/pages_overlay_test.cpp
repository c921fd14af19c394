// The overlay that darkens the wizard under a modal dialog: a layered tool
// window of its own class over the wizard's rectangle, made once and kept
// hidden between uses.
#include <gtest/gtest.h>

#include "pages_test_host.h"
#include "winsys/testing_ui.h"
#include "wizard/pages/error.h"
#include "wizard/pages/overlay.h"

namespace {

using namespace pages_test;
using TolvInstaller::OverlayWindow;

TEST_F(Pages, TheOverlayDarkensTheWizardAndIsKeptWhenHidden) {
    OverlayWindow overlay;
    // Without a wizard window nothing is made.
    overlay.Show(nullptr, nullptr, true);
    EXPECT_EQ(overlay.GetWindow(), nullptr);

    TolvInstaller::PageError* page = nullptr;
    PageDialog dialog(
        X(512), Y(512),
        [&](hosted_test::HostedDialog& d) { page = new TolvInstaller::PageError(&d); },
        {[&](hosted_test::HostedDialog& d) {
            page->Show();
            page->SetErrorText(u"The installation has been canceled by user.");
            d.Repaint();
            const std::uint32_t before = winsys::testing::CaptureWindow(nullptr).At(X(400), Y(300));
            EXPECT_EQ(before, 0xFFFFFFFFu);

            overlay.Show(d.Window(), &d, true);
            HWND window = overlay.GetWindow();
            ASSERT_NE(window, nullptr);
            char16_t name[64] = {};
            GetClassNameW(window, name, 64);
            EXPECT_EQ(std::u16string(name), u"TOLVInstallerOverlay");
            const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
            EXPECT_TRUE(exStyle & WS_EX_LAYERED);
            EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
            EXPECT_TRUE(IsWindowVisible(window));
            RECT wizard{}, covered{};
            GetWindowRect(d.Window(), &wizard);
            GetWindowRect(window, &covered);
            EXPECT_EQ(covered.left, wizard.left);
            EXPECT_EQ(covered.top, wizard.top);
            EXPECT_EQ(covered.right, wizard.right);
            EXPECT_EQ(covered.bottom, wizard.bottom);

            // Half-transparent 0x00204D over white.
            const winsys::testing::Pixels screen = winsys::testing::CaptureWindow(nullptr);
            const std::uint32_t dark = screen.At(X(400), Y(300));
            EXPECT_TRUE(hosted_test::Near(dark, 0xFF7F8FA6, 3)) << std::hex << dark;
            const int dpi = WTLWidgets::DpiScaler::Instance().GetDpiX();
            EXPECT_TRUE(winsys::testing::SaveWindowPng(
                nullptr, "snapshots/wizard/" + std::to_string(dpi) + "/overlay.png"));

            overlay.Show(d.Window(), &d, false);
            EXPECT_FALSE(IsWindowVisible(window));
            EXPECT_EQ(GetForegroundWindow(), d.Window());
            EXPECT_EQ(winsys::testing::CaptureWindow(nullptr).At(X(400), Y(300)), 0xFFFFFFFFu);
            // Shown again, it is the same window.
            overlay.Show(d.Window(), &d, true);
            EXPECT_EQ(overlay.GetWindow(), window);
            overlay.Show(d.Window(), &d, false);
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

}  // namespace
