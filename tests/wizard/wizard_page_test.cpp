// The navigation page's header and footer (filler width, hidden buttons,
// captions too wide, header height of a long title, content height) and
// the page history behind Back.
#include "wizard/framework/wizard_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_resources.h"
#include "winsys/testing.h"
#include "winsys/windows.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace {

using namespace WTLWidgets;
using namespace TolvInstaller;

class FrameworkPages : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine();
        ASSERT_TRUE(
            winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
        SetBrandingColors({{"PageBackgroundColor", 0xFFF7F8FA}});
    }
    void TearDown() override { SetBrandingColors({}); }
};

int X(int v) {
    return DpiScaler::Instance().ScaleX(v);
}
int Y(int v) {
    return DpiScaler::Instance().ScaleY(v);
}

struct TestPage : NavigationWizardPage {
    TestPage(Object* parent, const std::u16string& title,
             const std::vector<NavigationButton>& table)
        : NavigationWizardPage(parent) {
        CreateHeader(title);
        for (const NavigationButton& b : table) AddButton(b.commandId, b.caption, b.style);
        CreateFooter();
    }
};

int ButtonsAndSpacers(const NavigationWizardPage& page) {
    int sum = 0;
    for (const auto& b : page.GetButtons()) {
        if (!b.button->IsVisible()) continue;
        sum += b.button->GetWidth() + (b.spacer ? b.spacer->GetFixedPreferredWidth() : 0);
    }
    return sum;
}

TEST_F(FrameworkPages, TheFooterFillerTakesWhatTheButtonsLeave) {
    ObjectVerticalPacker root(nullptr);
    root.Show();
    TestPage page(&root, u"Choose components",
                  {{kBackCommand, u"Back", NavigationWizardPage::kDeclineStyle},
                   {kGenerateMstCommand, u"GENERATE .MST", NavigationWizardPage::kDeclineStyle},
                   {kNextCommand, u"Next", NavigationWizardPage::kConfirmStyle}});
    page.Show();
    root.SetSize(X(512), Y(512));
    root.Layout();
    const auto& buttons = page.GetButtons();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_NE(buttons[0].spacer, nullptr);
    EXPECT_NE(buttons[1].spacer, nullptr);
    EXPECT_EQ(buttons[2].spacer, nullptr);
    EXPECT_EQ(page.GetFooterFiller()->GetWidth(), X(512) - X(16) - ButtonsAndSpacers(page));
    EXPECT_EQ(
        buttons[1].button->GetX() - (buttons[0].button->GetX() + buttons[0].button->GetWidth()),
        X(16));
    // The last button ends 16 from the right edge.
    EXPECT_EQ(buttons[2].button->GetX() + buttons[2].button->GetWidth(), X(512) - X(16));

    // Hiding the middle button takes it and its spacer away; the others
    // keep 16 between them.
    page.SetButtonVisible(kGenerateMstCommand, false);
    root.Layout();
    EXPECT_FALSE(buttons[1].spacer->IsVisible());
    EXPECT_EQ(
        page.GetFooterFiller()->GetWidth(),
        X(512) - X(16) - (buttons[0].button->GetWidth() + X(16) + buttons[2].button->GetWidth()));
    EXPECT_EQ(
        buttons[2].button->GetX() - (buttons[0].button->GetX() + buttons[0].button->GetWidth()),
        X(16));
    EXPECT_EQ(buttons[2].button->GetX() + buttons[2].button->GetWidth(), X(512) - X(16));

    // A caption too wide makes a button 512 wide.
    page.SetButtonCaption(kNextCommand, std::u16string(200, u'W'));
    EXPECT_EQ(buttons[2].button->GetWidth(), X(512));
    EXPECT_EQ(buttons[2].caption, std::u16string(200, u'W'));

    // Enabling follows the id; an unknown id changes nothing.
    page.EnableBackButton(false);
    EXPECT_FALSE(buttons[0].button->IsEnabled());
    page.EnableButton(12345, false);
    EXPECT_TRUE(buttons[2].button->IsEnabled());
    page.EnableAllButtons(false);
    EXPECT_FALSE(buttons[2].button->IsEnabled());
}

TEST_F(FrameworkPages, TheLastIdSharedGivesNoSpacerAndTheHeaderGrowsWithItsTitle) {
    ObjectVerticalPacker root(nullptr);
    root.Show();
    TestPage shared(&root, u"Short",
                    {{kBackCommand, u"Back", 1}, {kNextCommand, u"A", 0}, {kNextCommand, u"B", 0}});
    EXPECT_NE(shared.GetButtons()[0].spacer, nullptr);
    EXPECT_EQ(shared.GetButtons()[1].spacer, nullptr);
    EXPECT_EQ(shared.GetButtons()[2].spacer, nullptr);
    EXPECT_EQ(shared.GetHeaderRow()->GetFixedPreferredHeight(), Y(64));
    EXPECT_EQ(shared.GetNavigationHeight(), Y(64) + Y(2) + Y(64) + Y(2));

    const std::u16string title(120, u'W');
    TestPage tall(&root, title, {{kDoneCommand, u"Done", 0}});
    Gdiplus::Font font(GetFontFamilies().light.c_str(), 16, Gdiplus::FontStyleRegular,
                       Gdiplus::UnitPoint);
    const int text = MeasureTextHeight(&font, title, X(448));
    ASSERT_GT(text + 2 * Y(8), Y(64));
    EXPECT_EQ(tall.GetHeaderRow()->GetFixedPreferredHeight(), text + 2 * Y(8));
    EXPECT_EQ(tall.GetTitle()->GetText(), title);

    // Shown, the content area gets what header and footer leave.
    tall.Show();
    EXPECT_EQ(tall.GetContentArea()->GetHeight(), Y(512) - tall.GetNavigationHeight());
    EXPECT_EQ(tall.GetContentArea()->GetBackgroundColor(), 0xFFF7F8FAu);
    EXPECT_EQ(tall.GetCloseConfirmationText(),
              u"Are you sure that you want to quit the setup program?");
}

struct Page : WizardPage {
    Page(bool busy) : WizardPage(nullptr), busy(busy) {}
    bool IsBusyPage() const override { return busy; }
    bool busy;
};

TEST_F(FrameworkPages, BackSkipsBusyPages) {
    Page first(false), settings(false), progress1(true), progress2(true), done(false);
    PagesWalker walker;
    walker.GoBack(1);  // empty: nothing
    EXPECT_EQ(walker.GetCurrentPage(), nullptr);
    for (Page* p : {&first, &settings, &progress1, &progress2, &done}) walker.Push(p);
    EXPECT_EQ(walker.GetCurrentPage(), &done);
    EXPECT_FALSE(progress2.IsVisible());
    EXPECT_TRUE(done.IsVisible());
    walker.GoBack(1);
    EXPECT_EQ(walker.GetCurrentPage(), &settings);
    EXPECT_TRUE(settings.IsVisible());
    EXPECT_FALSE(done.IsVisible());
    walker.Push(&progress1);
    walker.GoBack(1);  // from a busy page: it and the page before it go
    EXPECT_EQ(walker.GetCurrentPage(), &first);
    walker.GoBack(5);
    EXPECT_EQ(walker.GetCurrentPage(), nullptr);
    walker.Push(&done);
    walker.Clear();
    EXPECT_EQ(walker.GetCurrentPage(), nullptr);
    EXPECT_FALSE(done.IsVisible());
}

}  // namespace
