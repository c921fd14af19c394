// The installer's message box: widths and button shares, the confirm style
// of the last button, a body that scrolls past the maximum height, the
// button's command as the result and 0 for Alt+F4; the issue row. Each
// dialog runs modally over an owner window whose posted stage message runs
// the test's checks and clicks on the dialog's thread; PNGs of the dialogs
// go to snapshots/framework/ in the build folder.
#include "wizard/framework/interaction_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/messages.h"
#include "support/wizard/image_bounds.h"
#include "support/wizard/interaction_test_host.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace {

using namespace TolvInstaller;

using interaction_test::ClickWidget;
using interaction_test::StageOwnerProc;
using interaction_test::X;
using interaction_test::Y;

class FrameworkInteraction : public ::testing::Test {
protected:
    void SetUp() override {
        owner_ = interaction_test::SetUpOwner(u"InteractionOwner", StageOwnerProc, X(1000), Y(700));
        ASSERT_NE(owner_, nullptr);
    }
    void TearDown() override {
        interaction_test::PendingStage() = nullptr;
        if (owner_) DestroyWindow(owner_);
    }

    INT_PTR Run(InteractionDialog& dialog, std::function<void()> stage) {
        return interaction_test::RunWithStage(owner_, dialog, std::move(stage));
    }

    HWND owner_ = nullptr;
};

void Snapshot(InteractionDialog& dialog, const std::string& name) {
    interaction_test::SnapshotFramework(dialog.Window(), name);
    image_bounds::ExpectImagesInBounds(dialog, name);
}

TEST_F(FrameworkInteraction, ButtonSharesWidthsAndTheConfirmStyleOfTheLastButton) {
    struct Case {
        InteractionDialogPtr (*factory)(HWND, const std::u16string&, const std::u16string&);
        std::vector<int> ids;
    };
    const Case cases[] = {
        {CreateMessageDialog, {13}},
        {CreateYesNoDialog, {13, 12}},
        {CreateQuitDialog, {170, 12}},
        {CreateRestartDialog, {149, 12}},
        {CreateRestartRetryCancelDialog, {13, 20, 12}},
        {CreateRetryCancelDialog, {20, 12}},
        {CreateRetryContinueCancelDialog, {20, 21, 12}},
        {CreateRetryIgnoreCancelDialog, {20, 178, 12}},
        {CreateRetryIgnoreDialog, {20, 178}},
    };
    for (const Case& c : cases) {
        auto dialog = c.factory(owner_, u"Title", u"A short text.");
        const auto& buttons = dialog->GetButtons();
        ASSERT_EQ(buttons.size(), c.ids.size());
        const int n = static_cast<int>(c.ids.size());
        EXPECT_EQ(dialog->GetButtonShare(), (X(384) - 2 * X(24) - (n - 1) * X(16)) / 4);
        EXPECT_GE(dialog->GetWidth(), X(384));
        for (size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i]->GetCommandId(), c.ids[i]);
            EXPECT_GE(buttons[i]->GetWidth(), dialog->GetButtonShare());
            EXPECT_EQ(buttons[i]->GetWidth(), buttons[0]->GetWidth());  // the widest for all
            // Only the confirm style is the default button.
            const bool confirmStyle =
                (buttons[i]->GetButtonStyle() & WTLWidgets::kButtonDefault) != 0;
            EXPECT_EQ(confirmStyle, i + 1 == buttons.size()) << "button " << i << " of " << n;
        }
        // The filler left of the buttons: the root's width less 16, the
        // buttons with a gap of 16 each, and 8.
        EXPECT_EQ(
            dialog->GetRowFiller()->GetWidth(),
            dialog->GetPreferredWidth() - X(16) - n * (buttons[0]->GetWidth() + X(16)) - X(8));
    }
}

TEST_F(FrameworkInteraction, FiveButtonsDivideByFiveAndALongTitleWidensTheDialog) {
    InteractionDialog five(nullptr, owner_, u"T", u"text");
    for (int id = 1; id <= 5; ++id) five.AddButton(id, u"B");
    five.Build();
    EXPECT_EQ(five.GetButtonShare(), (X(384) - 2 * X(24) - 4 * X(16)) / 5);

    const std::u16string title(60, u'W');
    auto wide = CreateMessageDialog(owner_, title, u"text");
    Gdiplus::Font font(GetFontFamilies().light.c_str(), 14, Gdiplus::FontStyleRegular,
                       Gdiplus::UnitPoint);
    const int titleWidth = WTLWidgets::MeasureTextWidth(&font, title);
    ASSERT_GT(titleWidth + 2 * X(24), X(384));
    EXPECT_EQ(wide->GetWidth(), titleWidth + 2 * X(24));
    EXPECT_EQ(wide->GetButtonShare(), titleWidth / 4);
}

TEST_F(FrameworkInteraction, ALongTextScrollsOnceTheDialogWouldPassTheMaximumHeight) {
    auto shortOne = CreateMessageDialog(owner_, u"Short", u"One line.");
    EXPECT_FALSE(shortOne->BodyScrolls());
    EXPECT_EQ(shortOne->GetBodyHeight(), shortOne->GetContent()->GetHeight());

    std::u16string text;
    for (int i = 0; i < 80; ++i) text += u"A line of the long text that has to scroll.\n";
    auto dialog = CreateRetryCancelDialog(owner_, u"Long", text);
    EXPECT_TRUE(dialog->BodyScrolls());
    const int lastHeight = dialog->GetButtons().back()->GetHeight();
    EXPECT_EQ(Y(56) + 4 * Y(24) + dialog->GetBodyHeight() + lastHeight, Y(576));
    const INT_PTR result = Run(*dialog, [&] {
        RECT r{};
        GetWindowRect(dialog->Window(), &r);
        EXPECT_LE(r.bottom - r.top, Y(576) + Y(56));
        Snapshot(*dialog, "interaction-long");
        ClickWidget(*dialog, dialog->GetButtons()[0]);
    });
    EXPECT_EQ(result, 20);
}

TEST_F(FrameworkInteraction, APressedButtonEndsWithItsIdAndAltF4WithZero) {
    {
        auto dialog = CreateYesNoDialog(owner_, u"Question", u"Go on?");
        const INT_PTR result = Run(*dialog, [&] {
            // Centred on the owner.
            RECT r{};
            GetWindowRect(dialog->Window(), &r);
            EXPECT_EQ(r.left, (X(1000) - (r.right - r.left)) / 2);
            EXPECT_EQ(r.top, (Y(700) - (r.bottom - r.top)) / 2);
            Snapshot(*dialog, "interaction-yes-no");
            // A press beside the buttons changes nothing.
            SendMessageW(dialog->Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, Y(100)));
            ClickWidget(*dialog, dialog->GetButtons()[0]);
        });
        EXPECT_EQ(result, 13);
    }
    {
        auto dialog = CreateRetryCancelDialog(owner_, u"Question", u"Again?");
        const INT_PTR result = Run(*dialog, [&] {
            SetFocus(dialog->Window());
            winsys::testing::PressKey(VK_MENU, true);
            winsys::testing::TapKey(VK_F4);
            winsys::testing::PressKey(VK_MENU, false);
        });
        EXPECT_EQ(result, 0);
    }
}

TEST_F(FrameworkInteraction, AnIssueRowShowsItsIconBesideTheTextAndTakesNewText) {
    WTLWidgets::ObjectVerticalPacker column(nullptr);
    auto* warning = new IssuePanel(&column, u"Low disk space", true, 10, X(480));
    auto* info = new IssuePanel(&column, u"Just so you know", false, 10, X(480));
    ASSERT_NE(warning->GetIcon(), nullptr);
    ASSERT_NE(info->GetIcon(), nullptr);
    EXPECT_EQ(warning->GetWidth(), X(480));
    EXPECT_EQ(warning->GetRichText()->GetWidth(),
              X(480) - (2 * X(21) + X(16) + warning->GetIcon()->GetWidth()));
    EXPECT_EQ(warning->GetRichText()->GetText(), u"Low disk space");
    EXPECT_TRUE(warning->SetText(u"Other"));
    EXPECT_EQ(warning->GetRichText()->GetText(), u"Other");
}

// The body wraps inside the dialog: its control is as wide as the content
// column's inner width and ends a margin before the dialog's right edge,
// also when the dialog is narrower than the body's initial width.
TEST_F(FrameworkInteraction, TheBodyWrapsWithinTheDialogsMargins) {
    const std::u16string text =
        u"The prerequisites are installed. To continue the installation, restart the machine.\n"
        u"To restart it now, click RESTART. The installation will continue automatically.";
    const std::u16string titles[] = {u"Restart is required", std::u16string(60, u'W')};
    for (const std::u16string& title : titles) {
        auto dialog = CreateRestartDialog(owner_, title, text);
        const INT_PTR result = Run(*dialog, [&] {
            HWND body = dialog->GetBody()->GetControlWindow();
            ASSERT_NE(body, nullptr);
            RECT dialogClient{};
            GetClientRect(dialog->Window(), &dialogClient);
            RECT box{};
            GetWindowRect(body, &box);
            MapWindowPoints(nullptr, dialog->Window(), reinterpret_cast<POINT*>(&box), 2);
            EXPECT_EQ(box.left, X(24));
            EXPECT_EQ(box.right, dialogClient.right - X(24));
            EXPECT_EQ(dialog->GetBody()->GetWidth(), dialog->GetWidth() - 2 * X(24));
            if (title.size() < 30) Snapshot(*dialog, "interaction-wrapped");
            ClickWidget(*dialog, dialog->GetButtons()[1]);
        });
        EXPECT_EQ(result, 12);
    }
}

}  // namespace
