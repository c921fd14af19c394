// The MST folder page: in MST mode, the folder where the generated .mst
// and .msi files are saved ("settings.cacheDirectory" of the unit
// "installationFiles"). Generate writes a valid folder and hands over to
// the wizard (command 19); Back restores the folder the page found.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "logic/installer_logic_base.h"
#include "wizard/framework/control_events.h"
#include "wizard/framework/wizard_page.h"
#include "wizard/settings/browse_folder.h"
#include "wizard/widgets/edit_box.h"

namespace TolvInstaller {

// Asks the user for a folder in a dialog owned by the window, with the
// title; nothing when the user cancels.
using FolderChooser =
    std::function<std::optional<std::u16string>(HWND owner, const std::u16string& title)>;

class PageGenerateMstPath : public NavigationWizardPage, public ControlEventsHandler {
public:
    static constexpr int kFolderId = 507;
    static constexpr int kGenerateCommand = 15;
    static constexpr int kBrowseCommand = 123;
    static constexpr int kSettingsDoneCommand = 9;
    static constexpr int kBrowseImage = 1997;

    static constexpr std::uint32_t kBackText = 4202;
    static constexpr std::uint32_t kTitleText = 4219;
    static constexpr std::uint32_t kSaveToText = 4220;
    static constexpr std::uint32_t kBrowseText = 4221;
    static constexpr std::uint32_t kGenerateText = 4222;
    static constexpr std::uint32_t kBrowseTitleText = 4223;

    PageGenerateMstPath(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic,
                        FolderChooser chooser = &ChooseFolder);

    void Show() override;
    bool HandleCommand(int id, int code) override;

    void OnControlsReset() override { UpdateGenerateButton(); }
    void OnEditSetFocus(int) override {}
    void OnEditKillFocus(int) override {}
    void OnEditChange(int) override { UpdateGenerateButton(); }
    void OnEditCtlColor(int, HDC) override {}

    WTLWidgets::EditBoxWidget* GetFolderBox() const { return folder_; }
    WTLWidgets::Object* GetBrowseButton() const { return browse_; }

private:
    void UpdateGenerateButton();
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> Unit() const;

    WTLWidgets::EditBoxWidget* folder_ = nullptr;
    WTLWidgets::Object* browse_ = nullptr;
    std::shared_ptr<InstallerLogicBase> logic_;
    std::u16string savedFolder_;
    FolderChooser chooser_;
};

}  // namespace TolvInstaller
