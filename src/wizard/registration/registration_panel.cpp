#include "wizard/registration/registration_panel.h"

#include "cloud/vumo_management.h"
#include "core/messages.h"
#include "logic/installer_logic_base.h"
#include "wizard/registration/registration_settings_page.h"

namespace TolvInstaller {

std::u16string PanelRegistrationSettings::GetTitle() {
    return Common::GetMessageText(PageRegistrationSettings::kTitleText);
}

std::u16string PanelRegistrationSettings::GetValue() {
    return PageRegistrationSettings::ModeText(registration_->GetVumoManagement()->GetMode());
}

std::u16string PanelRegistrationSettings::GetWarning() {
    const Common::Error error = registration_->GetVumoManagement()->GetValidationError();
    return error.IsSet() ? error.GetText() : Common::GetMessageText(SettingsTexts::kRequired);
}

bool PanelRegistrationSettings::IsHighlighted() {
    const std::shared_ptr<VumoManagement> model = registration_->GetVumoManagement();
    if (model->GetValidationError().IsSet()) return true;
    switch (model->GetMode()) {
        case ByCredentials: {
            const Credentials credentials = model->GetCredentials();
            return model->GetAddress().empty() || credentials.first.empty() ||
                   credentials.second.empty();
        }
        case ByToken:
            return model->GetDcAddress().empty() || model->GetRegistrationToken().empty();
        case ByRefreshToken:
            return model->GetDcAddress().empty() || model->GetRefreshToken().empty() ||
                   model->GetClientId().empty();
        case DeviceFlow:
            return model->GetDcAddress().empty();
        default:
            return false;
    }
}

bool PanelRegistrationSettings::IsApplicable() {
    const std::shared_ptr<VumoManagement> model = registration_->GetVumoManagement();
    switch (model->GetMode()) {
        case Script:
            return false;
        case Skip:
            return logic_->IsMstMode() && model->IsAnyRegisterableComponentInstalling();
        default:
            return model->IsAnyRegisterableComponentInstalling();
    }
}

}  // namespace TolvInstaller
