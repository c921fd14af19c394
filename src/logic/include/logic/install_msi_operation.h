// The operation that applies one of the agent's Windows Installer packages
// (install, update, modify, repair or remove it, as the installation-mode
// service decides), the console's messages callback, and the issue
// consumer of the wizard's inspections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/log_sinks.h"
#include "core/sync.h"
#include "flow/operation.h"
#include "flow/progress.h"
#include "msi/control/installation_control.h"

namespace TolvInstaller {

class InstallerLogicBase;

// The installation modes of a package.
enum InstallationMode : std::int32_t {
    kModeNothing = 0,
    kModeInstall = 1,
    kModeRepair = 2,
    kModeModify = 3,
    kModeUpdate = 4,
    kModeRemove = 5,
};

// The catalogue title of a mode ("Installing" for 0, 1 and unknown modes).
std::u16string GetInstallationModeName(std::int32_t mode);
// The catalogue template "Failed to uninstall the {0}. ..." for mode 5,
// "Failed to install the {0}. ..." for every other.
std::u16string GetInstallationFailureMessage(std::int32_t mode);

class MsiInstallationResultHandler;
class PowerManagement;

// One run of a package through the Windows Installer.
struct MsiRun {
    std::u16string package;      // the full path of the package file
    std::u16string commandLine;  // its MSI properties
    std::u16string logFile;      // the verbose log of the run
    std::shared_ptr<EnterpriseInstaller::Msi::ErrorHandler> errorHandler;
    EnterpriseInstaller::ProgressCallback* progress = nullptr;
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages;
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler;
    Common::Event* cancel = nullptr;
    std::shared_ptr<PowerManagement> power;
    std::shared_ptr<MsiInstallationResultHandler> resultHandler;
};

// Sets up the external UI over the run's collaborators and the verbose log
// (a log the Windows Installer cannot open is a warning with its code and
// path: the installation goes on without it), installs with restarts
// blocked, logs the result and hands it to the result handler, which
// throws the run's error.
void RunMsiInstallation(const MsiRun& run);

class InstallMsiOperation : public EnterpriseInstaller::Operation {
public:
    // `packageName`: the package as the specification's "msi.package"
    // names it; `packagePath`: the full path of the package file.
    InstallMsiOperation(std::shared_ptr<InstallerLogicBase> logic, std::u16string packageName,
                        std::u16string packagePath, EnterpriseInstaller::ProgressCallback* progress,
                        std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
                        std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler);

    std::string GetName() const override { return "InstallMsiOperation"; }
    // Returns on success; the result handler's error otherwise.
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    // The next action or progress message of the installation is answered
    // with IDCANCEL; the installer rolls back.
    void Cancel() override { cancel_.Set(); }

    // The package's MSI command line from the generators that the
    // specification lists; "MsiHiddenProperties" names the hidden ones, so
    // that the Windows Installer's log does not show them either.
    std::u16string GenerateProperties(const std::u16string& packageName);

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::u16string packageName_;
    std::u16string packagePath_;
    EnterpriseInstaller::ProgressCallback* progress_;
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages_;
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler_;
    Common::Event cancel_{false, false};  // auto-reset
};

// The console's answers: out of disk space cancels with the reason
// 0x00627585 and the message text; every other question is answered IDOK
// without showing anything.
class ConsoleMessagesCallback : public EnterpriseInstaller::Msi::MessagesCallback {
public:
    int OutOfDiskspace(const std::u16string& text, Common::Error& reason) override;
    int ShowMessageBox(const std::u16string&, unsigned) override { return 1; }
    int FilesInUse(const std::u16string&) override { return 1; }
    int ShowErrorMessage(const std::u16string&, unsigned) override { return 1; }
    int ShowError(const Common::Error&) override { return 1; }
    int RequireServices(const std::u16string&) override { return 1; }
    int ShowFatalError(const Common::Error&) override { return 1; }
    int NeedInteraction(const std::u16string&, const std::u16string&, std::uint32_t) override {
        return 1;
    }
};

// Logs each issue of an inspection ("The issue: (severity, code) text") and
// keeps a copy for the wizard, which reads them all.
class InspectionIssuesConsumer : public LogIssuesConsumer {
public:
    void Consume(const EnterpriseInstaller::Issue& issue) override;
    const std::vector<EnterpriseInstaller::Issue>& GetAllIssues() const { return all_; }

private:
    std::vector<EnterpriseInstaller::Issue> all_;
};

}  // namespace TolvInstaller
