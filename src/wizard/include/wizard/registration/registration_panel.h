// The summary row of the registration settings: the chosen way of
// registering, or what is missing or failed; it opens the registration
// settings page. The model is read afresh on every call.
#pragma once

#include <memory>
#include <string>

#include "cloud/registration_logic.h"
#include "wizard/settings/settings_panel.h"

namespace TolvInstaller {

class InstallerLogicBase;

class PanelRegistrationSettings : public SettingsPanelTraits {
public:
    // `logic` answers whether the run makes an MST; `registration` gives
    // the registration model (both are the edition's installer logic).
    PanelRegistrationSettings(std::shared_ptr<InstallerLogicBase> logic,
                              std::shared_ptr<RegistrationLogic> registration, WizardPage* page)
        : logic_(std::move(logic)), registration_(std::move(registration)), page_(page) {}
    // For a logic that is both.
    template <class Logic>
    PanelRegistrationSettings(const std::shared_ptr<Logic>& logic, WizardPage* page)
        : PanelRegistrationSettings(logic, logic, page) {}

    std::u16string GetTitle() override;
    // The chosen way; empty for a registration script.
    std::u16string GetValue() override;
    // The kept check failure, else "Required".
    std::u16string GetWarning() override;
    // A kept check failure, or a value the chosen way needs is missing.
    bool IsHighlighted() override;
    // Only while a component that registers is being installed; a skipped
    // registration shows only in MST mode, a registration script never.
    bool IsApplicable() override;
    bool IsChangeable() override { return true; }
    WizardPage* GetPage() override { return page_; }

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::shared_ptr<RegistrationLogic> registration_;
    WizardPage* page_;
};

}  // namespace TolvInstaller
