// The endless busy animation and the busy page built on it: the window
// buttons (close disabled), the animation centred and one line of text.
#pragma once

#include <string>

#include "wizard/framework/wizard_page.h"

namespace TolvInstaller {

// The frames firstImageId .. firstImageId + frameCount - 1 stepped by a
// window timer on the root window while the animation is shown.
class InfiniteProgress : public WTLWidgets::ObjectVerticalPacker {
public:
    InfiniteProgress(WTLWidgets::Object* parent, int firstImageId, int frameCount, UINT_PTR timerId,
                     UINT intervalMs);

    void OnShown() override;
    void OnHidden() override;

    int GetImageWidth() const { return imageWidth_; }
    UINT_PTR GetTimerId() const { return timerId_; }
    UINT GetInterval() const { return intervalMs_; }
    WTLWidgets::Object* GetImage() const { return image_; }

private:
    WTLWidgets::Object* image_ = nullptr;
    int imageWidth_ = 0;
    UINT_PTR timerId_;
    UINT intervalMs_;
};

class PageInfiniteProgress : public WizardPage {
public:
    static constexpr int kFirstImage = 1831;
    static constexpr int kFrameCount = 72;
    static constexpr UINT_PTR kTimerId = 1000;
    static constexpr UINT kIntervalMs = 25;

    PageInfiniteProgress(WTLWidgets::Object* parent, const std::u16string& text);

    bool IsBusyPage() const override { return true; }
    bool ConfirmsClose() const override { return true; }

    InfiniteProgress* GetAnimation() const { return animation_; }
    WTLWidgets::Label* GetLabel() const { return label_; }
    WindowButtons* GetWindowButtons() const { return windowButtons_; }

private:
    WindowButtons* windowButtons_ = nullptr;
    WTLWidgets::ObjectVerticalPacker* inner_ = nullptr;
    InfiniteProgress* animation_ = nullptr;
    WTLWidgets::Label* label_ = nullptr;
};

}  // namespace TolvInstaller
