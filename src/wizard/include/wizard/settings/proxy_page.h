// The HTTP proxy page: whether the agent uses a proxy, and its address,
// port, login and password. Done stores the input and checks the proxy on
// the batch worker while the busy page shows; a failed check shows its
// text under the fields. Back restores what the page found.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/error.h"
#include "logic/installer_logic_base.h"
#include "platform/http_proxy.h"
#include "wizard/framework/control_events.h"
#include "wizard/settings/settings_busy.h"
#include "wizard/widgets/checkable.h"
#include "wizard/widgets/label.h"

namespace TolvInstaller {

class PageHttpProxySettings : public NavigationWizardPage,
                              public ControlEventsHandler,
                              public OperationCallback {
public:
    static constexpr int kUseProxyCommand = 144;
    static constexpr int kComponentsCommand = 183;
    static constexpr int kProxyDoneCommand = 15;
    static constexpr int kSettingsDoneCommand = 9;
    static constexpr int kHostId = 509;
    static constexpr int kPortId = 510;
    static constexpr int kLoginId = 516;
    static constexpr int kPasswordId = 517;

    static constexpr std::uint32_t kBackText = 4202;
    static constexpr std::uint32_t kDoneText = 4203;
    static constexpr std::uint32_t kTitleText = 4204;
    static constexpr std::uint32_t kUseProxyText = 4205;
    static constexpr std::uint32_t kHostText = 4206;
    static constexpr std::uint32_t kPortText = 4207;
    static constexpr std::uint32_t kLoginText = 4208;
    static constexpr std::uint32_t kPasswordText = 4209;
    static constexpr std::uint32_t kComponentsText = 4210;
    static constexpr std::uint32_t kBusyText = 4211;
    static constexpr std::uint32_t kPortRangeText = 4212;

    PageHttpProxySettings(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic,
                          const BusyPageFactory& busyPage = DefaultBusyPageFactory());
    ~PageHttpProxySettings() override;

    void Show() override;
    bool HandleCommand(int id, int code) override;

    void OnControlsReset() override;
    void OnEditSetFocus(int controlId) override;
    void OnEditKillFocus(int controlId) override;
    void OnEditChange(int controlId) override;
    void OnEditCtlColor(int controlId, HDC dc) override;

    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;
    void OnSucceeded() override;

    // The record the boxes give; nothing when the port exceeds 65535.
    std::optional<Network::HttpProxySettings> ReadSettings() const;

    WTLWidgets::LabelledCheckBox* GetUseProxyBox() const { return useProxy_; }
    WTLWidgets::LabelledCheckBox* GetComponentsBox() const { return components_; }
    WTLWidgets::HintEditBoxWidget* GetBox(int controlId) const { return boxes_.Find(controlId); }
    WTLWidgets::Label* GetErrorLabel() const { return errorLabel_; }
    WizardPage* GetBusyPage() const { return batch_->GetBusyPage(); }
    bool IsChecking() const { return batch_->IsRunning(); }

private:
    void EnableFields(bool enabled);
    // Done by the boxes; a Port box that holds no port shows its error.
    void UpdateDoneButton();
    std::optional<std::uint16_t> ProxyPort() const;
    void ShowError(const std::u16string& text);
    void HideError();
    void Reveal();
    std::array<std::u16string, 4> FieldTexts() const;

    std::shared_ptr<InstallerLogicBase> logic_;
    EditControlsMap boxes_;
    WTLWidgets::LabelledCheckBox* useProxy_ = nullptr;
    WTLWidgets::HintEditBoxWidget* host_ = nullptr;
    WTLWidgets::HintEditBoxWidget* port_ = nullptr;
    WTLWidgets::HintEditBoxWidget* login_ = nullptr;
    WTLWidgets::HintEditBoxWidget* password_ = nullptr;
    WTLWidgets::LabelledCheckBox* components_ = nullptr;
    WTLWidgets::Label* errorLabel_ = nullptr;
    Network::HttpProxySettings savedSettings_;
    bool savedUseForInternal_ = true;
    Common::Error savedCheckResult_;
    // The error label shows a failed check (Done stays disabled).
    bool checkFailed_ = false;
    std::array<std::u16string, 4> failedTexts_;
    // Last: its batch ends before the rest of the page goes.
    std::unique_ptr<SettingsBatch> batch_;
};

}  // namespace TolvInstaller
