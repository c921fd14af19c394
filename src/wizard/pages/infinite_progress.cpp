#include "wizard/pages/infinite_progress.h"

#include "../framework/scale.h"
#include "wizard/framework/page_elements.h"

namespace TolvInstaller {

using FrameworkDetail::X;
using FrameworkDetail::Y;

InfiniteProgress::InfiniteProgress(WTLWidgets::Object* parent, int firstImageId, int frameCount,
                                   UINT_PTR timerId, UINT intervalMs)
    : ObjectVerticalPacker(parent), timerId_(timerId), intervalMs_(intervalMs) {
    image_ = AddImage(firstImageId, frameCount);
    imageWidth_ = image_->GetWidth();
}

void InfiniteProgress::OnShown() {
    ObjectVerticalPacker::OnShown();
    // A hidden ancestor also passes its showing on: only a visible
    // animation steps.
    if (!IsVisibleInTree()) return;
    if (HWND root = GetRootWindow()) SetTimer(root, timerId_, intervalMs_, nullptr);
}

void InfiniteProgress::OnHidden() {
    ObjectVerticalPacker::OnHidden();
    if (IsVisibleInTree()) return;
    if (HWND root = GetRootWindow()) KillTimer(root, timerId_);
}

PageInfiniteProgress::PageInfiniteProgress(WTLWidgets::Object* parent, const std::u16string& text)
    : WizardPage(parent) {
    SetWidth(X(kPageWidth));
    SetHeight(Y(kPageHeight));
    windowButtons_ = new WindowButtons(this);
    windowButtons_->Show();
    windowButtons_->SetEnabled(false);

    inner_ = new WTLWidgets::ObjectVerticalPacker(this);
    inner_->Show();
    animation_ = new InfiniteProgress(inner_, kFirstImage, kFrameCount, kTimerId, kIntervalMs);
    animation_->Show();
    const int side = (X(kPageWidth) - animation_->GetImageWidth()) / 2;
    inner_->SetPadding(side, side, Y(208), Y(16));

    label_ = CreateLabel(this, text);
    label_->SetTextAlignment(Gdiplus::StringAlignmentCenter);
    label_->Show();
}

}  // namespace TolvInstaller
