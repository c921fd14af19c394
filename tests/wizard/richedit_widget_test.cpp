// The rich-edit box in a widget dialog: RTF given through SetRtfText shows
// its bold and red runs, the control's own scroll bar is cut off and the
// drawn thumb follows the wheel; without the bar the box takes its width.
#include "wizard/widgets/richedit_widget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/wizard/hosted_test_dialog.h"
#include "winsys/richedit.h"
#include "wizard/framework/rtf.h"

namespace {

using namespace WTLWidgets;
using hosted_test::HostedDialog;

using WidgetRichEdit = hosted_test::HostedWidgets;

std::u16string Message(bool bold = true) {
    std::u16string rtf =
        u"{\\rtf1\\ansi{\\fonttbl{\\f0 Segoe UI;}}{\\colortbl;\\red255\\green0\\blue0;}\\f0\\fs20 "
        u"Plain {";
    rtf += bold ? u"\\b " : u"";
    rtf += u"bold} and {\\cf1 red} words.\\par ";
    for (int i = 1; i <= 30; ++i) rtf += u"Line " + Core::ToWide(std::to_string(i)) + u"\\par ";
    return rtf + u"}";
}

RECT RegionBox(HWND control) {
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    RECT box{};
    if (GetWindowRgn(control, region) != 0) GetRgnBox(region, &box);
    DeleteObject(region);
    return box;
}

bool Red(std::uint32_t p) {
    return ((p >> 16) & 0xFF) > 180 && ((p >> 8) & 0xFF) < 80 && (p & 0xFF) < 80;
}

TEST_F(WidgetRichEdit, RtfShowsBoldAndRedRunsTheNativeBarNeverShowsAndTheThumbFollowsTheWheel) {
    RichEditWidget* box = nullptr;
    RichEditWidget* plain = nullptr;
    HostedDialog dialog(
        320, 200,
        [&](HostedDialog& d) {
            d.SetPadding(10, 10, 10, 10);
            box = new RichEditWidget(&d, 601, 300, 120);
            box->SetRtfText(Message());  // before the control exists: kept as the text
            box->Show();
            plain = new RichEditWidget(&d, 602, 300, 40);
            plain->SetRtfText(Message(false));
            plain->Show();
        },
        {[&](HostedDialog& d) {
            HWND control = box->GetControlWindow();
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(box->GetText(), u"");
            // Tabbing in selects nothing.
            EXPECT_EQ(SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL, 0);
            const int bar = GetSystemMetrics(SM_CXVSCROLL);
            RichEditWidgetScroll* scroll = box->GetScrollBar();
            ASSERT_NE(scroll, nullptr);
            EXPECT_EQ(scroll->GetX(), box->GetX() + box->GetWidth() - bar);
            EXPECT_EQ(scroll->GetWidth(), bar);
            EXPECT_EQ(RegionBox(control).right, box->GetWidth() - bar);
            EXPECT_GT(scroll->GetContentHeight(), box->GetHeight());

            auto pixels = d.Repaint();
            d.Snapshot("richedit");
            // The red run and the bold one.
            int red = 0;
            for (int y = box->GetY(); y < box->GetY() + box->GetHeight(); ++y)
                for (int x = box->GetX(); x < box->GetX() + box->GetWidth() - bar; ++x)
                    red += Red(pixels.At(x, y)) ? 1 : 0;
            EXPECT_GT(red, 5);
            // The same first line without the bold run has less ink.
            auto dark = [&](const RichEditWidget* b) {
                int n = 0;
                for (int y = b->GetY(); y < b->GetY() + 20; ++y)
                    for (int x = b->GetX(); x < b->GetX() + b->GetWidth() - bar; ++x) {
                        const std::uint32_t p = pixels.At(x, y);
                        n += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 300 ? 1 : 0;
                    }
                return n;
            };
            EXPECT_GT(dark(box), dark(plain) + 10);
            // The bar's column: the drawn thumb at the top over white, white
            // below it (no native bar).
            const int barX = scroll->GetX() + bar / 2;
            const std::uint32_t thumb = pixels.At(barX, box->GetY() + 2);
            EXPECT_TRUE(hosted_test::Near(thumb, 0xFF7F8FA6, 4)) << std::hex << thumb;
            EXPECT_EQ(pixels.At(barX, box->GetY() + box->GetHeight() - 2), 0xFFFFFFFFu);
            const int before = scroll->GetThumbPosition();
            EXPECT_EQ(before, 0);

            // The wheel over the box scrolls the control; the thumb follows.
            POINT screen{box->GetX() + 20, box->GetY() + 20};
            ClientToScreen(d.Window(), &screen);
            SendMessageW(d.Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)),
                         MAKELPARAM(screen.x, screen.y));
            EXPECT_GT(GetScrollPos(control, SB_VERT), 0);
            const int after = scroll->GetThumbPosition();
            EXPECT_GT(after, before);
            pixels = d.Repaint();
            d.Snapshot("richedit-scrolled");
            EXPECT_EQ(pixels.At(barX, box->GetY() + after - 1), 0xFFFFFFFFu);
            EXPECT_TRUE(hosted_test::Near(pixels.At(barX, box->GetY() + after + 2), 0xFF7F8FA6, 4));

            // Dragging the thumb scrolls the control to the end.
            EXPECT_EQ(scroll->OnMouseDown(barX, box->GetY() + after + 2, 0), kThumbPressed);
            d.Send(WM_MOUSEMOVE, barX, box->GetY() + box->GetHeight() + 50, MK_LBUTTON);
            d.Send(WM_LBUTTONUP, barX, 0);
            EXPECT_EQ(scroll->GetThumbPosition(), scroll->GetTrackLength());

            // Without the bar the box takes its whole width.
            box->RemoveScrollBar();
            EXPECT_EQ(box->GetScrollBar(), nullptr);
            EXPECT_EQ(RegionBox(control).right, box->GetWidth());
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

// A Korean text as the RTF builder writes it for the Korean interface is
// drawn in the set's Korean face: the same pixels as a document naming that
// face itself, and not those of the Chinese interface's serif face (before
// the set had CJK faces, all three drew the same boxes).
TEST_F(WidgetRichEdit, KoreanTextOfTheKoreanInterfaceDrawsInAKoreanFace) {
    const std::u16string text = u"\uD55C\uAD6D\uC5B4 \uC124\uCE58";
    TolvInstaller::RtfFormat big;
    big.fontSize = 40;
    TolvInstaller::RtfString korean("ko"), chinese("zh");
    korean.Append(text, big);
    chinese.Append(text, big);
    const std::u16string named =
        u"{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil Noto Sans CJK KR;}}\\f0\\fs40 " +
        Core::ToWide(TolvInstaller::EscapeRtfText(text)) + u"}";
    RichEditWidget* boxes[3] = {};
    HostedDialog dialog(
        320, 200,
        [&](HostedDialog& d) {
            d.SetPadding(10, 10, 10, 10);
            const std::u16string rtf[3] = {korean.ToString(), named, chinese.ToString()};
            for (int i = 0; i < 3; ++i) {
                boxes[i] = new RichEditWidget(&d, 611 + i, 300, 50);
                boxes[i]->SetRtfText(rtf[i]);
                boxes[i]->Show();
            }
        },
        {[&](HostedDialog& d) {
            auto pixels = d.Repaint();
            d.Snapshot("richedit-korean");
            auto box = [&](const RichEditWidget* b) {
                std::vector<std::uint32_t> out;
                for (int y = b->GetY(); y < b->GetY() + b->GetHeight(); ++y)
                    for (int x = b->GetX(); x < b->GetX() + b->GetWidth() - 20; ++x)
                        out.push_back(pixels.At(x, y));
                return out;
            };
            const auto drawn = box(boxes[0]);
            EXPECT_GT(std::count_if(drawn.begin(), drawn.end(),
                                    [](std::uint32_t p) { return (p & 0xFF) < 128; }),
                      100);
            EXPECT_EQ(drawn, box(boxes[1]));
            EXPECT_NE(drawn, box(boxes[2]));
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

}  // namespace
