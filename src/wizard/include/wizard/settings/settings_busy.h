// What the settings pages share while a check or a change runs on the
// batch worker: a busy page that says what runs, shown over the same page
// packer in place of the page, and the launcher of that one batch.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flow/launcher.h"
#include "wizard/framework/wizard_page.h"
#include "wizard/framework/worker_call.h"

namespace TolvInstaller {

// Makes the busy page of a settings page, a child of `parent` (the page
// packer), created hidden.
using BusyPageFactory =
    std::function<WizardPage*(WTLWidgets::Object* parent, const std::u16string& text)>;
// Makes the wizard's indeterminate progress page with the text.
BusyPageFactory DefaultBusyPageFactory();

// Runs one batch of operations at a time for a page: Start hides the page,
// shows the busy page and starts a new launcher (the previous one is
// deleted first); the callback learns the outcome on this thread and calls
// Finish, which hides the busy page and shows the page again.
class SettingsBatch {
public:
    SettingsBatch(WizardPage* page, WizardPage* busyPage, OperationCallback* callback);
    SettingsBatch(const SettingsBatch&) = delete;
    SettingsBatch& operator=(const SettingsBatch&) = delete;
    ~SettingsBatch();

    void Start(const std::vector<std::shared_ptr<EnterpriseInstaller::Operation>>& operations);
    // Hides the busy page; shows the page through `show` (the page's own
    // way of showing itself without taking a new snapshot).
    void Finish(const std::function<void()>& show);
    bool IsRunning() const { return running_; }
    WizardPage* GetBusyPage() const { return busyPage_; }

private:
    WizardPage* page_;
    WizardPage* busyPage_;
    OperationCallback* callback_;
    bool running_ = false;
    std::unique_ptr<OperationLauncher> launcher_;
};

}  // namespace TolvInstaller
