// The summary rows of the installation-settings page for the ESX host, the
// installation path, the HTTP proxy, the archive persistent cache and the
// FIPS mode. Each reads the live services of the installer logic on every
// call, so a row always reflects the current settings; the page its button
// opens is given at construction and not owned.
#pragma once

#include <memory>
#include <string>

#include "wizard/settings/settings_panel.h"

namespace TolvInstaller {

class InstallerLogicBase;

class LogicSettingsPanel : public SettingsPanelTraits {
public:
    LogicSettingsPanel(std::shared_ptr<InstallerLogicBase> logic, WizardPage* page)
        : logic_(std::move(logic)), page_(page) {}
    bool IsChangeable() override { return true; }
    WizardPage* GetPage() override { return page_; }

protected:
    std::shared_ptr<InstallerLogicBase> logic_;
    WizardPage* page_;
};

class PanelESX : public LogicSettingsPanel {
public:
    using LogicSettingsPanel::LogicSettingsPanel;
    std::u16string GetTitle() override;
    std::u16string GetValue() override;
    std::u16string GetWarning() override;
    bool IsHighlighted() override;
    bool IsApplicable() override;
};

class PanelInstallationPath : public LogicSettingsPanel {
public:
    // Drives listed under the folder at most.
    static constexpr int kMaxDrives = 3;
    using LogicSettingsPanel::LogicSettingsPanel;
    std::u16string GetTitle() override;
    std::u16string GetValue() override;
    std::u16string GetWarning() override;
    bool IsHighlighted() override;
    bool IsApplicable() override;
};

class PanelHttpProxySettings : public LogicSettingsPanel {
public:
    using LogicSettingsPanel::LogicSettingsPanel;
    std::u16string GetTitle() override;
    std::u16string GetValue() override;
    std::u16string GetWarning() override;
    bool IsHighlighted() override;
    bool IsApplicable() override;
};

class PanelPersistentCacheSettings : public LogicSettingsPanel {
public:
    using LogicSettingsPanel::LogicSettingsPanel;
    std::u16string GetTitle() override;
    std::u16string GetValue() override;
    std::u16string GetWarning() override;
    bool IsHighlighted() override;
    bool IsApplicable() override;
};

class PanelFipsSettings : public LogicSettingsPanel {
public:
    using LogicSettingsPanel::LogicSettingsPanel;
    std::u16string GetTitle() override;
    std::u16string GetValue() override;
    std::u16string GetWarning() override { return std::u16string(); }
    bool IsHighlighted() override { return false; }
    bool IsApplicable() override;
};

}  // namespace TolvInstaller
