// The weighted progress of one installation and its phase handlers.
#include "msi/progress/total_progress.h"

namespace EnterpriseInstaller::Msi {

namespace {

// trunc(part / whole × 100) in single precision, as the bar has always
// been computed; 100 once the part reaches the whole (also for a whole of
// 0).
unsigned Percentage(std::uint32_t part, std::uint32_t whole) {
    // Testing this first also keeps the division below away from a whole of 0, and holds the
    // result at 100 when the ticks run past their total.
    if (part >= whole) return 100;
    // The casts come before the division because an integer quotient of a smaller part would be 0.
    // 50 of 200 gives 25, and 1 of 3 gives 33.
    return static_cast<unsigned>(static_cast<float>(part) / static_cast<float>(whole) * 100.0f);
}

// The number of action starts that fills an action phase: each start is worth half a percent, so
// 50 of them give 25.
constexpr std::uint32_t kActionPhaseMaximum = 200;

}  // namespace

void ActionProgress::OnActionStart(const std::u16string&) {
    // The count stops at the maximum, so further actions leave the phase at 100 percent but still
    // report.
    if (count_ < max_) ++count_;
    Report();
}

void ActionProgress::Report() {
    sink_->OnProgress(Percentage(count_, max_), std::u16string());
}

void TicksProgress::OnProgressReset(std::uint32_t total, bool forward) {
    total_ = total;
    done_ = 0;
    forward_ = forward;
    Report();
}

void TicksProgress::OnProgressReport(std::uint32_t ticks) {
    done_ += ticks;
    Report();
}

void TicksProgress::OnProgressActionTick() {
    done_ += step_;
    Report();
}

// An action start brings no ticks. The repeated report lets TotalProgress, which has just set its
// force flag, pass on the new action text at an unchanged position.
void TicksProgress::OnActionStart(const std::u16string&) {
    Report();
}

void TicksProgress::Report() {
    unsigned percent = Percentage(done_, total_);
    // A backward run counts down: 100 of 400 ticks done gives 75. A total of 0 gives 0 at once.
    if (!forward_) percent = 100 - percent;
    sink_->OnProgress(percent, std::u16string());
}

TotalProgress::TotalProgress(ProgressCallback* outer) : outer_(outer) {
    AddPhases(0, 100);
    outer_->OnStage(kStageMsiInstall, std::u16string(), 0);
}

// Lays out the group of four phases that begins at index first, which must exist already. Start 0
// and size 100 give 0 to 25, 25 to 29, 29 to 99 and 99 to 100.
void TotalProgress::SetPhaseRanges(std::size_t first, std::uint32_t start, std::uint32_t size) {
    // Each share is computed in double precision and cut toward zero; the
    // last phase takes what the others leave.
    const double whole = size;
    const std::uint32_t sizes[3] = {static_cast<std::uint32_t>(whole * 0.25),
                                    static_cast<std::uint32_t>(whole * 0.04),
                                    static_cast<std::uint32_t>(whole * 0.7)};
    std::uint32_t at = start;
    for (std::size_t i = 0; i < 3; ++i) {
        phases_[first + i].start = at;
        phases_[first + i].size = sizes[i];
        at += sizes[i];
    }
    phases_[first + 3].start = at;
    // Taking the rest makes the four sizes add up to exactly size whatever was cut off: 33 splits
    // into 8, 1, 23 and 1.
    phases_[first + 3].size = size - sizes[0] - sizes[1] - sizes[2];
}

void TotalProgress::AddPhases(std::uint32_t start, std::uint32_t size) {
    const std::size_t first = phases_.size();
    // The handlers are given this object as their sink, so their percentages come back through
    // OnProgress below. The zero ranges are placeholders until SetPhaseRanges fills them.
    phases_.push_back({std::make_shared<ActionProgress>(this, kActionPhaseMaximum), 0, 0});
    for (int i = 0; i < 3; ++i) phases_.push_back({std::make_shared<TicksProgress>(this), 0, 0});
    SetPhaseRanges(first, start, size);
}

// Divides what is left of the bar evenly between the present group and one new group for each
// related product. At position 1 with 2 products the share is 99 / 3 = 33, and the groups start at
// 1, 34 and 67. The division may leave a remainder at the end, which Finish closes.
void TotalProgress::Rebase(std::uint32_t relatedProducts) {
    if (relatedProducts == 0) return;
    const std::uint32_t share = (100 - position_) / (relatedProducts + 1);
    SetPhaseRanges(0, position_, share);
    for (std::uint32_t i = 0; i < relatedProducts; ++i) {
        const Phase& last = phases_.back();
        // The sum is computed before the call, so the reference is no longer needed when push_back
        // moves the phases.
        AddPhases(last.start + last.size, share);
    }
}

void TotalProgress::AdvancePhase() {
    // The last phase is never left, so extra resets or actions keep using it and Current() stays
    // valid.
    if (current_ + 1 < phases_.size()) ++current_;
}

void TotalProgress::OnProgress(unsigned percent, const std::u16string&) {
    const Phase& phase = Current();
    // Maps the phase's percentage into its range on the whole bar: 50 percent of a phase of size
    // 70 that starts at 29 gives 35 + 29 = 64.
    const std::uint32_t position = percent * phase.size / 100 + phase.start;
    // Many ticks fall on the same whole percent and are dropped here, unless a new action or the
    // start of a rollback must be shown.
    if (position == position_ && !forceReport_) return;
    position_ = position;
    forceReport_ = false;
    outer_->OnProgress(position_, lastAction_);
}

void TotalProgress::Finish() {
    // After a rollback the bar has run toward 0 and must not jump to 100.
    if (rolledBack_ || position_ == 100) return;
    position_ = 100;
    forceReport_ = false;
    outer_->OnProgress(position_, lastAction_);
}

void TotalProgress::OnProgressReset(std::uint32_t total, bool forward) {
    // Each reset opens the next phase. The range must be settled before the handler's reset below,
    // which reports at once through OnProgress.
    AdvancePhase();
    if (!forward) {
        rolledBack_ = true;
        // The bar runs from where it is back to 0.
        Current().start = 0;
        Current().size = position_;
        outer_->OnStage(kStageMsiRollback, std::u16string(), 0);
    }
    Current().handler->OnProgressReset(total, forward);
    if (!forward) {
        // The reset has just reported the position where the bar already stood, which OnProgress
        // may drop. Forcing a second report shows the last action under the rollback stage.
        forceReport_ = true;
        Current().handler->OnActionStart(lastAction_);
    }
}

void TotalProgress::OnProgressReport(std::uint32_t ticks) {
    Current().handler->OnProgressReport(ticks);
}

void TotalProgress::OnProgressActionInfo(std::uint32_t ticks) {
    Current().handler->OnProgressActionInfo(ticks);
}

void TotalProgress::OnProgressActionTick() {
    Current().handler->OnProgressActionTick();
}

void TotalProgress::OnActionStart(const std::u16string& text) {
    // The first phase is exempt, so the INSTALL action that opens the installation does not skip
    // it.
    if (current_ != 0 && text.find(u"INSTALL") != std::u16string::npos) AdvancePhase();
    // The first action after FindRelatedProducts ends the count, and the bar is divided anew from
    // its present position. Once products were counted, the test below never starts another count,
    // so the division happens once.
    if (collecting_) {
        collecting_ = false;
        Rebase(relatedProducts_);
    }
    if (relatedProducts_ == 0 && text.find(u"FindRelatedProducts") != std::u16string::npos)
        collecting_ = true;
    // Both fields must be set before the handler runs, since its report reads them in OnProgress.
    lastAction_ = text;
    forceReport_ = true;
    Current().handler->OnActionStart(text);
}

void TotalProgress::OnActionData(const std::u16string&) {
    // Each data message between FindRelatedProducts and the next action counts as one related
    // product.
    if (collecting_) ++relatedProducts_;
}

// Replaces the title and number of the install and rollback stages with the configured ones. An
// empty title or a stage of 0 means no replacement, and other stages pass unchanged.
void MsiInstallProgressAdapter::OnStage(int stage, const std::u16string& title, unsigned flags) {
    std::u16string shownTitle = title;
    int shownStage = stage;
    if (stage == kStageMsiInstall) {
        if (!installTitle_.empty()) shownTitle = installTitle_;
        if (installStage_ != 0) shownStage = installStage_;
    } else if (stage == kStageMsiRollback) {
        if (!rollbackTitle_.empty()) shownTitle = rollbackTitle_;
        if (rollbackStage_ != 0) shownStage = rollbackStage_;
    }
    inner_->OnStage(shownStage, shownTitle, flags);
}

void MsiInstallProgressAdapter::OnProgress(unsigned percent, const std::u16string& detail) {
    inner_->OnProgress(percent, detail);
}

}  // namespace EnterpriseInstaller::Msi
