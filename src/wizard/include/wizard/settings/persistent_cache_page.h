// The archive persistent cache page: on or off, the cache folder, its
// maximum size and the free space to keep on its drive. The three edit
// boxes share one control id, so any edit refreshes the free-space label
// and Done. Done stores the input and checks it on the batch worker while
// the busy page shows; Back restores what the page found.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "logic/installer_logic_base.h"
#include "wizard/framework/control_events.h"
#include "wizard/settings/mst_folder_page.h"
#include "wizard/settings/settings_busy.h"
#include "wizard/widgets/checkable.h"
#include "wizard/widgets/label.h"

namespace TolvInstaller {

class PagePersistentCacheSettings : public NavigationWizardPage,
                                    public ControlEventsHandler,
                                    public OperationCallback {
public:
    static constexpr int kEnableCommand = 202;
    static constexpr int kBoxId = 507;
    static constexpr int kBrowseCommand = 123;
    static constexpr int kCacheDoneCommand = 15;
    static constexpr int kSettingsDoneCommand = 9;
    static constexpr int kBrowseImage = 1997;
    static constexpr std::uint32_t kErrorColor = 0xFFD92C33;
    static constexpr std::uint32_t kFreeSpaceColor = 0xFF2D3138;

    static constexpr std::uint32_t kBackText = 4202;
    static constexpr std::uint32_t kDoneText = 4203;
    static constexpr std::uint32_t kBrowseText = 4221;
    static constexpr std::uint32_t kBrowseTitleText = 4223;
    static constexpr std::uint32_t kTitleText = 4224;
    static constexpr std::uint32_t kEnableText = 4225;
    static constexpr std::uint32_t kAvailableText = 4226;
    static constexpr std::uint32_t kMaxSizeText = 4227;
    static constexpr std::uint32_t kGigabytesText = 4228;
    static constexpr std::uint32_t kFreeSpaceText = 4229;
    static constexpr std::uint32_t kBusyText = 4230;

    PagePersistentCacheSettings(WTLWidgets::Object* parent,
                                std::shared_ptr<InstallerLogicBase> logic,
                                FolderChooser chooser = &ChooseFolder,
                                const BusyPageFactory& busyPage = DefaultBusyPageFactory());
    ~PagePersistentCacheSettings() override;

    void Show() override;
    bool HandleCommand(int id, int code) override;

    void OnControlsReset() override { UpdateDoneButton(); }
    void OnEditSetFocus(int) override {}
    void OnEditKillFocus(int) override {}
    void OnEditChange(int controlId) override;
    void OnEditCtlColor(int, HDC) override {}

    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;
    void OnSucceeded() override;

    WTLWidgets::LabelledCheckBox* GetEnableBox() const { return enable_; }
    WTLWidgets::EditBoxWidget* GetFolderBox() const { return folder_; }
    WTLWidgets::EditBoxWidget* GetMaxSizeBox() const { return maxSize_; }
    WTLWidgets::EditBoxWidget* GetFreeSpaceBox() const { return freeSpace_; }
    WTLWidgets::Object* GetBrowseButton() const { return browse_; }
    WTLWidgets::Label* GetFreeSpaceLabel() const { return freeSpaceLabel_; }
    WTLWidgets::Label* GetErrorLabel() const { return errorLabel_; }
    WizardPage* GetBusyPage() const { return batch_->GetBusyPage(); }
    bool IsChecking() const { return batch_->IsRunning(); }

private:
    void EnableFields(bool enabled);
    void UpdateFreeSpaceLabel();
    void UpdateDoneButton();
    void Reveal();

    WTLWidgets::LabelledCheckBox* enable_ = nullptr;
    WTLWidgets::EditBoxWidget* folder_ = nullptr;
    WTLWidgets::Object* browse_ = nullptr;
    WTLWidgets::Label* freeSpaceLabel_ = nullptr;
    WTLWidgets::EditBoxWidget* maxSize_ = nullptr;
    WTLWidgets::EditBoxWidget* freeSpace_ = nullptr;
    WTLWidgets::Label* errorLabel_ = nullptr;
    std::shared_ptr<InstallerLogicBase> logic_;
    FolderChooser chooser_;
    bool savedEnabled_ = false;
    std::u16string savedPath_;
    std::uint64_t savedMaxSize_ = 0;
    std::uint64_t savedFreeSpace_ = 0;
    Common::Error savedError_;
    // A failed check stays shown (Done disabled) until the user edits.
    bool checkFailed_ = false;
    // Last: its batch ends before the rest of the page goes.
    std::unique_ptr<SettingsBatch> batch_;
};

}  // namespace TolvInstaller
