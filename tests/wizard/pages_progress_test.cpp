// The progress page: the bar and status line for each position, the
// animation of a step without its own percentage (Cancel and the slow-step
// note of a prerequisite), the cancel availability, and positions from the
// animation and from an installation worker at once, which reach the
// widgets on the dialog's thread only.
#include <atomic>
#include <thread>

#include "pages_test_host.h"
#include "wizard/pages/progress.h"

namespace {

using namespace pages_test;
using TolvInstaller::PageProgress;

int DoneWidth(unsigned p) {
    return X(static_cast<int>(p) * 336 / 100);
}

// Moves the virtual clock over `steps` of the animation's 600-ms waits,
// each once the animation thread waits.
void AdvanceAnimation(int steps) {
    for (int i = 0; i < steps; ++i) {
        ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(GetTickCount64() + 600, 5000))
            << "no wait at step " << i;
        winsys::testing::AdvanceClock(600);
    }
}

TEST_F(Pages, TheBarAndStatusLineFollowThePosition) {
    struct Case {
        unsigned percent;
        unsigned shown;
    };
    const Case cases[] = {{0, 0},     {1, 1},    {37, 37}, {99, 99},
                          {100, 100}, {150, 50}, {200, 0}, {250, 50}};
    PageProgress* page = nullptr;
    PageDialog dialog(
        X(512), Y(512), [&](hosted_test::HostedDialog& d) { page = new PageProgress(&d); },
        {[&](hosted_test::HostedDialog& d) {
             page->Show();
             page->SetStage(4, u"Installing the agent", 0);
             EXPECT_FALSE(page->IsAnimating());
             for (const Case& c : cases) {
                 page->SetProgress(c.percent, u"ignored");
                 d.Pump();
                 EXPECT_EQ(page->GetBarDone()->GetWidth(), DoneWidth(c.shown)) << c.percent;
                 EXPECT_EQ(page->GetBarRest()->GetWidth(), X((100 - c.shown) * 336 / 100))
                     << c.percent;
                 const std::string number = std::to_string(c.shown);
                 EXPECT_EQ(page->GetStatusLabel()->GetText(),
                           u"Installing the agent (" +
                               std::u16string(number.begin(), number.end()) + u"%)")
                     << c.percent;
             }
             // 100 fills the whole 336-pixel bar.
             page->SetProgress(100, u"");
             d.Pump();
             EXPECT_EQ(page->GetBarDone()->GetWidth(), X(336));
             EXPECT_EQ(page->GetBarRest()->GetWidth(), 0);
             page->SetProgress(40, u"");
         },
         [&](hosted_test::HostedDialog& d) {
             static_cast<PageDialog&>(d).SnapshotPage("progress");
         }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
    EXPECT_TRUE(page->IsBusyPage());
    EXPECT_TRUE(page->ConfirmsClose());
    EXPECT_TRUE(page->GetCancelButton()->IsVisible());
    EXPECT_FALSE(page->GetSlowNote()->IsVisible());
}

// A step without its own percentage: the page animates the bar; only a
// prerequisite hides Cancel and, after 90 steps of 600 ms, shows the note.
TEST_F(Pages, AStepWithoutPercentageAnimatesAndAPrerequisiteShowsTheSlowNote) {
    for (const int stage : {3, 2, 4, 6, 7}) {
        SCOPED_TRACE(stage);
        winsys::testing::UseVirtualClock(true);
        const bool prerequisite = stage == 3;
        PageProgress* page = nullptr;
        PageDialog dialog(
            X(512), Y(512), [&](hosted_test::HostedDialog& d) { page = new PageProgress(&d); },
            {[&](hosted_test::HostedDialog& d) {
                 page->Show();
                 page->SetStage(stage, u"Installing a prerequisite", 1);
                 EXPECT_TRUE(page->IsAnimating());
                 EXPECT_EQ(page->GetCancelButton()->IsVisible(), !prerequisite);
                 AdvanceAnimation(10);
                 ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(GetTickCount64() + 600, 5000));
                 d.Pump();
                 // The animation is at step 10; the status line is the
                 // step's text alone.
                 EXPECT_EQ(page->GetBarDone()->GetWidth(), DoneWidth(10));
                 EXPECT_EQ(page->GetStatusLabel()->GetText(), u"Installing a prerequisite");
                 AdvanceAnimation(79);
                 ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(GetTickCount64() + 600, 5000));
                 d.Pump();
                 EXPECT_FALSE(page->GetSlowNote()->IsVisible()) << "before the 90th step";
                 AdvanceAnimation(1);
                 // The thread now waits for the stop in slices.
                 ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(GetTickCount64() + 600, 5000));
                 d.Pump();
                 EXPECT_EQ(page->GetSlowNote()->IsVisible(), prerequisite);
                 if (prerequisite) static_cast<PageDialog&>(d).SnapshotPage("progress-slow-step");
             },
             [&](hosted_test::HostedDialog& d) {
                 // The next step stops the animation, hides the note and
                 // brings Cancel back.
                 page->SetStage(4, u"Installing the agent", 0);
                 EXPECT_FALSE(page->IsAnimating());
                 d.Pump();
                 EXPECT_FALSE(page->GetSlowNote()->IsVisible());
                 EXPECT_TRUE(page->GetCancelButton()->IsVisible());
                 // The stopped animation left the bar full.
                 EXPECT_EQ(page->GetBarDone()->GetWidth(), X(336));
             }});
        EXPECT_EQ(dialog.DoModal(nullptr), 99);
        winsys::testing::UseVirtualClock(false);
    }
}

TEST_F(Pages, CancelAvailabilityDrivesCloseAndCancel) {
    PageProgress* page = nullptr;
    PageDialog dialog(X(512), Y(512),
                      [&](hosted_test::HostedDialog& d) { page = new PageProgress(&d); },
                      {[&](hosted_test::HostedDialog& d) {
                          page->Show();
                          page->SetCancelAvailable(false);
                          d.Pump();
                          EXPECT_FALSE(page->GetWindowButtons()->IsEnabled());
                          EXPECT_FALSE(page->GetCancelButton()->IsVisible());
                          // A new step does not bring back a Cancel that cannot cancel.
                          page->SetStage(4, u"Installing", 0);
                          EXPECT_FALSE(page->GetCancelButton()->IsVisible());
                          page->SetCancelAvailable(true);
                          EXPECT_TRUE(page->GetWindowButtons()->IsEnabled());
                          EXPECT_TRUE(page->GetCancelButton()->IsVisible());
                          // Cancel raises command 14.
                          page->GetCancelButton()->FireCommand();
                      }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
    EXPECT_EQ(dialog.commands, std::vector<int>{PageProgress::kCancelCommand});
}

// The installation worker reports steps and positions while the page
// animates a step of its own; the dialog keeps painting.
TEST_F(Pages, PositionsFromTheAnimationAndAWorkerReachTheBarOnTheDialogThread) {
    PageProgress* page = nullptr;
    PageDialog dialog(
        X(512), Y(512), [&](hosted_test::HostedDialog& d) { page = new PageProgress(&d); },
        {[&](hosted_test::HostedDialog& d) {
            page->Show();
            page->SetStage(2, u"Preparing installation files", 1);
            std::atomic<bool> done{false};
            std::thread worker([&] {
                for (unsigned i = 0; i < 300; ++i) {
                    page->OnProgress(i % 100, u"");
                    if (i == 150) page->OnStage(2, u"Preparing installation files", 1);
                }
                page->OnStage(4, u"Installing the agent", 0);
                page->OnProgress(42, u"");
                done = true;
            });
            while (!done) {
                d.Repaint();
            }
            worker.join();
            d.Pump();
            EXPECT_FALSE(page->IsAnimating());
            EXPECT_EQ(page->GetBarDone()->GetWidth(), DoneWidth(42));
            EXPECT_EQ(page->GetStatusLabel()->GetText(), u"Installing the agent (42%)");
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

}  // namespace
