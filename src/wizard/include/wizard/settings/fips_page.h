// The FIPS-compliant mode page: one check box over the run's FIPS setting.
// Switching the mode re-runs the ESX host check, which may reach the host,
// so every change of the setting runs on the batch worker while the busy
// page shows; Back restores the value the page found when it was shown.
#pragma once

#include <cstdint>
#include <memory>

#include "logic/installer_logic_base.h"
#include "wizard/settings/settings_busy.h"
#include "wizard/widgets/checkable.h"

namespace TolvInstaller {

class PageFipsSettings : public NavigationWizardPage, public OperationCallback {
public:
    static constexpr int kCheckBoxCommand = 203;
    static constexpr int kSettingsDoneCommand = 9;

    static constexpr std::uint32_t kTitleText = 4200;
    static constexpr std::uint32_t kCheckBoxText = 4201;
    static constexpr std::uint32_t kBackText = 4202;
    static constexpr std::uint32_t kDoneText = 4203;
    static constexpr std::uint32_t kBusyText = 4213;

    PageFipsSettings(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic,
                     const BusyPageFactory& busyPage = DefaultBusyPageFactory());
    ~PageFipsSettings() override;

    void Show() override;
    bool HandleCommand(int id, int code) override;

    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;
    void OnSucceeded() override;

    WTLWidgets::LabelledCheckBox* GetCheckBox() const { return checkBox_; }
    WTLWidgets::Object* GetErrorLabel() const { return errorLabel_; }
    WizardPage* GetBusyPage() const { return batch_->GetBusyPage(); }
    bool IsSwitching() const { return batch_->IsRunning(); }

private:
    // Writes the value on the worker; after it, Back goes on when `thenBack`.
    void Switch(bool enabled, bool thenBack);
    void Reveal();

    WTLWidgets::LabelledCheckBox* checkBox_ = nullptr;
    std::shared_ptr<InstallerLogicBase> logic_;
    bool entryValue_ = false;
    WTLWidgets::Object* errorLabel_ = nullptr;
    bool backAfterSwitch_ = false;
    // Last: its batch ends before the rest of the page goes.
    std::unique_ptr<SettingsBatch> batch_;
};

}  // namespace TolvInstaller
