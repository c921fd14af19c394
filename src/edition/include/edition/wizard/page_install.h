// The start page of a scenario in the cloud wizard: Install (kind 0),
// Update (kind 1) or Repair (kind 2). A large button starts the scenario;
// text buttons offer the other ways in. Every button only raises its
// command, which the wizard acts on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "wizard/framework/wizard_page.h"

namespace TolvInstaller {

class InstallerLogic;

// Commands of the start pages.
constexpr int kCustomizeSettingsCommand = 3;
constexpr int kStartScenarioCommand = 4;
constexpr int kModifyComponentsCommand = 8;
constexpr int kRegisterWorkloadCommand = 169;

// Texts of the start pages.
constexpr std::uint32_t kMsgInstallCaption = 4380;
constexpr std::uint32_t kMsgUpdateCaption = 4381;
constexpr std::uint32_t kMsgRepairCaption = 4382;
constexpr std::uint32_t kMsgCustomizeSettings = 4383;
constexpr std::uint32_t kMsgModifyComponents = 4384;
constexpr std::uint32_t kMsgCreateMstFiles = 4385;

// Pictures of the start pages.
constexpr int kInstallImage = 1929;
constexpr int kUpdateImage = 1993;
constexpr int kRepairImage = 1994;

class PageInstall : public WizardPage {
public:
    enum Kind { kInstall = 0, kUpdate = 1, kRepair = 2 };

    PageInstall(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogic> logic,
                const std::u16string& caption, bool showDescription, int imageId, int kind);
    ~PageInstall() override;

    // Shows the page; "Register workload" only while the active
    // registration model is in device-flow mode.
    void Show() override;

    int GetKind() const { return kind_; }
    // The preset's description; null when the page shows none.
    WTLWidgets::Object* GetDescription() const { return description_; }
    WTLWidgets::Object* GetStartButton() const { return startButton_; }
    // The text buttons, top to bottom.
    const std::vector<WTLWidgets::Object*>& GetLinks() const { return links_; }
    // Null except on the Repair page.
    WTLWidgets::Object* GetRegisterWorkloadButton() const { return registerWorkloadButton_; }

private:
    std::shared_ptr<InstallerLogic> logic_;
    int kind_;
    WTLWidgets::Object* description_ = nullptr;
    WTLWidgets::Object* startButton_ = nullptr;
    std::vector<WTLWidgets::Object*> links_;
    WTLWidgets::Object* registerWorkloadButton_ = nullptr;
};

}  // namespace TolvInstaller
