#include "wizard/settings/settings_busy.h"

#include "wizard/pages/infinite_progress.h"

namespace TolvInstaller {

BusyPageFactory DefaultBusyPageFactory() {
    return [](WTLWidgets::Object* parent, const std::u16string& text) -> WizardPage* {
        auto* page = new PageInfiniteProgress(parent, text);
        page->Hide();
        return page;
    };
}

SettingsBatch::SettingsBatch(WizardPage* page, WizardPage* busyPage, OperationCallback* callback)
    : page_(page), busyPage_(busyPage), callback_(callback) {}

SettingsBatch::~SettingsBatch() = default;

void SettingsBatch::Start(
    const std::vector<std::shared_ptr<EnterpriseInstaller::Operation>>& operations) {
    page_->Hide();
    if (busyPage_) busyPage_->Show();
    running_ = true;
    launcher_.reset();
    launcher_ = std::make_unique<OperationLauncher>(callback_);
    for (const auto& operation : operations) launcher_->Add(operation);
    launcher_->Start();
}

void SettingsBatch::Finish(const std::function<void()>& show) {
    running_ = false;
    if (busyPage_) busyPage_->Hide();
    if (show) show();
}

}  // namespace TolvInstaller
