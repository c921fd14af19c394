// The weighted progress of one installation, driven by synthetic sequences
// of the installer's progress messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "msi/progress/total_progress.h"

namespace {

using EnterpriseInstaller::Msi::MsiInstallProgressAdapter;
using EnterpriseInstaller::Msi::TotalProgress;

// Records what reaches the outer callback.
struct Outer : EnterpriseInstaller::ProgressCallback {
    void OnStage(int stage, const std::u16string& title, unsigned flags) override {
        stages.push_back(stage);
        titles.push_back(Core::ConvertToUtf8(title));
        stageFlags.push_back(flags);
        stageAt.push_back(positions.size());
    }
    void OnProgress(unsigned percent, const std::u16string& detail) override {
        positions.push_back(percent);
        details.push_back(Core::ConvertToUtf8(detail));
    }
    unsigned Last() const { return positions.empty() ? 0 : positions.back(); }

    std::vector<int> stages;
    std::vector<std::string> titles;
    std::vector<unsigned> stageFlags;
    std::vector<std::size_t> stageAt;  // positions reported before each stage
    std::vector<unsigned> positions;
    std::vector<std::string> details;
};

// Resets the counter to `total` and reports it in steps of `step`; the
// highest and lowest positions seen on the way.
struct Range {
    unsigned low = 1000;
    unsigned high = 0;
};

Range RunCounter(TotalProgress& progress, Outer& outer, std::uint32_t total, std::uint32_t step) {
    Range range;
    progress.OnProgressReset(total, true);
    // Where the phase begins, reported or not (the position may not move).
    range.low = range.high = progress.GetPosition();
    const std::size_t before = outer.positions.size();
    for (std::uint32_t done = 0; done < total; done += step) progress.OnProgressReport(step);
    for (std::size_t i = before; i < outer.positions.size(); ++i) {
        range.low = std::min(range.low, outer.positions[i]);
        range.high = std::max(range.high, outer.positions[i]);
    }
    return range;
}

bool IsMonotone(const std::vector<unsigned>& positions) {
    for (std::size_t i = 1; i < positions.size(); ++i)
        if (positions[i] < positions[i - 1]) return false;
    return true;
}

TEST(TotalProgress, AnnouncesTheInstallationStageAtConstruction) {
    Outer outer;
    TotalProgress progress(&outer);
    EXPECT_EQ(outer.stages, std::vector<int>{4});
    EXPECT_EQ(outer.titles, std::vector<std::string>{""});
    EXPECT_EQ(outer.stageFlags, std::vector<unsigned>{0});
    EXPECT_TRUE(outer.positions.empty());
}

// Action starts before any reset fill [0, 25) by 1/200 each; script
// generation fills [25, 29), execution [29, 99) and the end [99, 100].
TEST(TotalProgress, FreshInstallationClimbsThroughTheFourPhases) {
    Outer outer;
    TotalProgress progress(&outer);
    for (int i = 0; i < 40; ++i)
        progress.OnActionStart(u"Action " + Core::WidenUtf8String(std::to_string(i)));
    EXPECT_EQ(outer.Last(), 5u);  // 40 of 200 is 20 % of the first band
    for (unsigned p : outer.positions) EXPECT_LT(p, 25u);
    EXPECT_EQ(outer.details.back(), "Action 39");

    Range generation = RunCounter(progress, outer, 1000, 100);
    EXPECT_EQ(generation.low, 25u);
    EXPECT_EQ(generation.high, 29u);

    Range execution = RunCounter(progress, outer, 5000, 50);
    EXPECT_EQ(execution.low, 29u);
    EXPECT_EQ(execution.high, 99u);

    Range end = RunCounter(progress, outer, 10, 10);
    EXPECT_EQ(end.low, 99u);
    EXPECT_EQ(end.high, 100u);
    EXPECT_TRUE(IsMonotone(outer.positions));
    EXPECT_EQ(outer.stages, std::vector<int>{4});
}

TEST(TotalProgress, ActionDataTicksAdvanceByTheAnnouncedStep) {
    Outer outer;
    TotalProgress progress(&outer);
    progress.OnProgressReset(100, true);  // [25, 29)
    progress.OnProgressReset(200, true);  // [29, 99)
    progress.OnProgressActionInfo(50);
    progress.OnProgressActionTick();
    EXPECT_EQ(outer.Last(), 29u + 25u * 70u / 100u);
    progress.OnProgressActionTick();
    EXPECT_EQ(outer.Last(), 29u + 50u * 70u / 100u);
}

// Repeated reports that leave the integer position where it is reach the
// listeners once; an action start reports even when the position stays.
TEST(TotalProgress, ReportsOnlyChangedPositionsOrForcedOnes) {
    Outer outer;
    TotalProgress progress(&outer);
    progress.OnProgressReset(1000, true);  // [25, 29): 250 ticks per percent point
    const std::size_t afterReset = outer.positions.size();
    for (int i = 0; i < 10; ++i) progress.OnProgressReport(1);
    EXPECT_EQ(outer.positions.size(), afterReset);
    progress.OnActionStart(u"Action: InstallFiles");
    ASSERT_EQ(outer.positions.size(), afterReset + 1);
    EXPECT_EQ(outer.positions.back(), 25u);
    EXPECT_EQ(outer.details.back(), "Action: InstallFiles");
}

TEST(TotalProgress, TicksPhaseBeforeItsFirstResetShowsItsWholeBand) {
    Outer outer;
    TotalProgress progress(&outer);
    progress.OnProgressReset(0, true);  // phase 1 with nothing to count: full
    EXPECT_EQ(outer.Last(), 29u);
    progress.OnActionStart(u"INSTALL");  // phase 2, never reset: its whole band
    EXPECT_EQ(outer.Last(), 99u);
}

TEST(TotalProgress, ResetAfterTheLastPhaseStaysInIt) {
    Outer outer;
    TotalProgress progress(&outer);
    for (int i = 0; i < 3; ++i) RunCounter(progress, outer, 10, 10);
    EXPECT_EQ(outer.Last(), 100u);
    progress.OnProgressReset(100, true);  // no fifth phase: the last one again
    EXPECT_EQ(outer.Last(), 99u);
    progress.OnProgressReport(100);
    EXPECT_EQ(outer.Last(), 100u);
}

// "FindRelatedProducts" with two related products at position 10 shares
// the rest of the bar three ways: [10, 40), [40, 70), [70, 100), each split
// 25/4/70/rest, and each nested "INSTALL" opens the next share.
TEST(TotalProgress, RelatedProductsShareTheRestOfTheBar) {
    Outer outer;
    TotalProgress progress(&outer);
    for (int i = 0; i < 79; ++i) progress.OnActionStart(u"AppSearch");
    progress.OnActionStart(u"Action: FindRelatedProducts");
    EXPECT_EQ(outer.Last(), 10u);
    progress.OnActionData(u"{11111111-1111-1111-1111-111111111111}");
    progress.OnActionData(u"{22222222-2222-2222-2222-222222222222}");
    progress.OnActionStart(u"Action: LaunchConditions");
    EXPECT_EQ(outer.Last(), 12u);  // 81 of 200 action starts in [10, 17)

    std::vector<unsigned> ends;
    for (int group = 0; group < 3; ++group) {
        if (group > 0) {
            progress.OnActionStart(u"Action: INSTALL");
            ends.push_back(outer.Last());  // the share's first band begins
        }
        for (int phase = 0; phase < 3; ++phase)
            ends.push_back(RunCounter(progress, outer, 10, 10).high);
    }
    EXPECT_EQ(ends, (std::vector<unsigned>{18, 39, 40, 40, 48, 69, 70, 70, 78, 99, 100}));
    EXPECT_TRUE(IsMonotone(outer.positions));
}

// A second "FindRelatedProducts" after related products were counted does
// not collect again; one without related products re-shares nothing.
TEST(TotalProgress, FindRelatedProductsCollectsOnce) {
    Outer outer;
    TotalProgress progress(&outer);
    progress.OnActionStart(u"FindRelatedProducts");
    progress.OnActionData(u"{1}");
    progress.OnActionStart(u"AppSearch");  // rebase: one related product
    progress.OnActionStart(u"FindRelatedProducts");
    progress.OnActionData(u"{2}");
    progress.OnActionData(u"{3}");
    progress.OnActionStart(u"CostInitialize");
    // The bar has two shares of 50: the installation's execution band ends
    // at 0 + 12 + 2 + 35 = 49.
    RunCounter(progress, outer, 10, 10);
    EXPECT_EQ(RunCounter(progress, outer, 10, 10).high, 49u);
    EXPECT_EQ(RunCounter(progress, outer, 10, 10).high, 50u);

    Outer plain;
    TotalProgress none(&plain);
    none.OnActionStart(u"FindRelatedProducts");
    none.OnActionStart(u"AppSearch");
    RunCounter(none, plain, 10, 10);
    EXPECT_EQ(RunCounter(none, plain, 10, 10).high, 99u);
}

// A backward reset at 60 announces stage 5 and the bar runs from 60 toward
// 0 with the text of the last action.
TEST(TotalProgress, BackwardResetRunsTowardZero) {
    Outer outer;
    TotalProgress progress(&outer);
    progress.OnProgressReset(100, true);
    progress.OnProgressReset(1000, true);  // [29, 99)
    progress.OnActionStart(u"Action: InstallFiles");
    progress.OnProgressReport(443);  // 29 + 44 % of 70 = 59
    progress.OnProgressReport(8);    // 45 %: 60
    ASSERT_EQ(outer.Last(), 60u);
    const std::size_t before = outer.positions.size();

    progress.OnProgressReset(500, false);
    EXPECT_EQ(outer.stages, (std::vector<int>{4, 5}));
    ASSERT_EQ(outer.positions.size(), before + 1);  // the forced report
    EXPECT_EQ(outer.positions.back(), 60u);
    EXPECT_EQ(outer.details.back(), "Action: InstallFiles");
    std::vector<unsigned> rollback;
    for (int i = 0; i < 5; ++i) {
        progress.OnProgressReport(100);
        rollback.push_back(outer.Last());
    }
    EXPECT_EQ(rollback, (std::vector<unsigned>{48, 36, 24, 12, 0}));
}

// The removal of the older product runs before the installation's own
// script: its nested "INSTALL" comes in the first phase and opens no share,
// so the installation's three counters land one phase late and the bar
// stops at 99. The end of the installation takes it to 100, once.
TEST(TotalProgress, FinishAfterAnEarlyRemovalOfTheOlderProductEndsAt100) {
    Outer outer;
    TotalProgress progress(&outer);
    progress.OnActionStart(u"Action: INSTALL");
    progress.OnActionStart(u"Action: FindRelatedProducts");
    progress.OnActionData(u"{11111111-1111-1111-1111-111111111111}");
    progress.OnActionStart(u"Action: InstallValidate");  // two shares of 50
    progress.OnActionStart(u"Action: RemoveExistingProducts");
    progress.OnActionStart(u"Action: INSTALL");
    std::vector<unsigned> ends;
    for (int counter = 0; counter < 3; ++counter)  // the removal
        ends.push_back(RunCounter(progress, outer, 10, 10).high);
    progress.OnActionStart(u"Action: InstallInitialize");
    for (int counter = 0; counter < 3; ++counter)  // the installation
        ends.push_back(RunCounter(progress, outer, 10, 10).high);
    EXPECT_EQ(ends, (std::vector<unsigned>{14, 49, 50, 50, 64, 99}));

    const std::size_t before = outer.positions.size();
    progress.Finish();
    ASSERT_EQ(outer.positions.size(), before + 1);
    EXPECT_EQ(outer.positions.back(), 100u);
    EXPECT_EQ(outer.details.back(), "Action: InstallInitialize");
    progress.Finish();  // already at 100
    EXPECT_EQ(outer.positions.size(), before + 1);
    EXPECT_TRUE(IsMonotone(outer.positions));
}

// After the bar ran backward it stays where the rollback left it.
TEST(TotalProgress, FinishAfterARollbackReportsNothing) {
    Outer outer;
    TotalProgress progress(&outer);
    RunCounter(progress, outer, 10, 10);
    progress.OnProgressReset(10, false);
    progress.OnProgressReport(10);
    const std::size_t before = outer.positions.size();
    progress.Finish();
    EXPECT_EQ(outer.positions.size(), before);
    EXPECT_EQ(outer.Last(), 0u);
}

TEST(MsiInstallProgressAdapter, TitlesAndStageNumbers) {
    struct Case {
        const char16_t* installTitle;
        const char16_t* rollbackTitle;
        int installStage;
        int rollbackStage;
        std::vector<int> stages;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {u"Installing", u"Rolling back", 0, 0, {4, 5, 2}, {"Installing", "Rolling back", "in 2"}},
        {u"Installing", u"Rolling back", 6, 6, {6, 6, 2}, {"Installing", "Rolling back", "in 2"}},
        {u"", u"", 0, 0, {4, 5, 2}, {"in 4", "in 5", "in 2"}},
        {u"", u"Rolling back", 0, 6, {4, 6, 2}, {"in 4", "Rolling back", "in 2"}},
    };
    for (const Case& c : cases) {
        Outer inner;
        MsiInstallProgressAdapter adapter(&inner);
        adapter.SetNames(c.installTitle, c.rollbackTitle);
        adapter.SetStages(c.installStage, c.rollbackStage);
        adapter.OnStage(4, u"in 4", 0);
        adapter.OnStage(5, u"in 5", 1);
        adapter.OnStage(2, u"in 2", 1);
        adapter.OnProgress(42, u"detail");
        EXPECT_EQ(inner.stages, c.stages);
        EXPECT_EQ(inner.titles, c.titles);
        EXPECT_EQ(inner.stageFlags, (std::vector<unsigned>{0, 1, 1}));
        EXPECT_EQ(inner.positions, std::vector<unsigned>{42});
        EXPECT_EQ(inner.details, std::vector<std::string>{"detail"});
    }
}

}  // namespace
