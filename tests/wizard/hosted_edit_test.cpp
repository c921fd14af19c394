// Edit boxes hosted in a widget dialog: the hint and the value in their
// colours, the password box and its eye button, the disabled field and the
// error frame, creation on demand and placement, read through the pixels
// and what the controls show.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/wizard/hosted_test_dialog.h"
#include "wizard/widgets/edit_box.h"

namespace {

using namespace WTLWidgets;
using hosted_test::HostedDialog;
using hosted_test::Scale;

using WidgetEditBox = hosted_test::HostedWidgets;

constexpr std::uint32_t kHintInk = 0xFFB4BEC6;   // RGB(180, 190, 198)
constexpr std::uint32_t kValueInk = 0xFF2D3138;  // RGB(45, 49, 56)

RECT ControlRect(const ControlWidget* box) {
    return RECT{box->GetX(), box->GetY(), box->GetX() + box->GetWidth(),
                box->GetY() + box->GetHeight()};
}

TEST_F(WidgetEditBox, AHintBoxShowsItsHintInGreyAndTypedTextDarkAndNeverAnswersTheHint) {
    HintEditBoxWidget* login = nullptr;
    HintEditBoxWidget* other = nullptr;
    HostedDialog dialog(
        Scale(320), Scale(120),
        [&](HostedDialog& d) {
            d.SetPadding(Scale(10), Scale(10), Scale(10), Scale(10));
            login = new HintEditBoxWidget(u"Login", &d, 502, Scale(240), Scale(30), u"Segoe UI",
                                          12.0f, false, false, false);
            login->Show();
            d.AddHintBox(login);
            d.AddSpacer(0, Scale(10), 0);
            other = new HintEditBoxWidget(u"Other", &d, 504, Scale(240), Scale(30), u"Segoe UI",
                                          12.0f, false, false, false);
            other->Show();
            d.AddHintBox(other);
        },
        {[&](HostedDialog& d) {
             HWND edit = login->GetControlWindow();
             ASSERT_NE(edit, nullptr);
             EXPECT_EQ(GetDlgCtrlID(edit), 502);
             EXPECT_EQ(winsys::testing::EditShownText(edit), u"Login");
             EXPECT_EQ(login->GetText(), u"");
             const auto ink = hosted_test::InkIn(d.Repaint(), ControlRect(login), kHintInk);
             EXPECT_TRUE(ink.withinInk);
             EXPECT_TRUE(hosted_test::Near(ink.darkest, kHintInk, 24)) << std::hex << ink.darkest;
             d.Snapshot("edit-hint");
             // Focus empties the box; typed text is dark.
             SetFocus(edit);
             EXPECT_TRUE(login->IsEditing());
             EXPECT_EQ(winsys::testing::EditShownText(edit), u"");
             winsys::testing::TypeText(u"alice");
         },
         [&](HostedDialog& d) {
             d.Pump();
             HWND edit = login->GetControlWindow();
             EXPECT_EQ(winsys::testing::EditShownText(edit), u"alice");
             EXPECT_EQ(login->GetText(), u"alice");
             const auto ink = hosted_test::InkIn(d.Repaint(), ControlRect(login), kValueInk);
             EXPECT_TRUE(ink.withinInk);
             EXPECT_TRUE(hosted_test::Near(ink.darkest, kValueInk, 48)) << std::hex << ink.darkest;
             d.Snapshot("edit-value");
             // Leaving keeps the value; leaving it empty shows the hint again.
             SetFocus(other->GetControlWindow());
             EXPECT_FALSE(login->IsEditing());
             EXPECT_EQ(login->GetText(), u"alice");
             EXPECT_EQ(winsys::testing::EditShownText(edit), u"alice");
             SetFocus(edit);
             SetWindowTextW(edit, u"");
             SetFocus(other->GetControlWindow());
             EXPECT_EQ(winsys::testing::EditShownText(edit), u"Login");
             EXPECT_EQ(login->GetText(), u"");
             // A value set by the program shows at once.
             login->SetText(u"bob");
             EXPECT_EQ(winsys::testing::EditShownText(edit), u"bob");
             EXPECT_EQ(login->GetText(), u"bob");
         }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

TEST_F(WidgetEditBox, APasswordBoxStartsMaskedAndItsEyeRevealsAndMasksWithItsIcon) {
    EyeHintEditBoxWidget* password = nullptr;
    HostedDialog dialog(
        Scale(320), Scale(80),
        [&](HostedDialog& d) {
            d.SetPadding(Scale(10), Scale(10), Scale(10), Scale(10));
            password =
                new EyeHintEditBoxWidget(&d, u"Password", 503, Scale(240), Scale(30), u"Segoe UI",
                                         12.0f, true, false, false, 1934, 1935, 77);
            password->Show();
            d.AddHintBox(password->GetEditBox());
        },
        {[&](HostedDialog& d) {
            HintEditBoxWidget* box = password->GetEditBox();
            ButtonWithEye* eye = password->GetEyeButton();
            HWND edit = box->GetControlWindow();
            ASSERT_NE(edit, nullptr);
            // The hint reads in clear; a value is masked.
            EXPECT_EQ(winsys::testing::EditShownText(edit), u"Password");
            password->SetText(u"s3cret");
            EXPECT_EQ(winsys::testing::EditShownText(edit), u"******");
            EXPECT_EQ(password->GetText(), u"s3cret");
            EXPECT_EQ(eye->GetIcon()->GetStateImage(), eye->GetMaskedImage());
            ASSERT_NE(eye->GetMaskedImage(), eye->GetRevealedImage());
            d.Repaint();
            d.Snapshot("edit-password");
            const int x = eye->GetX() + eye->GetWidth() / 2;
            const int y = eye->GetY() + eye->GetHeight() / 2;
            d.Click(x, y);
            EXPECT_EQ(winsys::testing::EditShownText(edit), u"s3cret");
            EXPECT_EQ(eye->GetIcon()->GetStateImage(), eye->GetRevealedImage());
            d.Click(x, y);
            EXPECT_EQ(winsys::testing::EditShownText(edit), u"******");
            EXPECT_EQ(eye->GetIcon()->GetStateImage(), eye->GetMaskedImage());
            // The eye's command stops at the password box.
            EXPECT_EQ(std::count(d.commands.begin(), d.commands.end(), 77), 0);
            // The eye continues the frame: white inside, outlined at the top
            // (the stand-in puts a 1-pixel line at y on the row above or at
            // y), no left edge.
            const auto pixels = d.Repaint();
            const int midY = eye->GetY() + eye->GetHeight() / 2;
            EXPECT_EQ(pixels.At(eye->GetX() + 1, eye->GetY() + 2), kEditFieldColor);
            EXPECT_TRUE(pixels.At(eye->GetX() + 2, eye->GetY() - 1) == kEditFrameColor ||
                        pixels.At(eye->GetX() + 2, eye->GetY()) == kEditFrameColor);
            EXPECT_EQ(pixels.At(eye->GetX(), midY), kEditFieldColor);
            EXPECT_EQ(pixels.At(eye->GetX() - 1, midY), kEditFieldColor);
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

TEST_F(WidgetEditBox, DisablingGreysTheFieldAndTheErrorStateReddensTheFrame) {
    HintEditBoxWidget* box = nullptr;
    HostedDialog dialog(
        Scale(300), Scale(60),
        [&](HostedDialog& d) {
            d.SetPadding(Scale(10), Scale(10), Scale(10), Scale(10));
            box = new HintEditBoxWidget(u"Port", &d, 510, Scale(200), Scale(30), u"Segoe UI", 10.0f,
                                        false, true, true);
            box->Show();
        },
        {[&](HostedDialog& d) {
            EditBoxWidgetFrame* frame = box->GetFrame();
            EditBoxWidgetField* field = box->GetField();
            const auto style = GetWindowLongPtrW(box->GetControlWindow(), GWL_STYLE);
            EXPECT_EQ(style & (ES_NUMBER | ES_RIGHT | ES_PASSWORD),
                      static_cast<LONG_PTR>(ES_NUMBER | ES_RIGHT));
            // Frame, field and control one inside the other, one pixel apart.
            EXPECT_EQ(field->GetX(), frame->GetX() + 1);
            EXPECT_EQ(box->GetX(), field->GetX() + 1);
            EXPECT_EQ(box->GetY(), frame->GetY() + 2);
            EXPECT_EQ(box->GetHeight(), frame->GetHeight() - 4);
            const int midY = frame->GetY() + frame->GetHeight() / 2;
            auto pixels = d.Repaint();
            EXPECT_EQ(pixels.At(frame->GetX(), midY), kEditFrameColor);
            EXPECT_EQ(pixels.At(field->GetX(), midY), kEditFieldColor);
            box->SetEnabled(false);
            EXPECT_FALSE(IsWindowEnabled(box->GetControlWindow()));
            box->SetErrorState(true);
            pixels = d.Repaint();
            EXPECT_EQ(pixels.At(field->GetX(), midY), kEditFieldDisabledColor);
            EXPECT_EQ(pixels.At(frame->GetX(), midY), kEditFrameErrorColor);
            d.Snapshot("edit-disabled-error");
            box->SetErrorState(false);
            box->SetEnabled(true);
            pixels = d.Repaint();
            EXPECT_EQ(pixels.At(frame->GetX(), midY), kEditFrameColor);
            EXPECT_EQ(pixels.At(field->GetX(), midY), kEditFieldColor);
            // Read-only: field and frame in one colour.
            box->SetReadOnly();
            EXPECT_NE(GetWindowLongPtrW(box->GetControlWindow(), GWL_STYLE) & ES_READONLY, 0);
            pixels = d.Repaint();
            EXPECT_EQ(pixels.At(frame->GetX(), midY), kEditReadOnlyColor);
            EXPECT_EQ(pixels.At(field->GetX(), midY), kEditReadOnlyColor);
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

TEST_F(WidgetEditBox, AControlExistsOnlyOnceItsWidgetIsShownInADialogWindow) {
    // Without a dialog window nothing is made and every query is empty.
    ObjectVerticalPacker loose(nullptr);
    auto* orphan = new HintEditBoxWidget(u"Hint", &loose, 600, 100, 30, u"Segoe UI", 10.0f, false,
                                         false, false);
    orphan->Show();
    orphan->SetText(u"kept");
    EXPECT_EQ(orphan->GetControlWindow(), nullptr);
    EXPECT_EQ(orphan->GetText(), u"kept");

    HintEditBoxWidget* later = nullptr;
    HostedDialog dialog(Scale(300), Scale(60),
                        [&](HostedDialog& d) {
                            later = new HintEditBoxWidget(u"Later", &d, 601, Scale(200), Scale(30),
                                                          u"Segoe UI", 10.0f, false, false, false);
                            later->Hide();
                        },
                        {[&](HostedDialog& d) {
                            EXPECT_EQ(later->GetControlWindow(), nullptr);
                            later->Show();
                            d.Pump();
                            HWND edit = later->GetControlWindow();
                            ASSERT_NE(edit, nullptr);
                            EXPECT_TRUE(IsWindowVisible(edit));
                            RECT r{};
                            GetWindowRect(edit, &r);
                            POINT origin{0, 0};
                            ClientToScreen(d.Window(), &origin);
                            EXPECT_EQ(r.left - origin.x, later->GetX());
                            EXPECT_EQ(r.top - origin.y, later->GetY());
                            EXPECT_EQ(r.right - r.left, later->GetWidth());
                            later->Hide();
                            EXPECT_FALSE(IsWindowVisible(edit));
                        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

}  // namespace
