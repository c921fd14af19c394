// The markup static in a widget dialog: a link of three words drawn
// underlined in the link colour, clicks on each word reporting the target,
// the hand cursor and the hovered link; the character set by locale.
#include "wizard/widgets/markup_static.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/wizard/hosted_test_dialog.h"

namespace {

using namespace WTLWidgets;
using hosted_test::HostedDialog;
using hosted_test::Scale;

using WidgetMarkup = hosted_test::HostedWidgets;

constexpr const char16_t* kText =
    u"Read <url='https://help.example/a'>the help pages</url> first, then <b>continue</b>.";

int R(std::uint32_t p) {
    return (p >> 16) & 0xFF;
}
int G(std::uint32_t p) {
    return (p >> 8) & 0xFF;
}
int B(std::uint32_t p) {
    return p & 0xFF;
}
// An antialiased pixel of the link colour RGB(0, 102, 204) on white has
// blue over green over red; one of black has all three alike.
bool OfLinkColour(std::uint32_t p) {
    return B(p) >= G(p) && G(p) >= R(p);
}
bool Grey(std::uint32_t p) {
    return std::abs(R(p) - B(p)) <= 3 && std::abs(R(p) - G(p)) <= 3;
}

TEST_F(WidgetMarkup, ThreeLinkedWordsDrawUnderlinedInTheLinkColourAndEachClickReportsTheTarget) {
    ObjectCStaticEx* text = nullptr;
    HostedDialog dialog(
        Scale(420), Scale(80),
        [&](HostedDialog& d) {
            d.SetPadding(Scale(10), Scale(10), Scale(10), Scale(10));
            text = new ObjectCStaticEx(&d, Scale(400), Scale(30));
            text->SetFontSize(11.0f);
            text->SetTextColor(0xFF000000);
            text->SetText(kText);
            text->Show();
        },
        {[&](HostedDialog& d) {
            HWND window = text->GetControlWindow();
            ASSERT_NE(window, nullptr);
            const auto pixels = d.Repaint();
            d.Snapshot("markup-link");
            const auto& runs = text->GetStatic().GetRuns();
            const Markup::Run* link = nullptr;
            for (const auto& run : runs)
                if (!run.link.empty()) link = &run;
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(link->link, u"https://help.example/a");
            EXPECT_EQ(text->GetStatic().GetPlainText(),
                      u"Read the help pages first, then continue.");
            // In dialog coordinates: the control lies at the widget.
            const int left = text->GetX() + link->x;
            const int top = text->GetY() + link->y;
            // Every inked pixel of the link is bluish; one row is an
            // unbroken line across the drawn words (the underline).
            int inked = 0, linkColoured = 0;
            bool underline = false;
            const int drawnWidth = link->width - Scale(3);  // without the closing space
            for (int y = top; y < top + link->height; ++y) {
                int row = 0;
                for (int x = left; x < left + drawnWidth; ++x) {
                    const std::uint32_t p = pixels.At(x, y);
                    if (p == 0xFFFFFFFF) continue;
                    ++inked;
                    linkColoured += OfLinkColour(p) ? 1 : 0;
                    ++row;
                }
                if (row >= drawnWidth * 9 / 10) underline = true;
            }
            EXPECT_GT(inked, 0);
            EXPECT_EQ(linkColoured, inked);
            const RECT drawn{left, top, left + drawnWidth, top + link->height};
            EXPECT_TRUE(hosted_test::Near(hosted_test::InkIn(pixels, drawn, 0xFF0066CC).darkest,
                                          0xFF0066CC, 40));
            EXPECT_TRUE(underline);
            // The word after the link is black and not underlined.
            const Markup::Run* after = nullptr;
            for (std::size_t i = 0; i + 1 < runs.size(); ++i)
                if (&runs[i] == link) after = &runs[i + 1];
            ASSERT_NE(after, nullptr);
            for (int y = text->GetY() + after->y; y < text->GetY() + after->y + after->height; ++y)
                for (int x = text->GetX() + after->x; x < text->GetX() + after->x + after->width;
                     ++x)
                    EXPECT_TRUE(Grey(pixels.At(x, y))) << x << "," << y;

            // A click on any of the three words reports the target.
            for (int share : {5, 50, 95}) {
                const int x = link->x + drawnWidth * share / 100;
                SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON,
                             MAKELPARAM(x, link->y + link->height / 2));
            }
            EXPECT_EQ(d.links, std::vector<std::u16string>(3, u"https://help.example/a"));
            SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON,
                         MAKELPARAM(after->x + 2, after->y + 2));
            EXPECT_EQ(d.links.size(), 3u);

            // Over the link: the hand and the hovered link; off it: the arrow.
            SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(link->x + 4, link->y + 4));
            EXPECT_EQ(text->GetStatic().GetHoveredLink(), u"https://help.example/a");
            HCURSOR now = SetCursor(nullptr);
            EXPECT_EQ(now, LoadCursorW(nullptr, IDC_HAND));
            EXPECT_EQ(SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), 0),
                      TRUE);
            SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(after->x + 2, after->y + 2));
            EXPECT_EQ(text->GetStatic().GetHoveredLink(), u"");
            now = SetCursor(nullptr);
            EXPECT_EQ(now, LoadCursorW(nullptr, IDC_ARROW));
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

TEST_F(WidgetMarkup, TheWidgetTakesTheHeightOfItsWrappedTextAndNoneWithoutAControl) {
    ObjectVerticalPacker loose(nullptr);
    auto* orphan = new ObjectCStaticEx(&loose, 100, 20);
    orphan->SetText(u"no window");
    orphan->Show();
    EXPECT_EQ(orphan->GetControlWindow(), nullptr);
    EXPECT_EQ(orphan->GetPreferredHeight(100), 0);
    EXPECT_EQ(orphan->GetHeight(), 0);

    ObjectCStaticEx* narrow = nullptr;
    ObjectCStaticEx* wide = nullptr;
    HostedDialog dialog(Scale(420), Scale(200),
                        [&](HostedDialog& d) {
                            for (ObjectCStaticEx** w : {&narrow, &wide}) {
                                *w = new ObjectCStaticEx(&d, w == &narrow ? Scale(80) : Scale(400),
                                                         Scale(20));
                                (*w)->SetTextColor(0xFF000000);
                                (*w)->SetText(u"one two three four five six");
                                (*w)->Show();
                            }
                        },
                        {[&](HostedDialog& d) {
                            d.Repaint();
                            const int line = wide->GetPreferredHeight(wide->GetWidth());
                            EXPECT_GT(line, 0);
                            EXPECT_GE(narrow->GetPreferredHeight(narrow->GetWidth()), 3 * line);
                            EXPECT_EQ(narrow->GetPreferredHeight(wide->GetWidth()), line);
                            d.Snapshot("markup-wrap");
                            narrow->Hide();
                            EXPECT_EQ(narrow->GetHeight(), 0);
                        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

TEST(WidgetMarkupCharset, TheLocaleCodeChoosesTheCharacterSetWhole) {
    const struct {
        std::u16string locale;
        BYTE charset;
    } cases[] = {
        {u"cs_CZ", 238}, {u"pl_PL", 238}, {u"ru_RU", 204}, {u"tr_TR", 162},
        {u"tr_TR_x", 1}, {u"en_US", 1},   {u"", 1},        {u"ru", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(GetCharsetForLocale(c.locale), c.charset);
    EXPECT_EQ(GetCharsetForLanguage(), 1);  // the built-in English catalogue
}

}  // namespace
