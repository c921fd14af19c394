#include "wizard/settings/disk_space_page.h"

#include "core/messages.h"
#include "logic/installer_logic_base.h"
#include "operations/plan_disk_usage.h"
#include "wizard/settings/settings_panel.h"

namespace TolvInstaller {

void StartDiskUsageEstimate(std::unique_ptr<OperationLauncher>& launcher,
                            OperationCallback* callback,
                            const std::shared_ptr<InstallerLogicBase>& logic) {
    launcher.reset();
    launcher = std::make_unique<OperationLauncher>(callback);
    launcher->Add(std::make_shared<UpdateDiskUsageOperation>(logic));
    launcher->Start();
}

PageCheckDiskSpace::PageCheckDiskSpace(WTLWidgets::Object* parent,
                                       std::shared_ptr<InstallerLogicBase> logic)
    : PageInfiniteProgress(parent, Common::GetMessageText(SettingsTexts::kCalculatingSpace)),
      logic_(std::move(logic)) {}

void PageCheckDiskSpace::Show() {
    StartDiskUsageEstimate(launcher_, this, logic_);
    PageInfiniteProgress::Show();
}

void PageCheckDiskSpace::OnFailed(const Common::Error&) {
    OnCommand(kNotEnoughSpaceCommand, 0);
}

void PageCheckDiskSpace::OnCancelled() {
    OnCommand(kNotEnoughSpaceCommand, 0);
}

void PageCheckDiskSpace::OnSucceeded() {
    OnCommand(logic_->GetDiskUsageManagement()->IsEnoughSpace() ? kEnoughSpaceCommand
                                                                : kNotEnoughSpaceCommand,
              0);
}

}  // namespace TolvInstaller
