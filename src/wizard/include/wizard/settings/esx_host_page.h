// The ESXi host page: the vCenter Server or ESXi host that the agent for
// VMware protects, with a user name and password. Done stores them and
// checks the connection on the batch worker while the page shows that it
// is connecting; Back restores what the page found.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "logic/installer_logic_base.h"
#include "wizard/framework/control_events.h"
#include "wizard/settings/settings_busy.h"
#include "wizard/widgets/label.h"

namespace TolvInstaller {

// The vSphere client's error for a refused user name or password.
constexpr std::uint32_t kErrEsxWrongCredentials = 0x0053012B;

class PageEsxHost : public NavigationWizardPage,
                    public OperationCallback,
                    public ControlEventsHandler {
public:
    static constexpr int kHostId = 501;
    static constexpr int kUserId = 502;
    static constexpr int kPasswordId = 503;
    static constexpr int kEsxDoneCommand = 15;
    static constexpr int kSettingsDoneCommand = 9;

    static constexpr std::uint32_t kBackText = 4202;
    static constexpr std::uint32_t kDoneText = 4203;
    static constexpr std::uint32_t kPasswordHint = 4209;
    static constexpr std::uint32_t kTitleText = 4214;
    static constexpr std::uint32_t kHostHint = 4215;
    static constexpr std::uint32_t kUserHint = 4216;
    static constexpr std::uint32_t kConnectingText = 4217;
    static constexpr std::uint32_t kNoteText = 4218;

    PageEsxHost(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic);
    ~PageEsxHost() override;

    void Show() override;
    void Hide() override;
    bool HandleCommand(int id, int code) override;

    void OnControlsReset() override;
    void OnEditSetFocus(int controlId) override;
    void OnEditKillFocus(int controlId) override;
    void OnEditChange(int controlId) override;
    void OnEditCtlColor(int controlId, HDC dc) override;

    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;
    void OnSucceeded() override;

    // The text shown for a failed check: that of the wrong-credentials
    // record anywhere in the chain, else that of the first record.
    static std::u16string ErrorText(const Common::Error& error);

    WTLWidgets::HintEditBoxWidget* GetBox(int controlId) const { return boxes_.Find(controlId); }
    WTLWidgets::Label* GetErrorLabel() const { return errorLabel_; }
    WTLWidgets::Object* GetConnectingRow() const { return connectingRow_; }
    bool IsChecking() const { return checking_; }

private:
    void UpdateDoneButton();
    void ShowError(const Common::Error& error);
    std::array<std::u16string, 3> FieldTexts() const;

    EditControlsMap boxes_;
    WTLWidgets::HintEditBoxWidget* host_ = nullptr;
    WTLWidgets::HintEditBoxWidget* user_ = nullptr;
    WTLWidgets::HintEditBoxWidget* password_ = nullptr;
    std::shared_ptr<InstallerLogicBase> logic_;
    WTLWidgets::Label* errorLabel_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* connectingRow_ = nullptr;
    std::u16string savedHost_;
    std::u16string savedUser_;
    std::u16string savedPassword_;
    Common::Error savedError_;
    bool checking_ = false;
    // The values when the error was shown.
    std::array<std::u16string, 3> errorTexts_;
    // Last: its batch ends before the rest of the page goes.
    std::unique_ptr<OperationLauncher> launcher_;
};

}  // namespace TolvInstaller
