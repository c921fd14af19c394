#include "wizard/settings/account_row.h"

#include <vector>

#include "core/error.h"
#include "core/messages.h"
#include "logging/logging.h"
#include "settings_support.h"
#include "wizard/framework/page_elements.h"
#include "wizard/settings/user_picker.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

using SettingsDetail::CreateBackAndConfirm;
using SettingsDetail::CreateErrorLabel;
using SettingsDetail::X;
using SettingsDetail::Y;

PanelSelectUserAccount::PanelSelectUserAccount(WTLWidgets::Object* parent, int indent)
    : ObjectHorizontalPacker(parent) {
    auto* column = new WTLWidgets::ObjectVerticalPacker(this);
    column->SetPadding(X(indent), 0, 0, 0);
    column->Show();
    const std::u16string& light = GetFontFamilies().light;

    auto* first = new WTLWidgets::ObjectHorizontalPacker(column);
    first->Show();
    user_ = CreateHintEditBox(first, Common::GetMessageText(kUserHint), kUserId, 208, 32, light, 13,
                              false, false, false);
    user_->Show();
    const WTLWidgets::StateColors background(kTransparentColor);
    const WTLWidgets::StateColors text(0xFF6181A9, 0xFF599EFF, 0xFF6181A9, kDisabledTextColor);
    browse_ = CreateIconButton(first, 32, background, text, kBrowseImage, kBrowseImage,
                               kBrowseCommand, Common::GetMessageText(kBrowseText));
    browse_->Show();
    column->AddSpacer(0, Y(16), 0);

    auto* second = new WTLWidgets::ObjectHorizontalPacker(column);
    second->Show();
    password_ = CreateHintEditBox(second, Common::GetMessageText(kPasswordHint), kPasswordId, 208,
                                  32, light, 13, true, false, false);
    password_->Show();
    boxes_.Add(kUserId, user_);
    boxes_.Add(kPasswordId, password_);
}

void PanelSelectUserAccount::SetUserNameEditable(bool editable) {
    user_->SetEnabled(editable);
    if (editable)
        browse_->Show();
    else
        browse_->Hide();
}

bool PanelSelectUserAccount::HandleCommand(int id, int) {
    if (id != kBrowseCommand) return false;
    std::vector<EnterpriseInstaller::SelectedUser> users;
    try {
        if (EnterpriseInstaller::SelectUsers(GetRootWindow(), users, false, false) &&
            !users.empty())
            user_->SetText(users.front().account);
    } catch (const Common::Error& error) {
        // The user name stays as it was; the failure is in the log.
        const std::string logged = error.ToUtf8String();
        Logging::WriteText(nullptr, Logging::WARNING, logged.data(), logged.size());
    }
    return true;
}

}  // namespace TolvInstaller
