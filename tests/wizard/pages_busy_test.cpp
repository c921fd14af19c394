// The busy page: its layout (the animation centred, the close button
// disabled) and the animation's timer, which runs only while the page is
// shown.
#include "pages_test_host.h"
#include "wizard/pages/infinite_progress.h"

namespace {

using namespace pages_test;
using TolvInstaller::PageInfiniteProgress;

TEST_F(Pages, TheBusyPageAnimatesOnlyWhileShown) {
    winsys::testing::UseVirtualClock(true);
    PageInfiniteProgress* page = nullptr;
    std::size_t framesBefore = 0;
    PageDialog dialog(X(512), Y(512),
                      [&](hosted_test::HostedDialog& d) {
                          page = new PageInfiniteProgress(&d, u"Checking the free disk space...");
                      },
                      {[&](hosted_test::HostedDialog&) {
                           page->Show();
                           framesBefore = page->GetAnimation()->GetImage()->GetCurrentFrame();
                       },
                       [&](hosted_test::HostedDialog& d) {
                           // Two periods of the 25-ms timer.
                           winsys::testing::AdvanceClock(25);
                           d.Pump();
                           winsys::testing::AdvanceClock(25);
                           d.Pump();
                       },
                       [&](hosted_test::HostedDialog& d) {
                           static_cast<PageDialog&>(d).SnapshotPage("busy");
                           page->Hide();
                           // Hiding killed the timer: there is none left to kill.
                           EXPECT_FALSE(KillTimer(d.Window(), PageInfiniteProgress::kTimerId));
                       }});
    EXPECT_EQ(RunPage(dialog), 99);

    ASSERT_NE(page, nullptr);
    ASSERT_GE(dialog.timers.size(), 2u);
    for (UINT_PTR id : dialog.timers) EXPECT_EQ(id, PageInfiniteProgress::kTimerId);
    EXPECT_NE(page->GetAnimation()->GetImage()->GetCurrentFrame(), framesBefore);
    EXPECT_EQ(page->GetAnimation()->GetImage()->GetAnimationFrames().size(), 72u);
    EXPECT_EQ(page->GetAnimation()->GetInterval(), 25u);

    // The animation is centred across the page, 208 below the buttons.
    auto* inner = page->GetAnimation()->GetParent();
    const int side = (X(512) - page->GetAnimation()->GetImageWidth()) / 2;
    EXPECT_EQ(inner->GetPaddingLeft(), side);
    EXPECT_EQ(inner->GetPaddingRight(), side);
    EXPECT_EQ(inner->GetPaddingTop(), Y(208));
    EXPECT_FALSE(page->GetWindowButtons()->IsEnabled());
    EXPECT_TRUE(page->IsBusyPage());
    EXPECT_TRUE(page->ConfirmsClose());
    EXPECT_EQ(page->GetLabel()->GetText(), u"Checking the free disk space...");
    winsys::testing::UseVirtualClock(false);
}

}  // namespace
