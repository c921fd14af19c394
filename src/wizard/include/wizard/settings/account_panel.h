// The summary row of a component's logon account. The wizard makes one for
// the page of a machine that is not in a domain and one for the page of a
// domain controller or cluster node; only the row whose kind matches the
// machine applies. The account is read afresh on every call.
#pragma once

#include <memory>
#include <string>

#include "wizard/settings/settings_panels.h"

namespace TolvInstaller {

class PanelUserAccount : public LogicSettingsPanel {
public:
    static constexpr std::uint32_t kUseServiceAccountsText = 4340;
    static constexpr std::uint32_t kCreateNewAccountText = 4341;

    PanelUserAccount(std::shared_ptr<InstallerLogicBase> logic, WizardPage* page, bool domain,
                     std::u16string componentId, std::u16string title,
                     std::u16string newAccountName);

    std::u16string GetTitle() override { return title_; }
    std::u16string GetValue() override;
    std::u16string GetWarning() override;
    bool IsHighlighted() override;
    bool IsApplicable() override;

private:
    // Installing the component, with a custom account whose login, or
    // whose required password, is missing.
    bool LacksCustomCredentials(bool installing);
    bool Installing();

    bool domain_;
    std::u16string componentId_;
    std::u16string title_;
    std::u16string newAccountName_;
};

}  // namespace TolvInstaller
