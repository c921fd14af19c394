// The busy page that estimates the disk space of the current selection
// when the wizard shows it, and reports to the wizard with command 137
// (enough space) or 136 (not enough, or the estimate failed).
#pragma once

#include <memory>

#include "flow/launcher.h"
#include "wizard/pages/infinite_progress.h"

namespace TolvInstaller {

class InstallerLogicBase;

// Runs a new disk-usage estimate of the logic in a new launcher that
// reports to the callback; the previous launcher goes first.
void StartDiskUsageEstimate(std::unique_ptr<OperationLauncher>& launcher,
                            OperationCallback* callback,
                            const std::shared_ptr<InstallerLogicBase>& logic);

class PageCheckDiskSpace : public PageInfiniteProgress, public OperationCallback {
public:
    static constexpr int kNotEnoughSpaceCommand = 136;
    static constexpr int kEnoughSpaceCommand = 137;

    PageCheckDiskSpace(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic);

    void Show() override;
    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;
    void OnSucceeded() override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::unique_ptr<OperationLauncher> launcher_;
};

}  // namespace TolvInstaller
