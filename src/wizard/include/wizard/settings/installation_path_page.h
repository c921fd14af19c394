// The page where the user chooses the installation folder and sees, per
// drive, the space the installation needs and the space that is free.
// Every change of the folder re-estimates the disk usage on a worker
// thread while a busy page is shown. Done stays disabled while the box
// holds no valid folder path.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "flow/launcher.h"
#include "wizard/framework/control_events.h"
#include "wizard/framework/wizard_page.h"
#include "wizard/pages/infinite_progress.h"
#include "wizard/widgets/edit_box.h"
#include "wizard/widgets/label.h"

namespace TolvInstaller {

class InstallerLogicBase;

class PageInstallationPath : public NavigationWizardPage,
                             public ControlEventsHandler,
                             public OperationCallback {
public:
    static constexpr int kDoneCommand = 15;
    static constexpr int kBackCommand = 161;
    static constexpr int kBrowseCommand = 123;
    static constexpr int kFolderControlId = 507;
    // Raised to the wizard: the folder is settled, or step back.
    static constexpr int kSettledCommand = 9;
    static constexpr int kStepBackCommand = 129;
    static constexpr int kBrowseImage = 1997;
    static constexpr int kDrives = 3;
    static constexpr std::uint32_t kDiskTextColor = 0xFF6C7075;
    static constexpr std::uint32_t kShortOfSpaceColor = 0xFFFB7F1B;

    PageInstallationPath(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic);

    void Show() override;
    bool HandleCommand(int id, int code) override;

    // ControlEventsHandler: a reset or a change re-checks the folder.
    void OnControlsReset() override { UpdateDoneButton(); }
    void OnEditSetFocus(int) override {}
    void OnEditKillFocus(int) override {}
    void OnEditChange(int) override { UpdateDoneButton(); }
    void OnEditCtlColor(int, HDC) override {}

    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;
    void OnSucceeded() override;

    WTLWidgets::EditBoxWidget* GetFolderBox() const { return folder_; }
    WTLWidgets::ButtonWithIcon* GetBrowseButton() const { return browse_; }
    WTLWidgets::Label* GetRequiredLabel(int n) const { return required_[n]; }
    WTLWidgets::Label* GetAvailableLabel(int n) const { return available_[n]; }
    PageInfiniteProgress* GetBusyPage() const { return busy_; }
    const std::u16string& GetEntryFolder() const { return entryFolder_; }

private:
    void UpdateDoneButton();
    void UpdateDiskTexts();
    void UpdateDiskColors();
    void StartEstimate();
    void ShowAgain();

    WTLWidgets::EditBoxWidget* folder_ = nullptr;
    WTLWidgets::ButtonWithIcon* browse_ = nullptr;
    std::array<WTLWidgets::Label*, kDrives> required_{};
    std::array<WTLWidgets::Label*, kDrives> available_{};
    std::shared_ptr<InstallerLogicBase> logic_;
    std::u16string entryFolder_;
    std::unique_ptr<OperationLauncher> launcher_;
    PageInfiniteProgress* busy_ = nullptr;
    bool backPending_ = false;
    bool browsePending_ = false;
};

}  // namespace TolvInstaller
