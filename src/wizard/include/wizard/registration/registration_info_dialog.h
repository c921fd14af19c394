// The dialog that shows the registration link and the user code of the
// current device authorization, with a live count-down of the code's
// validity and buttons that copy the link and the code to the clipboard,
// so that the registration can be approved from another machine.
#pragma once

#include <cstdint>
#include <string>

#include "cloud/server_api.h"
#include "wizard/base_dialog.h"
#include "wizard/widgets/edit_box.h"
#include "wizard/widgets/label.h"

namespace TolvInstaller {

constexpr int kRegistrationInfoTemplate = 514;
constexpr UINT_PTR kExpiryTimerId = 1003;
constexpr UINT kExpiryTimerPeriodMs = 500;
constexpr int kCopyLinkCommand = 192;
constexpr int kCopyCodeCommand = 193;
constexpr int kCloseDialogCommand = 1;

constexpr std::uint32_t kMsgRegistrationInfoTitle = 4270;
constexpr std::uint32_t kMsgRegistrationInfoText = 4271;
constexpr std::uint32_t kMsgRegistrationLink = 4272;
constexpr std::uint32_t kMsgCopy = 4273;
constexpr std::uint32_t kMsgCloseCaps = 4274;
constexpr std::uint32_t kMsgRegistrationCodeLabel = 4275;
constexpr std::uint32_t kMsgExpiresIn = 4276;
constexpr std::uint32_t kMsgExpired = 4277;
constexpr std::uint32_t kMsgBeingObtained = 4996;

// The code label's text at `now` for a code obtained at `codeTime` (both
// seconds since 1970) valid for `expiresIn` seconds: "Registration code
// (expires in HH:MM:SS):" while it lasts, "Registration code (expired):"
// after; "Registration code (being obtained):" while the service has not
// yet given one (`obtained` false).
std::u16string FormatRegistrationCodeLabel(std::int64_t now, std::int64_t codeTime,
                                           std::int32_t expiresIn, bool obtained = true);

class RegistrationInfoDialog : public BaseDialog<RegistrationInfoDialog> {
public:
    // Keeps its own copy of `data`; `codeTime` is when the code was
    // obtained (0: expired).
    RegistrationInfoDialog(WTLWidgets::Object* parentWidget,
                           const RegistrationRestApi::DeviceAuthorizationData& data,
                           std::int64_t codeTime);

    INT_PTR DoModal(HWND parent) { return BaseDialog::DoModal(parent, kRegistrationInfoTemplate); }

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override;
    // A non-zero id ends the dialog with it; 0 lets the mouse move it.
    bool HandleCommand(int id, int) override;
    void UpdateExpiryText();

    WTLWidgets::Object* GetHeader() const { return header_; }
    WTLWidgets::Object* GetTitle() const { return title_; }
    WTLWidgets::EditBoxWidget* GetLinkBox() const { return linkBox_; }
    WTLWidgets::EditBoxWidget* GetCodeBox() const { return codeBox_; }
    WTLWidgets::Label* GetCodeLabel() const { return codeLabel_; }
    WTLWidgets::Object* GetCopyLinkButton() const { return copyLink_; }
    WTLWidgets::Object* GetCopyCodeButton() const { return copyCode_; }
    WTLWidgets::Object* GetCloseButton() const { return close_; }

private:
    void OnButtonDown(int x, int y);

    RegistrationRestApi::DeviceAuthorizationData data_;
    std::int64_t codeTime_;
    WTLWidgets::Object* header_ = nullptr;
    WTLWidgets::Object* title_ = nullptr;
    WTLWidgets::EditBoxWidget* linkBox_ = nullptr;
    WTLWidgets::EditBoxWidget* codeBox_ = nullptr;
    WTLWidgets::Label* codeLabel_ = nullptr;
    WTLWidgets::Object* copyLink_ = nullptr;
    WTLWidgets::Object* copyCode_ = nullptr;
    WTLWidgets::Object* close_ = nullptr;
};

}  // namespace TolvInstaller
