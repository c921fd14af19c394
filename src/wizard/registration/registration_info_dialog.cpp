#include "wizard/registration/registration_info_dialog.h"

#include <cstdio>
#include <cstring>

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "framework/scale.h"
#include "registration/dialog_input.h"
#include "winsys/crt.h"
#include "wizard/framework/clipboard.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

namespace {

using FrameworkDetail::X;
using FrameworkDetail::Y;

constexpr std::uint32_t kDialogBackground = 0xFFF4F7FC;
constexpr int kWidth = 384;
constexpr int kHeaderHeight = 56;
constexpr int kHeaderPadding = 16;
constexpr int kBodyPadding = 24;
constexpr int kBodyVerticalPadding = 16;
constexpr int kButtonWidth = 56;
constexpr int kBoxWidth = kWidth - 2 * kBodyPadding - kButtonWidth;
constexpr int kBoxHeight = 24;
constexpr int kSpacer = 8;
constexpr int kCloseWidth = 160;
constexpr int kCloseHeight = 32;

// One row of a read-only box and its Copy button.
WTLWidgets::EditBoxWidget* AddCopyRow(WTLWidgets::Object* column, int command,
                                      WTLWidgets::Object** button) {
    auto* row = new WTLWidgets::ObjectHorizontalPacker(column);
    row->Show();
    WTLWidgets::EditBoxWidget* box = CreateEditBox(
        row, 0, kBoxWidth, kBoxHeight, GetFontFamilies().regular, 10, false, false, false, 0);
    box->Show();
    *button = CreateColorButton(row, Common::GetMessageText(kMsgCopy), command, kButtonWidth,
                                kButtonWidth, kBoxHeight, 10, GetFontFamilies().regular);
    (*button)->Show();
    return box;
}

}  // namespace

std::u16string FormatRegistrationCodeLabel(std::int64_t now, std::int64_t codeTime,
                                           std::int32_t expiresIn, bool obtained) {
    const std::int64_t elapsed = now - codeTime;
    std::u16string state;
    if (!obtained) {
        state = Common::GetMessageText(kMsgBeingObtained);
    } else if (elapsed <= expiresIn) {
        const std::int64_t remaining = expiresIn - elapsed;
        char time[48];
        std::snprintf(
            time, sizeof time, "%02lld:%02lld:%02lld", static_cast<long long>(remaining / 3600),
            static_cast<long long>((remaining / 60) % 60), static_cast<long long>(remaining % 60));
        state = Common::FormatMessage(Common::GetMessageText(kMsgExpiresIn), std::string(time));
    } else {
        state = Common::GetMessageText(kMsgExpired);
    }
    return Common::FormatMessage(Common::GetMessageText(kMsgRegistrationCodeLabel), state);
}

RegistrationInfoDialog::RegistrationInfoDialog(
    WTLWidgets::Object* parentWidget, const RegistrationRestApi::DeviceAuthorizationData& data,
    std::int64_t codeTime)
    : BaseDialog(parentWidget), data_(data), codeTime_(codeTime) {
    SetBackgroundColor(kDialogBackground);
    const FontFamilies& families = GetFontFamilies();

    header_ = new WTLWidgets::ObjectHorizontalPacker(this);
    header_->SetPadding(X(kHeaderPadding), X(kHeaderPadding), 0, 0);
    header_->SetBackgroundColor(kWhiteColor);
    header_->SetSize(X(kWidth), Y(kHeaderHeight));
    header_->SetPreferredWidth(X(kWidth));
    header_->SetPreferredHeight(Y(kHeaderHeight));
    header_->Show();
    title_ = CreateFilledBox(header_, kWidth - 2 * kHeaderPadding, kHeaderHeight, kWhiteColor);
    title_->SetText(Common::GetMessageText(kMsgRegistrationInfoTitle));
    title_->SetTextColor(kDarkTextColor);
    title_->SetFontSize(14);
    title_->SetFontFamily(families.light);
    title_->SetTextAlignment(Gdiplus::StringAlignmentNear);
    title_->Show();
    WTLWidgets::Object* delimiter = CreateDelimiter(this, kWidth, 2);
    delimiter->Show();

    auto* body = new WTLWidgets::ObjectVerticalPacker(this);
    body->SetPadding(X(kBodyPadding), X(kBodyPadding), Y(kBodyVerticalPadding),
                     Y(kBodyVerticalPadding));
    body->Show();
    const int textWidth = X(kWidth - 2 * kBodyPadding);
    WTLWidgets::Label* text = CreateLabel(body, Common::GetMessageText(kMsgRegistrationInfoText));
    text->SetWidth(textWidth);
    text->SetPreferredWidth(textWidth);
    // The wrapped height at the column's width, whatever width the packer
    // asks about first.
    text->SetPreferredHeight(
        WTLWidgets::MeasureTextHeight(text->GetFont(), text->GetText(), textWidth));
    text->Show();
    body->AddSpacer(0, Y(kSpacer), 0);
    CreateLabel(body, Common::GetMessageText(kMsgRegistrationLink))->Show();
    linkBox_ = AddCopyRow(body, kCopyLinkCommand, &copyLink_);
    body->AddSpacer(0, Y(kSpacer), 0);
    codeLabel_ = CreateLabel(body, std::u16string());
    codeLabel_->Show();
    codeBox_ = AddCopyRow(body, kCopyCodeCommand, &copyCode_);

    auto* bottom = new WTLWidgets::ObjectHorizontalPacker(this);
    const int side = X((kWidth - kCloseWidth) / 2);
    bottom->SetPadding(side, side, 0, Y(kBodyPadding));
    bottom->Show();
    close_ = CreateFooterConfirmButton(bottom, Common::GetMessageText(kMsgCloseCaps),
                                       kCloseDialogCommand, kCloseWidth, kCloseWidth, kCloseHeight,
                                       9, families.regular);
    close_->Show();
    SetWidth(X(kWidth));
    SetPreferredWidth(X(kWidth));
}

LRESULT RegistrationInfoDialog::OnInitDialog(WPARAM wParam, LPARAM lParam) {
    BaseDialogBase::OnInitDialog(wParam, lParam);
    Realize();
    linkBox_->SetText(Core::ConvertFromUtf8(data_.verificationUri));
    codeBox_->SetText(Core::ConvertFromUtf8(data_.userCode));
    linkBox_->SetReadOnly();
    codeBox_->SetReadOnly();
    UpdateExpiryText();
    const int width = GetPreferredWidth();
    const int height = GetPreferredHeight(width);
    SetHeight(height);
    SetPreferredHeight(height);
    const RECT& owner = GetOwnerRect();
    SetWindowPos(Window(), nullptr, (owner.left + owner.right - width) / 2,
                 (owner.top + owner.bottom - height) / 2, width, height, SWP_NOZORDER);
    SetSize(width, height);
    Layout();
    SetTimer(Window(), kExpiryTimerId, kExpiryTimerPeriodMs, nullptr);
    return 0;
}

void RegistrationInfoDialog::UpdateExpiryText() {
    // Until the device code arrives there is no code to count down.
    codeLabel_->SetText(FormatRegistrationCodeLabel(_time64(nullptr), codeTime_, data_.expiresIn,
                                                    !data_.userCode.empty()));
    Invalidate();
}

void RegistrationInfoDialog::OnButtonDown(int x, int y) {
    if (close_->HitTest(x, y)) {
        RegistrationDetail::PressIntoTree(*this, x, y);
    } else if (copyLink_->HitTest(x, y)) {
        CopyToClipboard(Core::ConvertToUtf8(linkBox_->GetText()), Window());
    } else if (copyCode_->HitTest(x, y)) {
        CopyToClipboard(Core::ConvertToUtf8(codeBox_->GetText()), Window());
    }
}

BOOL RegistrationInfoDialog::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam,
                                                  LPARAM lParam, LRESULT& result) {
    if (RegistrationDetail::HandleDialogMessage(
            *this, message, wParam, lParam, kExpiryTimerId,
            [this](int x, int y) { OnButtonDown(x, y); }, [this] { UpdateExpiryText(); }, result))
        return TRUE;
    return BaseDialogBase::ProcessWindowMessage(window, message, wParam, lParam, result);
}

bool RegistrationInfoDialog::HandleCommand(int id, int) {
    if (id != 0) {
        if (HWND window = Window()) KillTimer(window, kExpiryTimerId);
        EndDialog(id);
    } else if (HWND window = Window()) {
        SendMessageW(window, WM_SYSCOMMAND, RegistrationDetail::kMoveByCaption, 0);
    }
    return true;
}

}  // namespace TolvInstaller
