// The "Loading..." window the wizard shows while it prepares: a borderless
// white dialog centred on the desktop, with an animated image (72 frames,
// one step every 25 ms) above one line of text.
#pragma once

#include "wizard/base_dialog.h"

namespace TolvInstaller {

class SplashScreen : public BaseDialog<SplashScreen> {
public:
    static constexpr UINT_PTR kTimerId = 1004;
    static constexpr UINT kTimerMilliseconds = 25;
    static constexpr int kFirstFrame = 1831;
    static constexpr int kFrameCount = 72;
    static constexpr int kWidth = 768;
    static constexpr int kHeight = 512;
    static constexpr std::uint32_t kLoadingText = 4560;  // "Loading..."

    explicit SplashScreen(WTLWidgets::Object* parent = nullptr);

    // Runs the dialog modally, owned by the active window; returns when it
    // ends. It can be shown again after Hide.
    void Show() override;
    // Stops the animation, hides the window and ends the modal run with 0.
    void Hide() override;

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override;

    WTLWidgets::Object* GetAnimation() const { return animation_; }
    WTLWidgets::Object* GetLabel() const { return label_; }

private:
    WTLWidgets::Object* animation_ = nullptr;
    WTLWidgets::Object* label_ = nullptr;
};

}  // namespace TolvInstaller
