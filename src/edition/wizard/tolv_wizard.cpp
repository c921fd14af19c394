#include "edition/wizard/tolv_wizard.h"

#include <optional>

#include "app/preset.h"
#include "app/services/specification.h"
#include "cloud/vumo_management.h"
#include "core/messages.h"
#include "core/text.h"
#include "domain/component_expert.h"
#include "domain/experts.h"
#include "edition/installer_logic.h"
#include "edition/wizard/enhanced_security_page.h"
#include "edition/wizard/page_install.h"
#include "logging/logging.h"
#include "wizard/registration/connection_failed_dialog.h"
#include "wizard/registration/device_flow_page.h"
#include "wizard/registration/registration_panel.h"
#include "wizard/registration/registration_settings_page.h"
#include "wizard/settings/account_panel.h"
#include "wizard/settings/components_page.h"
#include "wizard/settings/disk_space_page.h"
#include "wizard/settings/esx_host_page.h"
#include "wizard/settings/fips_page.h"
#include "wizard/settings/installation_path_page.h"
#include "wizard/settings/installation_settings_page.h"
#include "wizard/settings/logon_account_pages.h"
#include "wizard/settings/mst_folder_page.h"
#include "wizard/settings/persistent_cache_page.h"
#include "wizard/settings/proxy_page.h"
#include "wizard/settings/settings_panels.h"
#include "wizard/settings/trust_failed_page.h"
#include "wizard/window/administrator_query.h"

namespace TolvInstaller {

namespace {

constexpr char16_t kAgentCoreComponent[] = u"agentCore";
constexpr char16_t kTrayMonitorComponent[] = u"trayMonitor";

void LogInformation(const std::string& text) {
    Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
}

}  // namespace

TolvWizard::TolvWizard(std::shared_ptr<InstallerLogic> logic,
                       std::unique_ptr<InstallationBatches> batches, WizardPageSet pages)
    : InstallationWizardBase(logic, std::move(pages), std::move(batches)),
      logic_(std::move(logic)),
      administratorRequiredQuery_(std::make_shared<AdministratorRequiredQuery>(this)) {}

TolvWizard::~TolvWizard() = default;

std::u16string TolvWizard::GetCancelledText() {
    return Common::GetMessageText(IsMstMode() ? kMsgOperationCancelled : kMsgInstallationCancelled);
}

WizardPage* TolvWizard::GetSelectComponentsPage() const {
    return selectComponentsPage_;
}

void TolvWizard::CreatePages() {
    // The page on screen, taken before the common pages' re-creation
    // hides it: its successor is shown again.
    WizardPage* const current = GetCurrentPage();
    InstallationWizardBase::CreatePages();
    WTLWidgets::ObjectVerticalPacker* host = GetPageHost();
    if (!host) return;
    SetUpdatesLocked(true);
    const std::shared_ptr<InstallerLogicBase> base = logic_;
    // Replaces the page in the slot; the new one is shown when the old one
    // was on screen.
    auto replace = [&](auto*& slot, auto make) {
        const bool visible = slot && slot == current;
        delete slot;
        slot = nullptr;
        slot = make();
        slot->Hide();
        if (visible) ShowPage(slot);
    };
    auto addPanel = [&](std::shared_ptr<SettingsPanelTraits> panel) {
        installationSettingsPage_->AddSettingsPanel(std::move(panel));
    };

    const bool settingsVisible = installationSettingsPage_ && installationSettingsPage_ == current;
    delete installationSettingsPage_;
    installationSettingsPage_ = new PageInstallationSettings(host, base, this);
    installationSettingsPage_->Hide();

    replace(installPage_, [&] {
        return new PageInstall(host, logic_, Common::GetMessageText(kMsgInstallCaption), true,
                               kInstallImage, PageInstall::kInstall);
    });
    replace(updatePage_, [&] {
        return new PageInstall(host, logic_, Common::GetMessageText(kMsgUpdateCaption), false,
                               kUpdateImage, PageInstall::kUpdate);
    });
    replace(repairPage_, [&] {
        return new PageInstall(host, logic_, Common::GetMessageText(kMsgRepairCaption), false,
                               kRepairImage, PageInstall::kRepair);
    });
    replace(selectComponentsPage_, [&] { return new PageSelectComponents(host, base); });
    addPanel(std::make_shared<PanelSelectedComponents>(base, selectComponentsPage_, this));
    replace(diskSpaceCheckPage_, [&] { return new PageCheckDiskSpace(host, base); });
    replace(registrationSettingsPage_, [&] { return new PageRegistrationSettings(host, logic_); });
    addPanel(std::make_shared<PanelRegistrationSettings>(logic_, registrationSettingsPage_));
    replace(esxHostPage_, [&] { return new PageEsxHost(host, base); });
    addPanel(std::make_shared<PanelESX>(base, esxHostPage_));
    replace(installationPathPage_, [&] { return new PageInstallationPath(host, base); });
    addPanel(std::make_shared<PanelInstallationPath>(base, installationPathPage_));
    const std::u16string accountTitle = Common::GetMessageText(kMsgAgentLogonAccount);
    const std::u16string accountName = Common::GetMessageText(kMsgAgentUser);
    replace(logonAccountPage_, [&] {
        return new PageLogonAccount(host, base, administratorRequiredQuery_, kAgentCoreComponent);
    });
    addPanel(std::make_shared<PanelUserAccount>(base, logonAccountPage_, false, kAgentCoreComponent,
                                                accountTitle, accountName));
    replace(logonAccountDcPage_, [&] {
        return new PageLogonAccountDC(host, base, administratorRequiredQuery_, kAgentCoreComponent);
    });
    addPanel(std::make_shared<PanelUserAccount>(base, logonAccountDcPage_, true,
                                                kAgentCoreComponent, accountTitle, accountName));
    replace(generateMstPathPage_, [&] { return new PageGenerateMstPath(host, base); });
    replace(trustVerificationFailedPage_,
            [&] { return new PageTrustVerificationFailed(host, base); });
    replace(deviceFlowRegistrationPage_,
            [&] { return new PageDeviceFlowRegistration(host, logic_, this); });
    replace(httpProxySettingsPage_, [&] { return new PageHttpProxySettings(host, base); });
    addPanel(std::make_shared<PanelHttpProxySettings>(base, httpProxySettingsPage_));
    replace(enhancedSecurityModePage_, [&] { return new PageEnhancedSecurityMode(host, base); });
    replace(persistentCacheSettingsPage_,
            [&] { return new PagePersistentCacheSettings(host, base); });
    addPanel(std::make_shared<PanelPersistentCacheSettings>(base, persistentCacheSettingsPage_));
    replace(fipsSettingsPage_, [&] { return new PageFipsSettings(host, base); });
    addPanel(std::make_shared<PanelFipsSettings>(base, fipsSettingsPage_));

    InstallationWizardPages pages;
    pages.upgradeStart = updatePage_;
    pages.installedStart = repairPage_;
    pages.selectComponents = selectComponentsPage_;
    pages.installationSettings = installationSettingsPage_;
    pages.checkDiskSpace = diskSpaceCheckPage_;
    pages.generateMstPath = generateMstPathPage_;
    pages.trustVerificationFailed = trustVerificationFailedPage_;
    SetInstallationPages(pages);

    if (settingsVisible) ShowInstallationSettings();
    if (auto* completed = dynamic_cast<PageCompleted*>(GetCompletedPage()))
        completed->SetRegistrationOffered(true);
    SetUpdatesLocked(false);
    Layout();
}

bool TolvWizard::IsNothingInstalled() const {
    const std::shared_ptr<EnterpriseInstaller::ProductExpert> expert = logic_->GetProductExpert();
    return expert && expert->IsNothingInstalled();
}

void TolvWizard::ShowOptionalControl(bool shown) {
    TitleCorner* corner = GetTitleCorner();
    if (!corner) return;
    if (shown)
        corner->ShowOptionalControl();
    else
        corner->HideOptionalControl();
}

bool TolvWizard::ShowsPreparingIssues() {
    return ShowPreparingIssues(0);
}

void TolvWizard::StartScenario() {
    logic_->UseMstServices();
    std::shared_ptr<VumoManagement> model = logic_->GetVumoManagement();
    // A registration given as a script goes straight to the MST settings.
    if (model && model->GetMode() == Script) {
        ShowInstallationSettings();
        return;
    }
    logic_->UseInstallationServices();
    if (HasOption("register-only")) {
        ShowRegisterOnlyPage();
        return;
    }
    if (!ShowsPreparingIssues()) {
        // The file-sync agent not installed opens the Install page, even
        // when another product of the family is installed.
        bool freshComponent = false;
        const std::shared_ptr<Preset> preset = logic_->GetPreset();
        if (preset && preset->GetKind() == 1 && !HasOption("continue") &&
            !preset->GetMainComponent().empty()) {
            const std::shared_ptr<EnterpriseInstaller::Specification> specification =
                logic_->GetSpecification();
            const auto unit =
                specification ? specification->Find(preset->GetMainComponent()) : nullptr;
            const auto components = logic_->GetComponentExpert();
            freshComponent = unit && components && components->GetInstallationState(unit) == 1;
        }
        if (freshComponent) {
            SetCompletionOutcome(IsNothingInstalled() ? kNothingInstalledOutcome
                                                      : kNewInstallationOutcome);
            ShowNewInstallationStartPage();
        } else {
            InstallationWizardBase::StartScenario();
        }
    }
    ShowOptionalControl(true);
}

void TolvWizard::ShowRegisterOnlyPage() {
    // The page set for a registration alone (no title, its own subtitle)
    // before it shows.
    if (deviceFlowRegistrationPage_) deviceFlowRegistrationPage_->SetRegisterOnlyMode();
    ShowPage(deviceFlowRegistrationPage_);
}

void TolvWizard::ShowNewInstallationStartPage() {
    ShowPage(installPage_);
}

void TolvWizard::ShowPage(WizardPage* page) {
    InstallationWizardBase::ShowPage(page);
    ShowOptionalControl(false);
}

bool TolvWizard::WantsBackupConsoleAddress() const {
    if (IsMstMode() || !IsNothingInstalled()) return false;
    const std::shared_ptr<EnterpriseInstaller::Specification> specification =
        logic_->GetSpecification();
    const auto tray = specification ? specification->Find(kTrayMonitorComponent) : nullptr;
    const auto components = logic_->GetComponentExpert();
    if (tray && components && components->GetUpgradeState(tray) == 2) return false;
    const std::shared_ptr<VumoManagement> model = logic_->GetVumoManagement();
    return model && model->GetMode() == ByCredentials;
}

void TolvWizard::Install() {
    const std::shared_ptr<VumoManagement> model = logic_->GetVumoManagement();
    const bool registering = model && model->IsAnyRegisterableComponentInstalling();
    if (!registering) {
        if (auto* completed = dynamic_cast<PageCompleted*>(GetCompletedPage()))
            completed->SetRegistrationOffered(false);
    }
    if (!registering || !WantsBackupConsoleAddress()) {
        StartInstallation();
        return;
    }
    // The management service is asked on a worker while the progress page
    // shows; the installation starts once it has answered.
    auto address = std::make_shared<std::optional<std::u16string>>();
    const std::string certificates = logic_->GetCertificatesPath();
    RunOffWindowThread(
        "ResolveBackupConsoleAddress",
        [model, certificates, address] {
            try {
                *address = model->GetBackupConsoleAddress(certificates);
            } catch (const Common::Error& error) {
                // The completion page then offers no console; the
                // installation goes on.
                LogInformation(error.ToUtf8String());
            }
        },
        [this, address] {
            if (auto* completed = dynamic_cast<PageCompleted*>(GetCompletedPage());
                completed && *address)
                completed->SetConsoleAddress(**address);
            StartInstallation();
        },
        false);
}

void TolvWizard::StartInstallation() {
    if (const std::shared_ptr<VumoManagement> model = logic_->GetVumoManagement()) {
        model->UpdateDeviceFlowRequired();
        model->UpdateAgentCoreUpgrading();
    }
    InstallationWizardBase::Install();
}

void TolvWizard::ShowCompletedPage() {
    if (!directCompletion_ && IsNothingInstalled() && !IsMstMode()) {
        const std::shared_ptr<VumoManagement> model = logic_->GetVumoManagement();
        if (model && model->IsDeviceFlowRequired() && deviceFlowRegistrationPage_) {
            ShowPage(deviceFlowRegistrationPage_);
            return;
        }
        if (model && model->IsAgentCoreUpgrading() && enhancedSecurityModePage_) {
            ShowCompliancePageOrCompletion(false);
            return;
        }
    }
    InstallationWizardBase::ShowCompletedPage();
}

void TolvWizard::ShowCompliancePageOrCompletion(bool showBusy) {
    // The agent core is asked on a worker (under its client's retry
    // policy, many seconds when it does not answer): the window keeps
    // answering and painting, and the page on screen says it is busy.
    const std::shared_ptr<VumoManagement> model = logic_->GetVumoManagement();
    auto enabled = std::make_shared<bool>(false);
    RunOffWindowThread(
        "QueryComplianceMode", [model, enabled] { *enabled = model->IsComplianceModeEnabled(); },
        [this, enabled] {
            if (*enabled && enhancedSecurityModePage_)
                ShowPage(enhancedSecurityModePage_);
            else
                InstallationWizardBase::ShowCompletedPage();
        },
        showBusy);
}

void TolvWizard::ShowCompletedPageExtended() {
    const std::shared_ptr<VumoManagement> model = logic_->GetVumoManagement();
    if (IsNothingInstalled() && !IsMstMode() && model && model->IsDeviceFlowRequired()) {
        if (auto* completed = dynamic_cast<PageCompleted*>(GetCompletedPage()))
            completed->SetNotice(model->GetDcAddress());
    }
    InstallationWizardBase::ShowCompletedPageExtended();
}

INT_PTR TolvWizard::RunConnectionFailedDialog() {
    DeviceFlowConnectionFailedDialog dialog(logic_);
    return ShowModalDialog(dialog);
}

bool TolvWizard::CheckDeviceFlowConnection() {
    const std::shared_ptr<VumoManagement> model = logic_->GetVumoManagement();
    if (!model || model->GetMode() != DeviceFlow || !model->GetValidationError()) return true;
    return RunConnectionFailedDialog() != kConnectionFailedStay;
}

bool TolvWizard::HandleCommand(int id, int code) {
    if (id == kStartScenarioCommand && !CheckDeviceFlowConnection()) return true;
    if (id == kCustomizeSettingsCommand || id == kStartScenarioCommand ||
        id == kModifyComponentsCommand) {
        logic_->UseInstallationServices();
        if (ShowsPreparingIssues()) return true;
    }
    if (InstallationWizardBase::HandleCommand(id, code)) return true;
    switch (id) {
        case kGenerateMstCommand:
            logic_->UseMstServices();
            ShowInstallationSettings();
            break;
        case kAgentRegisteredCommand: {
            const std::shared_ptr<VumoManagement> model = logic_->GetVumoManagement();
            if (IsNothingInstalled() && model && model->IsAgentCoreUpgrading() &&
                enhancedSecurityModePage_)
                ShowCompliancePageOrCompletion(true);
            else
                InstallationWizardBase::ShowCompletedPage();
            break;
        }
        case kRegistrationSkippedCommand:
            // The completion page itself: a registration still required
            // must not lead back to the registration page.
            directCompletion_ = true;
            ShowCompletedPageAlternate();
            directCompletion_ = false;
            break;
        case kRegisterWorkloadCommand:
            SetCompletionOutcome(kRegisteredOutcome);
            ShowRegisterOnlyPage();
            break;
        case kComplianceDoneCommand:
        case kComplianceSkipCommand:
            InstallationWizardBase::ShowCompletedPage();
            break;
        default:
            break;
    }
    return true;
}

}  // namespace TolvInstaller
