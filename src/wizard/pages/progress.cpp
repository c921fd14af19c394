#include "wizard/pages/progress.h"

#include "../framework/scale.h"
#include "core/format.h"
#include "core/messages.h"
#include "winsys/sync.h"
#include "wizard/framework/page_elements.h"

namespace TolvInstaller {

using FrameworkDetail::X;
using FrameworkDetail::Y;

namespace {
constexpr std::uint32_t kStatusColor = 0xFF2D3138;
}  // namespace

// What the threads share: the step, set by SetStage, and the bar that the
// last SetProgress asks for, taken by the user-interface thread.
struct PageProgress::Pending {
    std::mutex lock;
    int stage = 0;
    std::u16string stageText;
    unsigned notify = 0;
    bool cancelAvailable = true;
    bool cancelPending = false;
    bool barPending = false;
    // Whether a bar was asked for yet: the first is always shown.
    bool shown = false;
    unsigned percent = 0;
    std::u16string status;
};

PageProgress::PageProgress(WTLWidgets::Object* parent)
    : WizardPage(parent), pending_(std::make_unique<Pending>()) {
    stopEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetWidth(X(kPageWidth));
    SetPreferredWidth(X(kPageWidth));
    SetHeight(Y(kPageHeight));
    SetPreferredHeight(Y(kPageHeight));
    SetExpand(WTLWidgets::kExpandHorizontal);

    windowButtons_ = new WindowButtons(this);
    windowButtons_->Show();
    AddSpacer(0, Y(224), 0);

    barRow_ = new WTLWidgets::ObjectHorizontalPacker(this);
    barRow_->SetPadding(X((kPageWidth - kBarWidth) / 2), 0, 0, 0);
    barRow_->Show();
    barDone_ = CreateFilledBox(barRow_, 0, kBarHeight, GetBrandingColor("ProgressBarColor"));
    barDone_->SetPreferredWidth(0);
    barDone_->SetPreferredHeight(Y(kBarHeight));
    barDone_->Show();
    barRest_ = CreateFilledBox(barRow_, kBarWidth, kBarHeight, kBarRestColor);
    barRest_->SetPreferredWidth(X(kBarWidth));
    barRest_->SetPreferredHeight(Y(kBarHeight));
    barRest_->Show();

    AddSpacer(0, Y(16), 0);
    statusLabel_ = CreateLabel(this, u" ");
    statusLabel_->SetFontFamily(GetFontFamilies().regular);
    statusLabel_->SetFontSize(9);
    statusLabel_->SetTextColor(kStatusColor);
    statusLabel_->SetTextAlignment(Gdiplus::StringAlignmentCenter);
    statusLabel_->Show();

    auto* column = new WTLWidgets::ObjectVerticalPacker(this);
    column->SetHeight(Y(136));
    column->SetPreferredHeight(Y(136));
    column->SetPadding(X(48), X(48), Y(24), Y(24));
    column->Show();
    slowNote_ = CreateLabel(column, Common::GetMessageText(kSlowNoteText));
    slowNote_->SetFontFamily(GetFontFamilies().regular);
    slowNote_->SetFontSize(9);
    slowNote_->SetTextColor(kStatusColor);
    slowNote_->SetTextAlignment(Gdiplus::StringAlignmentCenter);

    cancelButton_ = CreateButton(this, Common::GetMessageText(kCancelText), kCancelCommand, false);
}

PageProgress::~PageProgress() {
    StopAnimation();
    if (stopEvent_) CloseHandle(stopEvent_);
}

void PageProgress::SetStage(int stage, const std::u16string& text, unsigned notify) {
    StopAnimation();
    {
        std::lock_guard<std::mutex> guard(pending_->lock);
        pending_->stage = stage;
        pending_->stageText = text;
        pending_->notify = notify;
    }
    if (notify & kNoPercentage) StartAnimation();
}

void PageProgress::SetProgress(unsigned percent, const std::u16string&) {
    if (!barDone_) return;
    const unsigned p = percent == 100 ? 100 : percent % 100;
    {
        std::lock_guard<std::mutex> guard(pending_->lock);
        std::u16string status = (pending_->notify & kNoPercentage)
                                    ? pending_->stageText
                                    : Common::FormatMessage(Common::GetMessageText(kStatusText),
                                                            pending_->stageText, std::to_string(p));
        // The same bar and text again (the installer reports progress far
        // more often than the percentage moves) change nothing on screen.
        if (pending_->shown && p == pending_->percent && status == pending_->status) return;
        pending_->shown = true;
        pending_->percent = p;
        pending_->status = std::move(status);
        pending_->barPending = true;
    }
    Publish();
}

void PageProgress::Publish() {
    if (IsOwnerThread()) {
        ApplyPendingState();
        return;
    }
    // The mark comes after the state: a pass that clears it reads the state
    // after it, and a state stored later marks the page again.
    MarkVisibilityPending();
    RequestRepaint();
}

void PageProgress::ApplyDeferredVisibility() {
    WizardPage::ApplyDeferredVisibility();
    if (IsOwnerThread()) ApplyPendingState();
}

void PageProgress::ApplyPendingState() {
    unsigned p = 0;
    std::u16string status;
    bool bar = false;
    bool cancel = false;
    bool available = true;
    {
        std::lock_guard<std::mutex> guard(pending_->lock);
        bar = pending_->barPending;
        cancel = pending_->cancelPending;
        pending_->barPending = false;
        pending_->cancelPending = false;
        p = pending_->percent;
        status = pending_->status;
        available = pending_->cancelAvailable;
    }
    if (cancel) {
        windowButtons_->SetEnabled(available);
        ShowCancel(available);
    }
    if (!bar) return;
    const int done = X(static_cast<int>(p) * kBarWidth / 100);
    const int rest = X((100 - static_cast<int>(p)) * kBarWidth / 100);
    barDone_->SetWidth(done);
    barDone_->SetPreferredWidth(done);
    barRest_->SetWidth(rest);
    barRest_->SetPreferredWidth(rest);
    barRow_->InvalidateLayout();
    barRow_->Layout();
    statusLabel_->SetText(status);
    Invalidate();
}

void PageProgress::SetCancelAvailable(bool available) {
    {
        std::lock_guard<std::mutex> guard(pending_->lock);
        pending_->cancelAvailable = available;
        pending_->cancelPending = true;
    }
    // The installation's worker calls this too: the buttons change on the
    // user-interface thread.
    Publish();
}

namespace {
// Shows or hides the widget. On the widget's own thread a change that
// another thread asked for earlier is applied first, so it cannot undo
// this later one.
void SetVisibleNow(WTLWidgets::Object* widget, bool visible) {
    widget->ApplyDeferredVisibility();
    widget->SetVisible(visible);
}
}  // namespace

void PageProgress::ShowCancel(bool show) {
    SetVisibleNow(cancelButton_, show);
}

bool PageProgress::IsAnimating() const {
    std::lock_guard<std::mutex> guard(animatorLock_);
    return animator_.joinable();
}

void PageProgress::StartAnimation() {
    int stage = 0;
    {
        std::lock_guard<std::mutex> guard(pending_->lock);
        stage = pending_->stage;
    }
    {
        std::lock_guard<std::mutex> guard(animatorLock_);
        ResetEvent(stopEvent_);
        std::thread previous = std::move(animator_);
        animator_ = std::thread([this] { AnimationThread(); });
        if (previous.joinable()) {
            if (previous.get_id() == std::this_thread::get_id())
                previous.detach();
            else
                previous.join();
        }
    }
    if (stage == kPrerequisiteStage) ShowCancel(false);
}

void PageProgress::StopAnimation() {
    SetEvent(stopEvent_);
    {
        std::lock_guard<std::mutex> guard(animatorLock_);
        if (animator_.joinable()) {
            if (animator_.get_id() == std::this_thread::get_id())
                animator_.detach();
            else
                animator_.join();
        }
    }
    SetVisibleNow(slowNote_, false);
    bool available = true;
    {
        std::lock_guard<std::mutex> guard(pending_->lock);
        available = pending_->cancelAvailable;
    }
    // Cancel comes back only where the installation can still be
    // cancelled.
    if (available) ShowCancel(true);
}

void PageProgress::AnimationThread() {
    try {
        int i = 0;
        for (; i < kAnimationSteps; ++i) {
            SetProgress(static_cast<unsigned>(i), std::u16string());
            if (WaitForSingleObject(stopEvent_, kAnimationStepMs) == WAIT_OBJECT_0) break;
        }
        if (i == kAnimationSteps) {
            int stage = 0;
            {
                std::lock_guard<std::mutex> guard(pending_->lock);
                stage = pending_->stage;
            }
            if (stage == kPrerequisiteStage) slowNote_->Show();
            while (WaitForSingleObject(stopEvent_, kAnimationStepMs) != WAIT_OBJECT_0) {
            }
        }
        SetProgress(100, std::u16string());
    } catch (...) {
        // The animation is decoration: a failure in it stops it.
    }
}

}  // namespace TolvInstaller
