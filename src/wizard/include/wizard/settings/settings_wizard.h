// What the settings pages and their summary rows need of the installation
// wizard: the page switch and the flags and checks around the
// installation-settings page. The installation wizard implements it.
#pragma once

namespace TolvInstaller {

class WizardPage;

class SettingsWizard {
public:
    SettingsWizard() = default;
    SettingsWizard(const SettingsWizard&) = delete;
    SettingsWizard& operator=(const SettingsWizard&) = delete;
    virtual ~SettingsWizard() = default;

    // Makes the page the current one.
    virtual void ShowPage(WizardPage* page) = 0;
    // Whether the installation-settings page lists every group (true from
    // the start; false while only the pages of an installed product's
    // settings are gathered).
    virtual bool WasSettingsPageShown() const = 0;
    // Marks that a single settings page is open in place of the summary.
    virtual void SetSettingsPageFlag(bool single) = 0;
    // Opens the installation-settings page.
    virtual void ShowInstallationSettings() = 0;
    // Runs the installation-options check again after a page changed a
    // setting that it covers.
    virtual void CheckInstallationOptionsAgain() = 0;
};

}  // namespace TolvInstaller
