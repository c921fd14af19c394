// The dialog shown before the installation when a device-flow registration
// cannot reach the registration server: it shows the check's error, lets
// the user enter HTTP proxy settings and run the check again in place, or
// leave with ADVANCED SETTINGS (21) or CANCEL (12). A successful check
// ends it with 21 too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/registration_logic.h"
#include "flow/launcher.h"
#include "wizard/base_dialog.h"
#include "wizard/framework/control_events.h"
#include "wizard/widgets/checkable.h"
#include "wizard/widgets/edit_box.h"
#include "wizard/widgets/label.h"

namespace TolvInstaller {

constexpr int kRetryCheckCommand = 20;
constexpr int kAdvancedSettingsCommand = 21;
constexpr int kCancelDialogCommand = 12;
constexpr int kProxyLinkCommand = 143;
constexpr int kUseProxyCommand = 144;
constexpr int kProxyAddressControl = 509;
constexpr int kProxyPortControl = 510;
constexpr int kProxyLoginControl = 516;
constexpr int kProxyPasswordControl = 517;
constexpr UINT_PTR kSpinnerTimerId = 1001;
constexpr UINT kSpinnerTimerPeriodMs = 50;
constexpr int kSpinnerFirstImage = 1955;
constexpr int kSpinnerFrames = 32;

constexpr std::uint32_t kMsgNoConnectionTitle = 4280;
constexpr std::uint32_t kMsgShowProxySettings = 4281;
constexpr std::uint32_t kMsgHideProxySettings = 4282;
constexpr std::uint32_t kMsgUseProxyServer = 4283;
constexpr std::uint32_t kMsgProxyNameOrIp = 4284;
constexpr std::uint32_t kMsgProxyPort = 4285;
constexpr std::uint32_t kMsgProxyLogin = 4286;
constexpr std::uint32_t kMsgProxyPassword = 4287;
constexpr std::uint32_t kMsgProxyAddressHint = 4288;
constexpr std::uint32_t kMsgConnecting = 4289;
constexpr std::uint32_t kMsgAdvancedSettingsCaps = 4290;
constexpr std::uint32_t kMsgRetryCaps = 4586;
constexpr std::uint32_t kMsgCancelCaps = 4584;

// The port of a proxy port text, by the command line's rule for a port:
// decimal digits only (spaces around them aside), 1 to 65535. False for
// anything else ("", "abc", "8080a", "127.0.0.1:3128", "0", "70000").
bool ParseProxyPort(const std::u16string& text, std::uint16_t& port);

class DeviceFlowConnectionFailedDialog : public BaseDialog<DeviceFlowConnectionFailedDialog>,
                                         public OperationCallback {
public:
    explicit DeviceFlowConnectionFailedDialog(std::shared_ptr<RegistrationLogic> logic);
    ~DeviceFlowConnectionFailedDialog() override;

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override;
    bool HandleCommand(int id, int) override;

    // OperationCallback.
    void OnSucceeded() override;
    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;

    bool IsBusy() const { return busy_; }
    bool IsProxyPanelShown() const;
    WTLWidgets::Object* GetErrorText() const { return errorText_; }
    WTLWidgets::Object* GetProxyLink() const { return proxyLink_; }
    WTLWidgets::LabelledCheckBox* GetUseProxy() const { return useProxy_; }
    WTLWidgets::HintEditBoxWidget* GetBox(int controlId) const { return boxes_.Find(controlId); }
    WTLWidgets::Object* GetRetryButton() const { return retry_; }
    WTLWidgets::Object* GetAdvancedButton() const { return advanced_; }
    WTLWidgets::Object* GetCancelButton() const { return cancel_; }
    WTLWidgets::Object* GetSpinner() const { return spinner_; }
    WTLWidgets::Label* GetConnectingLabel() const { return connecting_; }
    int GetProxyPanelHeight() const { return panelHeight_; }
    int GetCollapsedHeight() const { return collapsedHeight_; }

protected:
    // The check a retry runs; the cloud-registration check by default.
    virtual std::shared_ptr<EnterpriseInstaller::Operation> MakeCheckOperation();

private:
    void ToggleProxyPanel();
    void Retry();
    void SetBusy(bool busy);
    // The port box in its error state and RETRY disabled while its text
    // is no port.
    void ValidatePort();
    void OnButtonDown(int x, int y);

    std::shared_ptr<RegistrationLogic> logic_;
    std::unique_ptr<OperationLauncher> launcher_;
    EditControlsMap boxes_;
    WTLWidgets::Object* errorText_ = nullptr;
    WTLWidgets::Object* proxyLink_ = nullptr;
    WTLWidgets::Object* panel_ = nullptr;
    WTLWidgets::LabelledCheckBox* useProxy_ = nullptr;
    WTLWidgets::Object* retry_ = nullptr;
    WTLWidgets::Object* advanced_ = nullptr;
    WTLWidgets::Object* cancel_ = nullptr;
    WTLWidgets::Object* spinner_ = nullptr;
    WTLWidgets::Label* connecting_ = nullptr;
    int width_ = 0;
    int panelHeight_ = 0;
    int collapsedHeight_ = 0;
    bool busy_ = false;
    bool portValid_ = true;
    HBRUSH fieldBrush_ = nullptr;
};

}  // namespace TolvInstaller
