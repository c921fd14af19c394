// The scroll area in a widget dialog: thumb, track and maximum over the
// content, wheel steps and their limits, dragging the thumb, painting and
// hosted controls moved and clipped with the offset, Tab scrolling a box
// into view, and content that fits behaving as a plain packer.
#include "wizard/widgets/scroll_area.h"

#include <gtest/gtest.h>

#include "support/wizard/hosted_test_dialog.h"
#include "wizard/widgets/checkable.h"

namespace {

using namespace WTLWidgets;
using hosted_test::HostedDialog;

using WidgetScrollArea = hosted_test::HostedWidgets;

constexpr std::uint32_t kBarColor = 0xFF607D8B;
constexpr std::uint32_t kBoxColor = 0xFF4CAF50;
constexpr std::uint32_t kBelowColor = 0xFFFFC107;
constexpr int kBarWidth = 8;

// A solid bar at the right edge.
class SolidBar : public ScrollArea {
public:
    using ScrollArea::ScrollArea;
    void PaintScrollBar(Gdiplus::Graphics* graphics) override {
        Gdiplus::SolidBrush brush{Gdiplus::Color(kBarColor)};
        graphics->FillRectangle(&brush, GetX() + GetWidth() - kBarWidth,
                                GetY() + GetThumbPosition(), kBarWidth, GetThumbHeight());
    }
    bool IsOnThumb(int x, int y) override {
        const int top = GetY() + GetThumbPosition();
        return x >= GetX() + GetWidth() - kBarWidth && y >= top && y < top + GetThumbHeight();
    }
};

// An area 300 wide and 100 high with a minimum thumb of 20, shown.
SolidBar* Area(Object* parent) {
    auto* area = new SolidBar(parent, 20);
    area->SetSize(300, 100);
    area->Show();
    return area;
}

Object* Box(Object* parent, int width, int height, std::uint32_t colour) {
    auto* box = new Object(parent);
    box->SetSize(width, height);
    box->SetBackgroundColor(colour);
    box->Show();
    return box;
}

WPARAM Wheel(int delta) {
    return MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(delta)));
}

TEST_F(WidgetScrollArea, ThumbTrackMaximumWheelAndDragFollowTheContent) {
    SolidBar* area = nullptr;
    Object* box = nullptr;
    HintEditBoxWidget* edit = nullptr;
    HostedDialog dialog(
        300, 200,
        [&](HostedDialog& d) {
            area = Area(&d);
            area->AddSpacer(280, 150, 0);
            box = Box(area, 280, 50, kBoxColor);
            edit = new HintEditBoxWidget(u"Inside", area, 520, 280, 30, u"Segoe UI", 10.0f, false,
                                         false, false);
            edit->Show();
            edit->SetClipObject(area);
            area->AddSpacer(280, 170, 0);
            Box(&d, 300, 100, kBelowColor);
        },
        {[&](HostedDialog& d) {
            EXPECT_EQ(area->GetContentHeight(), 400);
            EXPECT_TRUE(area->IsScrollable());
            EXPECT_EQ(area->GetThumbHeight(), 25);
            EXPECT_EQ(area->GetTrackLength(), 75);
            EXPECT_EQ(area->GetMaxScroll(), 300);
            EXPECT_EQ(area->GetThumbPosition(), 0);
            // Unscrolled: the box lies below the area's window and is cut.
            auto pixels = d.Repaint();
            EXPECT_EQ(pixels.At(10, 160), kBelowColor);
            EXPECT_EQ(pixels.At(295, 5), kBarColor);
            // The edit control lies below the area too: nothing of it shows.
            HWND control = edit->GetControlWindow();
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(edit->GetY(), 202);
            auto regionBox = [&] {
                HRGN region = CreateRectRgn(0, 0, 0, 0);
                RECT box{};
                if (GetWindowRgn(control, region) != 0) GetRgnBox(region, &box);
                DeleteObject(region);
                return box;
            };
            EXPECT_EQ(regionBox().bottom - regionBox().top, 0);

            // The wheel: 30 a notch, down to the maximum and back to 0.
            POINT screen{50, 50};
            ClientToScreen(d.Window(), &screen);
            SendMessageW(d.Window(), WM_MOUSEWHEEL, Wheel(-120), MAKELPARAM(screen.x, screen.y));
            EXPECT_EQ(area->GetScrollPosition(), 30);
            for (int i = 0; i < 12; ++i) area->OnMouseWheel(50, 50, Wheel(-120), 0);
            EXPECT_EQ(area->GetScrollPosition(), 300);
            EXPECT_EQ(area->GetThumbPosition(), 75);
            for (int i = 0; i < 12; ++i) area->OnMouseWheel(50, 50, Wheel(120), 0);
            EXPECT_EQ(area->GetScrollPosition(), 0);

            // Dragging the thumb by 25 pixels scrolls by 100.
            EXPECT_EQ(area->OnMouseDown(296, 10, 0), kThumbPressed);
            EXPECT_TRUE(area->IsDragging());
            EXPECT_EQ(d.GetCapture(), area);
            d.Send(WM_MOUSEMOVE, 296, 35, MK_LBUTTON);
            EXPECT_EQ(area->GetScrollPosition(), 100);
            EXPECT_EQ(area->GetThumbPosition(), 25);
            d.Send(WM_LBUTTONUP, 10, 190);  // released anywhere
            EXPECT_FALSE(area->IsDragging());
            EXPECT_EQ(d.GetCapture(), nullptr);

            // Scrolled by 100: the box shows at 50..100, cut at the area's
            // bottom; the control moves up by the offset and is clipped.
            pixels = d.Repaint();
            d.Snapshot("scroll-area");
            EXPECT_EQ(pixels.At(10, 60), kBoxColor);
            EXPECT_EQ(pixels.At(10, 99), kBoxColor);
            EXPECT_EQ(pixels.At(10, 100), kBelowColor);
            // At 115 the control's top 13 rows show, the rest is cut.
            area->ScrollTo(115);
            pixels = d.Repaint();
            d.Snapshot("scroll-area-control");
            RECT r{};
            GetWindowRect(control, &r);
            POINT origin{0, 0};
            ClientToScreen(d.Window(), &origin);
            EXPECT_EQ(r.top - origin.y, 202 - 115);
            EXPECT_EQ(regionBox().top, 0);
            EXPECT_EQ(regionBox().bottom, 13);
            EXPECT_EQ(pixels.At(270, 95), 0xFFFFFFFFu);   // the control, inside the area
            EXPECT_EQ(pixels.At(270, 105), kBelowColor);  // its cut part
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

TEST_F(WidgetScrollArea, TabToABoxBelowTheFoldScrollsItsBottomToTheAreasBottom) {
    SolidBar* area = nullptr;
    CheckBox* box = nullptr;
    HostedDialog dialog(300, 150,
                        [&](HostedDialog& d) {
                            area = Area(&d);
                            area->AddSpacer(280, 230, 0);
                            box = new CheckBox(area, 31, 16, 16);
                            area->AddSpacer(280, 200, 0);
                        },
                        {[&](HostedDialog& d) {
                             EXPECT_EQ(area->GetScrollPosition(), 0);
                             ASSERT_NE(box->GetFocusHelper(), nullptr);
                             SetFocus(d.GetTabStopWindow());
                             winsys::testing::TapKey(VK_TAB);
                         },
                         [&](HostedDialog& d) {
                             d.Pump();
                             EXPECT_EQ(GetFocus(), box->GetFocusHelper());
                             EXPECT_EQ(box->GetY() + box->GetHeight() - area->GetScrollPosition(),
                                       area->GetY() + area->GetHeight());
                             // A box above the visible part comes back to the top.
                             area->ScrollToEnd();
                             area->OnChildFocused(box);
                             EXPECT_EQ(box->GetY() - area->GetScrollPosition(), area->GetY());
                         }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

TEST_F(WidgetScrollArea, ContentThatFitsPaintsAndTakesTheMouseAsAPlainPacker) {
    SolidBar* area = nullptr;
    CheckBox* box = nullptr;
    HostedDialog dialog(300, 150,
                        [&](HostedDialog& d) {
                            area = Area(&d);
                            box = new CheckBox(area, 32, 300, 40);
                        },
                        {[&](HostedDialog& d) {
                            EXPECT_FALSE(area->IsScrollable());
                            EXPECT_EQ(area->GetThumbPosition(), 0);
                            area->OnMouseWheel(50, 10, Wheel(-120), 0);
                            EXPECT_EQ(area->GetScrollPosition(), 0);
                            // A press where a thumb would be reaches the child instead.
                            EXPECT_EQ(area->OnMouseDown(296, 10, 0), 32);
                            area->OnMouseUp(296, 10);
                            EXPECT_FALSE(area->IsDragging());
                            const auto pixels = d.Repaint();
                            EXPECT_NE(pixels.At(296, 5), kBarColor);
                        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

}  // namespace
