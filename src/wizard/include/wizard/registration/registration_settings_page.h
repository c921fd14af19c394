// The registration settings page: how the machine registers with the
// management service (Morvi Protection console, credentials, registration
// token, refresh token, or, in MST mode, no registration), with the values
// of the chosen way. Done writes them into the registration model and runs
// the registration check on the batch worker while the busy page shows; a
// failed check shows its text under the fields. Back puts the model back as
// the last Show found it. The server addresses come from the run; they are
// shown for editing only after the address-mode passphrase has been typed
// as both the login and the password.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/registration_logic.h"
#include "cloud/vumo_management.h"
#include "core/error.h"
#include "logic/installer_logic_base.h"
#include "wizard/framework/control_events.h"
#include "wizard/settings/settings_busy.h"
#include "wizard/widgets/checkable.h"
#include "wizard/widgets/label.h"
#include "wizard/widgets/markup_static.h"

namespace TolvInstaller {

// An address the check and the register tool can use: empty (the check
// names what is missing), or an http(s) address once a bare host name has
// the scheme it is used with in front, with a host name or an IP address,
// an optional port of 1 to 65535, no user information and no control
// character.
bool IsUsableRegistrationAddress(const std::u16string& address);
// The address as a message shows it: user information masked as "*****",
// control characters as question marks.
std::u16string ShownRegistrationAddress(const std::u16string& address);

// What the page found in the model at Show, written back by Back.
struct RegistrationSettingsSnapshot {
    RegistrationMode mode = Skip;
    std::string address;
    std::string dcAddress;
    Credentials credentials;
    std::string registrationToken;
    Common::Error validationError;

    static RegistrationSettingsSnapshot Take(VumoManagement& model);
    void Restore(VumoManagement& model) const;
};

class PageRegistrationSettings : public NavigationWizardPage,
                                 public ControlEventsHandler,
                                 public OperationCallback {
public:
    static constexpr int kConsoleCommand = 174;
    static constexpr int kCredentialsCommand = 175;
    static constexpr int kTokenCommand = 176;
    static constexpr int kRefreshTokenCommand = 190;
    static constexpr int kSkipCommand = 162;
    static constexpr int kRegistrationDoneCommand = 15;
    static constexpr int kSettingsDoneCommand = 9;

    static constexpr int kLoginId = 502;
    static constexpr int kPasswordId = 503;
    static constexpr int kTokenId = 515;
    static constexpr int kConsoleAddressId = 518;
    static constexpr int kCredentialsAddressId = 519;
    static constexpr int kTokenAddressId = 520;
    static constexpr int kRefreshTokenAddressId = 522;

    static constexpr int kInfoIcon = 2029;
    static constexpr std::uint32_t kErrorColor = 0xFFD92C33;

    static constexpr std::uint32_t kTitleText = 4117;
    static constexpr std::uint32_t kSubtitleText = 4118;
    static constexpr std::uint32_t kTokenText = 4119;
    static constexpr std::uint32_t kAddressHintText = 4120;
    static constexpr std::uint32_t kNetworkRequirementsText = 4121;
    static constexpr std::uint32_t kRefreshTokenNoteText = 4122;
    static constexpr std::uint32_t kBusyText = 4123;
    static constexpr std::uint32_t kInvalidAddressText = 4124;
    static constexpr std::uint32_t kLoginText = 4216;
    static constexpr std::uint32_t kPasswordText = 4209;
    static constexpr std::uint32_t kDoneText = 4203;
    // The names of the modes, in the order of RegistrationMode 0-4.
    static constexpr std::uint32_t kSkipText = 5244;
    static constexpr std::uint32_t kCredentialsText = 5241;
    static constexpr std::uint32_t kTokenModeText = 5242;
    static constexpr std::uint32_t kRefreshTokenText = 5243;
    static constexpr std::uint32_t kConsoleText = 5240;

    // `logic` answers whether the run makes an MST; `registration` gives
    // the registration model (both are the edition's installer logic).
    PageRegistrationSettings(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic,
                             std::shared_ptr<RegistrationLogic> registration,
                             const BusyPageFactory& busyPage = DefaultBusyPageFactory());
    // For a logic that is both.
    template <class Logic>
    PageRegistrationSettings(WTLWidgets::Object* parent, const std::shared_ptr<Logic>& logic)
        : PageRegistrationSettings(parent, logic, logic) {}
    ~PageRegistrationSettings() override;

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

    // The text of a mode's button; empty for the script mode.
    static std::u16string ModeText(RegistrationMode mode);

    // The mode of the selected button; Script when none is selected.
    RegistrationMode GetSelectedMode() const { return selected_; }
    bool IsAddressMode() const { return addressMode_; }
    bool IsChecking() const { return batch_->IsRunning(); }
    WTLWidgets::LabelledRadioButton* GetModeButton(RegistrationMode mode) const;
    WTLWidgets::HintEditBoxWidget* GetBox(int controlId) const { return boxes_.Find(controlId); }
    WTLWidgets::Label* GetErrorLabel() const { return errorLabel_; }
    WTLWidgets::Label* GetSubtitle() const { return subtitle_; }
    WTLWidgets::Object* GetNetworkRow() const { return networkRow_; }
    WTLWidgets::Object* GetRefreshTokenNoteRow() const { return refreshNoteRow_; }
    WizardPage* GetBusyPage() const { return batch_->GetBusyPage(); }

private:
    struct ModeGroup {
        RegistrationMode mode;
        int command;
        WTLWidgets::LabelledRadioButton* button = nullptr;
        WTLWidgets::ObjectVerticalPacker* fields = nullptr;
        WTLWidgets::HintEditBoxWidget* address = nullptr;
    };

    std::shared_ptr<VumoManagement> Model() const { return registration_->GetVumoManagement(); }
    ModeGroup* FindGroup(RegistrationMode mode);
    ModeGroup* FindGroupByCommand(int command);
    WTLWidgets::Object* CreateInfoRow(WTLWidgets::Object* parent, const std::u16string& text,
                                      WTLWidgets::ObjectCStaticEx** rich);
    void SelectMode(RegistrationMode mode);
    void FocusFirstField();
    void UpdateDoneButton();
    bool IsAccessWordEntered() const;
    void RevealAddressFields();
    void SaveAndCheck();
    void ShowError(const std::u16string& text);
    void HideError();
    void RecalculateLayout();
    void Reveal();

    std::shared_ptr<InstallerLogicBase> logic_;
    std::shared_ptr<RegistrationLogic> registration_;
    std::u16string accessWord_;
    EditControlsMap boxes_;
    std::shared_ptr<WTLWidgets::RadioButtonGroup> group_;
    ModeGroup groups_[5];
    WTLWidgets::Label* subtitle_ = nullptr;
    WTLWidgets::HintEditBoxWidget* login_ = nullptr;
    WTLWidgets::HintEditBoxWidget* password_ = nullptr;
    WTLWidgets::HintEditBoxWidget* token_ = nullptr;
    WTLWidgets::Label* errorLabel_ = nullptr;
    WTLWidgets::Object* networkRow_ = nullptr;
    WTLWidgets::Object* refreshNoteRow_ = nullptr;
    RegistrationMode selected_ = Script;
    bool addressMode_ = false;
    RegistrationSettingsSnapshot snapshot_;
    // Last: its batch ends before the rest of the page goes.
    std::unique_ptr<SettingsBatch> batch_;
};

}  // namespace TolvInstaller
