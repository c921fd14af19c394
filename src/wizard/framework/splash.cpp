#include "wizard/framework/splash.h"

#include "core/messages.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

SplashScreen::SplashScreen(WTLWidgets::Object* parent) : BaseDialog<SplashScreen>(parent) {}

void SplashScreen::Show() {
    DoModal(GetActiveWindow());
}

void SplashScreen::Hide() {
    HWND window = Window();
    if (!window) return;
    KillTimer(window, kTimerId);
    ShowWindow(window, SW_HIDE);
    EndDialog(0);
}

LRESULT SplashScreen::OnInitDialog(WPARAM wParam, LPARAM lParam) {
    BaseDialogBase::OnInitDialog(wParam, lParam);
    const WTLWidgets::DpiScaler& dpi = WTLWidgets::DpiScaler::Instance();
    const int width = dpi.ScaleX(kWidth);
    const int height = dpi.ScaleY(kHeight);
    SetBackgroundColor(kWhiteColor);
    SetExpand(WTLWidgets::kExpandVertical);

    // The widgets are made once; a later run shows the same ones.
    if (!animation_) {
        auto* column = new WTLWidgets::ObjectVerticalPacker(this);
        column->Show();
        animation_ = column->AddImage(kFirstFrame, kFrameCount);
        const int side = (width - animation_->GetWidth()) / 2;
        column->SetPadding(side, side, dpi.ScaleY(208), dpi.ScaleY(16));
        label_ = CreateLabel(this, Common::GetMessageText(kLoadingText));
        label_->SetTextAlignment(Gdiplus::StringAlignmentCenter);
    }

    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    const int x = desktop.left + (desktop.right - desktop.left - width) / 2;
    const int y = desktop.top + (desktop.bottom - desktop.top - height) / 2;
    SetWindowPos(Window(), nullptr, x, y, width, height, SWP_NOZORDER);
    SetSize(width, height);
    Realize();
    SetTimer(Window(), kTimerId, kTimerMilliseconds, nullptr);
    return 0;
}

BOOL SplashScreen::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        LRESULT& result) {
    if (message == WM_TIMER) {
        OnAnimationTimer();
        result = 0;
        return TRUE;
    }
    return BaseDialogBase::ProcessWindowMessage(window, message, wParam, lParam, result);
}

}  // namespace TolvInstaller
