// The cloud edition's interactive front-end over the installation flow: it
// creates the edition's pages (the start pages, the settings pages with
// their rows on the installation-settings page, the device-flow
// registration and the compliance-mode password page), picks the page a
// scenario opens on, decides where the wizard goes after the installation
// and after the registration, and acts on the edition's commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "wizard/installation/wizard_base.h"
#include "wizard/window/common_pages.h"

namespace TolvInstaller {

class AdministratorRequiredQuery;
class InstallerLogic;
class PageCheckDiskSpace;
class PageDeviceFlowRegistration;
class PageEnhancedSecurityMode;
class PageEsxHost;
class PageFipsSettings;
class PageGenerateMstPath;
class PageHttpProxySettings;
class PageInstall;
class PageInstallationPath;
class PageInstallationSettings;
class PageLogonAccount;
class PageLogonAccountDC;
class PagePersistentCacheSettings;
class PageRegistrationSettings;
class PageSelectComponents;
class PageTrustVerificationFailed;

// Texts of the wizard.
constexpr std::uint32_t kMsgInstallationCancelled = 4401;
constexpr std::uint32_t kMsgAgentUser = 4402;
constexpr std::uint32_t kMsgOperationCancelled = 5095;
constexpr std::uint32_t kMsgAgentLogonAccount = 5099;

// The completion page's outcome after a registration from the Repair page.
constexpr std::uint32_t kRegisteredOutcome = 7;
// The connection-failed dialog's answer that keeps the page.
constexpr int kConnectionFailedStay = 12;

class TolvWizard : public InstallationWizardBase {
public:
    // The pages exist once the window is up (CreatePages).
    TolvWizard(std::shared_ptr<InstallerLogic> logic, std::unique_ptr<InstallationBatches> batches,
               WizardPageSet pages = MakeCommonPages());
    ~TolvWizard() override;

    std::u16string GetCancelledText() override;
    // The common pages, then the edition's, in the order the settings
    // page lists their rows; a page on screen is shown again after.
    void CreatePages() override;
    void StartScenario() override;
    void ShowNewInstallationStartPage() override;
    // Every page change hides the title corner's optional control.
    void ShowPage(WizardPage* page) override;
    void Install() override;
    void ShowCompletedPage() override;
    void ShowCompletedPageExtended() override;
    // Every command is handled (unknown ones with no action).
    bool HandleCommand(int id, int code) override;
    // False when a stored device-flow connection failure made the user
    // stay (the connection-failed dialog's answer 12).
    bool CheckDeviceFlowConnection();

    const std::shared_ptr<AdministratorRequiredQuery>& GetAdministratorRequiredQuery() const {
        return administratorRequiredQuery_;
    }
    PageInstall* GetInstallPage() const { return installPage_; }
    PageInstall* GetUpdatePage() const { return updatePage_; }
    PageInstall* GetRepairPage() const { return repairPage_; }
    PageInstallationSettings* GetInstallationSettingsPage() const {
        return installationSettingsPage_;
    }
    PageDeviceFlowRegistration* GetDeviceFlowRegistrationPage() const {
        return deviceFlowRegistrationPage_;
    }
    PageEnhancedSecurityMode* GetEnhancedSecurityModePage() const {
        return enhancedSecurityModePage_;
    }
    WizardPage* GetSelectComponentsPage() const;

protected:
    // The dialog of a failed device-flow connection check, run over the
    // wizard; its answer.
    virtual INT_PTR RunConnectionFailedDialog();

private:
    // Whether the installation asks the management service for the backup
    // console's address first (a fresh registration by credentials).
    bool WantsBackupConsoleAddress() const;
    // The installation batch, once the console's address is known.
    void StartInstallation();
    // The compliance-mode page when the agent core says the account is in
    // compliance mode, else the completion page; the question runs on a
    // worker, over the indeterminate-progress page with `showBusy`.
    void ShowCompliancePageOrCompletion(bool showBusy);
    // The preparing issues of the installation options, when there are.
    bool ShowsPreparingIssues();
    bool IsNothingInstalled() const;
    void ShowOptionalControl(bool shown);
    // The device-flow page of a registration without installation.
    void ShowRegisterOnlyPage();

    std::shared_ptr<InstallerLogic> logic_;
    // The completion page without the redirections of ShowCompletedPage.
    bool directCompletion_ = false;
    std::shared_ptr<AdministratorRequiredQuery> administratorRequiredQuery_;
    PageInstallationSettings* installationSettingsPage_ = nullptr;
    PageInstall* installPage_ = nullptr;
    PageInstall* updatePage_ = nullptr;
    PageInstall* repairPage_ = nullptr;
    PageSelectComponents* selectComponentsPage_ = nullptr;
    PageCheckDiskSpace* diskSpaceCheckPage_ = nullptr;
    PageRegistrationSettings* registrationSettingsPage_ = nullptr;
    PageEsxHost* esxHostPage_ = nullptr;
    PageInstallationPath* installationPathPage_ = nullptr;
    PageLogonAccount* logonAccountPage_ = nullptr;
    PageLogonAccountDC* logonAccountDcPage_ = nullptr;
    PageGenerateMstPath* generateMstPathPage_ = nullptr;
    PageTrustVerificationFailed* trustVerificationFailedPage_ = nullptr;
    PageDeviceFlowRegistration* deviceFlowRegistrationPage_ = nullptr;
    PageHttpProxySettings* httpProxySettingsPage_ = nullptr;
    PageEnhancedSecurityMode* enhancedSecurityModePage_ = nullptr;
    PagePersistentCacheSettings* persistentCacheSettingsPage_ = nullptr;
    PageFipsSettings* fipsSettingsPage_ = nullptr;
};

}  // namespace TolvInstaller
