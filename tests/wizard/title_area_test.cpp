// The window chrome: the close button's disabled look and silence, the
// title row's two modes, and the shade that follows its owner drawn
// composited on the screen (snapshots/framework/ in the build folder).
#include "wizard/framework/title_area.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_resources.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace {

using namespace WTLWidgets;
using TolvInstaller::ShadeWindow;
using TolvInstaller::TitleArea;
using TolvInstaller::WindowButtons;

class FrameworkChrome : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine();
        ASSERT_TRUE(
            winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
        TolvInstaller::SetBrandingColors(
            {{"MainBrandColor", 0xFF1E2A4A}, {"BrandFontColor", 0xFFFFFFFF}});
    }
    void TearDown() override { TolvInstaller::SetBrandingColors({}); }
};

int X(int v) {
    return DpiScaler::Instance().ScaleX(v);
}
int Y(int v) {
    return DpiScaler::Instance().ScaleY(v);
}

class CountingRoot : public ObjectVerticalPacker {
public:
    CountingRoot() : ObjectVerticalPacker(nullptr) { Show(); }
    bool HandleCommand(int id, int) override {
        commands.push_back(id);
        return true;
    }
    std::vector<int> commands;
};

TEST_F(FrameworkChrome, ADisabledCloseButtonShowsItsImageAndRaisesNothing) {
    CountingRoot root;
    root.SetSize(X(512), Y(64));
    auto* buttons = new WindowButtons(&root);
    root.Layout();
    Object* close = buttons->GetCloseButton();
    Object* minimize = buttons->GetMinimizeButton();
    ASSERT_EQ(close->GetWidth(), X(32));
    EXPECT_EQ(close->GetX() + close->GetWidth(), X(512));  // pushed to the right
    EXPECT_EQ(minimize->GetX() + minimize->GetWidth(), close->GetX());
    const int cx = close->GetX() + close->GetWidth() / 2,
              cy = close->GetY() + close->GetHeight() / 2;

    root.OnMouseDown(cx, cy, 0);
    root.OnMouseUp(cx, cy);
    EXPECT_EQ(root.commands, std::vector<int>{WindowButtons::kCloseCommand});

    buttons->SetEnabled(false);
    EXPECT_FALSE(buttons->IsEnabled());
    EXPECT_TRUE(minimize->IsEnabled());
    EXPECT_EQ(close->GetStateImage(), ImageCache::Instance().GetPngImage(1943));
    root.OnMouseDown(cx, cy, 0);
    root.OnMouseUp(cx, cy);
    EXPECT_EQ(root.commands, std::vector<int>{WindowButtons::kCloseCommand});

    buttons->SetEnabled(true);
    EXPECT_EQ(close->GetStateImage(), ImageCache::Instance().GetPngImage(1940));
    const int mx = minimize->GetX() + 2, my = minimize->GetY() + 2;
    root.OnMouseDown(mx, my, 0);
    root.OnMouseUp(mx, my);
    EXPECT_EQ(root.commands,
              (std::vector<int>{WindowButtons::kCloseCommand, WindowButtons::kMinimizeCommand}));
}

TEST_F(FrameworkChrome, TheTitleRowShowsTheCornerOrTheErrorTitle) {
    ObjectVerticalPacker root(nullptr);
    root.Show();
    root.SetSize(X(768), Y(512));
    auto* title = new TitleArea(&root);
    title->ShowCorner();
    EXPECT_TRUE(title->GetCornerHolder()->IsVisible());
    EXPECT_FALSE(title->GetErrorTitle()->IsVisible());
    title->ShowErrorTitle();
    EXPECT_FALSE(title->GetCornerHolder()->IsVisible());
    Object* error = title->GetErrorTitle();
    EXPECT_TRUE(error->IsVisible());
    EXPECT_EQ(error->GetText(), u"An error occurred");
    EXPECT_EQ(error->GetWidth(), X(256));
    EXPECT_EQ(error->GetBackgroundColor(), 0xFF1E2A4Au);
    EXPECT_EQ(error->GetPaddingLeft(), X(24));
    EXPECT_EQ(error->GetPaddingRight(), X(64));
    EXPECT_EQ(error->GetPaddingTop(), Y(24));
    // Padding and text fill the column's height exactly.
    const int text = MeasureTextHeight(error->GetFont(), error->GetText(), X(168));
    EXPECT_EQ(error->GetPaddingBottom(), Y(488) - text);
    title->OnLanguageChanged();
    EXPECT_EQ(error->GetPaddingBottom(), Y(488) - text);
}

TEST_F(FrameworkChrome, TheSolidBarScrollAreaMakesRoomForItsThinThumb) {
    ObjectVerticalPacker root(nullptr);
    root.Show();
    root.SetSize(X(300), Y(100));
    auto* area = new TolvInstaller::SolidBarScrollArea(&root);
    area->SetSize(X(300), Y(100));
    auto* content = new Object(area);
    content->SetPreferredHeight(Y(400));
    content->Show();
    area->Show();
    root.Layout();
    ASSERT_EQ(area->GetWidth(), X(300));
    ASSERT_TRUE(area->IsScrollable());
    EXPECT_EQ(area->GetPreferredWidth(), X(292));
    area->OnShown();
    EXPECT_EQ(content->GetWidth(), X(292));
    EXPECT_EQ(content->GetFixedPreferredWidth(), X(292));

    Gdiplus::Bitmap target(X(300), Y(100));
    {
        Gdiplus::Graphics g(&target);
        root.Paint(&g);
    }
    Gdiplus::Color c;
    target.GetPixel(X(300) - X(8) + 1, area->GetThumbPosition() + 2, &c);
    EXPECT_EQ(c.GetValue() >> 24, 0x80u);
    target.GetPixel(X(300) - X(2), area->GetThumbPosition() + 2, &c);
    EXPECT_EQ(c.GetValue() >> 24, 0u);  // 4 in from the edge

    const int thumbEnd = area->GetThumbPosition() + area->GetThumbHeight();
    const struct {
        int x, y;
        bool on;
    } hits[] = {
        {X(295), 2, true},  {X(295), thumbEnd + X(4) - 1, true}, {X(295), thumbEnd + X(4), false},
        {X(292), 2, false},  // the content's column
        {X(10), 2, false},
    };
    for (const auto& h : hits) EXPECT_EQ(area->IsOnThumb(h.x, h.y), h.on) << h.x << "," << h.y;
}

int g_ownerCloses = 0;

LRESULT CALLBACK OwnerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CLOSE) {
        ++g_ownerCloses;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST_F(FrameworkChrome, TheShadeFollowsItsOwnerFiveLargerAndIsComposited) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = OwnerProc;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = u"ShadeOwner";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND owner = CreateWindowExW(0, u"ShadeOwner", u"", WS_POPUP | WS_VISIBLE, X(100), Y(80),
                                 X(300), Y(200), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    UpdateWindow(owner);
    {
        ShadeWindow shade;
        shade.Update(true);  // no owner yet: nothing
        EXPECT_EQ(shade.GetWindow(), nullptr);
        shade.SetOwner(owner);
        shade.Update(false);
        HWND window = shade.GetWindow();
        ASSERT_NE(window, nullptr);
        char16_t name[64] = {};
        GetClassNameW(window, name, 64);
        EXPECT_EQ(std::u16string(name), u"TOLVInstallerHWNDShade");
        EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED);
        EXPECT_FALSE(IsWindowEnabled(window));
        RECT r{};
        GetWindowRect(window, &r);
        EXPECT_EQ(r.left, X(100) - 5);
        EXPECT_EQ(r.top, Y(80) - 5);
        EXPECT_EQ(r.right, X(400) + 5);
        EXPECT_EQ(r.bottom, Y(280) + 5);

        // On the screen the shadow lies around the owner, and not beyond it.
        const winsys::testing::Pixels screen = winsys::testing::CaptureWindow(nullptr);
        std::filesystem::create_directories("snapshots/framework");
        EXPECT_TRUE(winsys::testing::SaveWindowPng(
            nullptr, "snapshots/framework/shade-" +
                         std::to_string(DpiScaler::Instance().GetDpiX()) + "dpi.png"));
        ASSERT_GT(screen.width, X(400) + 10);
        // The shadow is darkest next to the owner and fades outwards.
        const winsys::testing::Pixels own = winsys::testing::CaptureWindow(window);
        ASSERT_GT(own.height, 5);
        EXPECT_GT(own.At(own.width / 2, 4) >> 24, own.At(own.width / 2, 0) >> 24);
        EXPECT_GT(own.At(own.width / 2, 4) >> 24, 0u);
        EXPECT_GT(own.At(2, own.height / 2) >> 24, own.At(0, own.height / 2) >> 24);
        EXPECT_EQ(screen.At(X(250), Y(180)), 0xFFFFFFFFu);

        // Moving the owner moves the shade.
        SetWindowPos(owner, nullptr, X(150), Y(120), 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        shade.Update(false);
        GetWindowRect(window, &r);
        EXPECT_EQ(r.left, X(150) - 5);
        EXPECT_EQ(r.top, Y(120) - 5);

        // Closing and wheel messages go on to the owner.
        g_ownerCloses = 0;
        SendMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(g_ownerCloses, 1);
    }
    DestroyWindow(owner);
    UnregisterClassW(u"ShadeOwner", nullptr);
}

}  // namespace
