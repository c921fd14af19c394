// The progress page shown while packages install: a thin bar, a status
// line, a Cancel link and, for slow prerequisite steps, a note shown after
// a while. A step without its own percentage is animated by the page's own
// thread; every widget change reaches the widgets on the user-interface
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "flow/progress.h"
#include "winsys/window.h"
#include "wizard/framework/wizard_page.h"

namespace TolvInstaller {

class PageProgress : public WizardPage, public EnterpriseInstaller::ProgressCallback {
public:
    static constexpr int kCancelCommand = 14;
    static constexpr int kBarWidth = 336;
    static constexpr int kBarHeight = 4;
    static constexpr std::uint32_t kBarRestColor = 0xFFD4DADE;
    // The stage of installing a prerequisite: Cancel hides and a slow
    // step shows the note.
    static constexpr int kPrerequisiteStage = 3;
    static constexpr int kAnimationSteps = 90;
    static constexpr DWORD kAnimationStepMs = 600;
    static constexpr std::uint32_t kStatusText = 4080;    // "{0} ({1}%)"
    static constexpr std::uint32_t kSlowNoteText = 4081;  // the slow-step note
    static constexpr std::uint32_t kCancelText = 4082;    // "Cancel"

    explicit PageProgress(WTLWidgets::Object* parent);
    ~PageProgress() override;

    bool IsBusyPage() const override { return true; }
    bool ConfirmsClose() const override { return true; }

    // A new step; with bit 0 of `notify` set the page animates the bar.
    void SetStage(int stage, const std::u16string& text, unsigned notify);
    // The bar at `percent` (100 stays, anything else modulo 100); the text
    // is not used. Callable from any thread.
    void SetProgress(unsigned percent, const std::u16string& text);
    // Enables the window buttons (close) and shows Cancel, or the reverse.
    void SetCancelAvailable(bool available);

    void OnStage(int stage, const std::u16string& title, unsigned flags) override {
        SetStage(stage, title, flags);
    }
    void OnProgress(unsigned percent, const std::u16string& detail) override {
        SetProgress(percent, detail);
    }

    // On the user-interface thread: applies the bar and status line that
    // the last SetProgress left. A SetProgress on another thread marks the
    // page and asks the window for the deferred-visibility pass, which
    // comes here.
    void ApplyPendingState();
    void ApplyDeferredVisibility() override;

    WTLWidgets::ObjectHorizontalPacker* GetBarRow() const { return barRow_; }
    WTLWidgets::Object* GetBarDone() const { return barDone_; }
    WTLWidgets::Object* GetBarRest() const { return barRest_; }
    WTLWidgets::Object* GetCancelButton() const { return cancelButton_; }
    WTLWidgets::Object* GetStatusLabel() const { return statusLabel_; }
    WTLWidgets::Object* GetSlowNote() const { return slowNote_; }
    WindowButtons* GetWindowButtons() const { return windowButtons_; }
    bool IsAnimating() const;

private:
    struct Pending;
    void StartAnimation();
    void StopAnimation();
    void AnimationThread();
    void Publish();
    void ShowCancel(bool show);

    WTLWidgets::ObjectHorizontalPacker* barRow_ = nullptr;
    WTLWidgets::Object* cancelButton_ = nullptr;
    WindowButtons* windowButtons_ = nullptr;
    WTLWidgets::Object* barDone_ = nullptr;
    WTLWidgets::Object* barRest_ = nullptr;
    WTLWidgets::Label* statusLabel_ = nullptr;
    WTLWidgets::Label* slowNote_ = nullptr;
    std::unique_ptr<Pending> pending_;
    // Guards animator_: SetStage may come from the installation's worker
    // while the window destroys the page.
    mutable std::mutex animatorLock_;
    std::thread animator_;
    HANDLE stopEvent_ = nullptr;
};

}  // namespace TolvInstaller
