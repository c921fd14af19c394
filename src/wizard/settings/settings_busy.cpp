#include "wizard/settings/settings_busy.h"

#include "settings_support.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

using SettingsDetail::CreateBackAndConfirm;
using SettingsDetail::CreateErrorLabel;
using SettingsDetail::X;
using SettingsDetail::Y;

SettingsBusyPage::SettingsBusyPage(WTLWidgets::Object* parent, const std::u16string& text)
    : WizardPage(parent) {
    SetBackgroundColor(GetBrandingColor("PageBackgroundColor"));
    auto* above = new WTLWidgets::Object(this);
    above->SetExpand(WTLWidgets::kExpandVertical);
    above->Show();
    text_ = CreateFilledBox(this, kPageWidth, 48, kTransparentColor);
    text_->SetText(text);
    text_->SetTextColor(kDarkTextColor);
    text_->SetFontFamily(GetFontFamilies().light);
    text_->SetFontSize(13);
    text_->SetTextAlignment(Gdiplus::StringAlignmentCenter);
    text_->SetPreferredWidth(X(kPageWidth));
    text_->SetPreferredHeight(Y(48));
    text_->Show();
    auto* below = new WTLWidgets::Object(this);
    below->SetExpand(WTLWidgets::kExpandVertical);
    below->Show();
}

BusyPageFactory DefaultBusyPageFactory() {
    return [](WTLWidgets::Object* parent, const std::u16string& text) -> WizardPage* {
        return new SettingsBusyPage(parent, text);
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
