// Applying one Windows Installer package with the installer's external UI,
// weighted progress and result handler.
#include "logic/install_msi_operation.h"

#include "app/log_channels.h"
#include "app/system_utilities.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "flow/power.h"
#include "logging/logging.h"
#include "logic/installer_logic_base.h"
#include "logic/logic_messages.h"
#include "logic/result_handlers.h"
#include "msi/properties/generate_properties.h"

// Runs one Windows Installer package from start to finish. Execute looks up the installation mode,
// stops early if there is nothing to do, and otherwise gathers the command line, log path and
// callbacks into an MsiRun. RunMsiInstallation then drives the installer synchronously and hands
// its exit code to the result handler. That same handler object also receives errors and progress
// during the run, so it has seen them by the time the code arrives.
WI_SOURCE_FILE("enterprise/installer/applications/common/logic/install_msi_operation");

namespace TolvInstaller {

namespace {

void LogLine(const std::string& line) {
    Logging::WriteText(nullptr, Logging::INFORMATION, line.data(), line.size());
}

void LogLine(const char* pattern, const std::u16string& argument) {
    LogLine(Common::Format(pattern, {Core::ConvertToUtf8(argument)}));
}

}  // namespace

// The text serves both the log and the progress display. Any mode without its own case,
// kModeNothing included, gets the installing text.
std::u16string GetInstallationModeName(std::int32_t mode) {
    switch (mode) {
        case kModeRepair:
            return Common::GetMessageText(LogicMessages::kRepairing);
        case kModeModify:
            return Common::GetMessageText(LogicMessages::kModifying);
        case kModeUpdate:
            return Common::GetMessageText(LogicMessages::kUpdating);
        case kModeRemove:
            return Common::GetMessageText(LogicMessages::kUninstalling);
        default:
            return Common::GetMessageText(LogicMessages::kInstalling);
    }
}

std::u16string GetInstallationFailureMessage(std::int32_t mode) {
    return Common::GetMessageText(mode == kModeRemove ? LogicMessages::kUninstallFailed
                                                      : LogicMessages::kInstallFailed);
}

InstallMsiOperation::InstallMsiOperation(
    std::shared_ptr<InstallerLogicBase> logic, std::u16string packageName,
    std::u16string packagePath, EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler)
    : logic_(std::move(logic)),
      packageName_(std::move(packageName)),
      packagePath_(std::move(packagePath)),
      progress_(progress),
      messages_(std::move(messages)),
      cancelHandler_(std::move(cancelHandler)) {}

// The hidden list is read from the package itself and must be merged before formatting, since the
// returned command line is built from the properties as they stand then.
std::u16string InstallMsiOperation::GenerateProperties(const std::u16string& packageName) {
    EnterpriseInstaller::MsiProperties properties =
        EnterpriseInstaller::GenerateListedMsiProperties(logic_, packageName);
    // Secrets stay out of the Windows Installer's verbose log too.
    EnterpriseInstaller::AddHiddenPropertiesList(
        properties, EnterpriseInstaller::ReadPackageProperty(packagePath_, u"MsiHiddenProperties"));
    return EnterpriseInstaller::FormatMsiCommandLine(properties);
}

void InstallMsiOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    LogLine("package: '{0}'.", packageName_);
    LogLine("package path: '{0}'.", packagePath_);
    const std::int32_t mode =
        logic_->GetComponentInstallationModeService()->GetInstallationMode(packageName_);
    LogLine("installation mode: '{0}'.", GetInstallationModeName(mode));
    // Leaving here means no sleep blocker, no log file and no call to the result handler.
    if (mode == kModeNothing) {
        LogLine("Nothing to install from this package. Skipped.");
        return;
    }
    // Lives until Execute returns, so it covers property generation as well as the installer run.
    SleepBlocker sleepBlocker(logic_->GetPowerManagement());

    // The package's extension is kept, so "setup.msi" logs to "setup.msi.log". Packages with the
    // same file name in different folders share one log path.
    const std::u16string logFile =
        JoinPath(GetLogDirectory(), GetPathFileName(packagePath_)) + u".log";
    LogLine("log file path: '{0}'.", logFile);
    LogLine("Generating properties...");
    const std::u16string commandLine = GenerateProperties(packageName_);

    // The failure message is fixed now, from the mode, because the handler is later given only a
    // file name and a code.
    auto resultHandler =
        std::make_shared<MsiInstallationResultHandler>(GetInstallationFailureMessage(mode));
    auto adapter = std::make_shared<EnterpriseInstaller::Msi::MsiInstallProgressAdapter>(progress_);
    adapter->SetNames(GetInstallationModeName(mode),
                      Common::GetMessageText(LogicMessages::kRollingBack));
    EnterpriseInstaller::MultiProgressCallback multi;
    // Progress goes to both: the result handler and the adapter that forwards to the caller's
    // progress_.
    multi.Add(resultHandler);
    multi.Add(adapter);

    MsiRun run;
    run.package = packagePath_;
    run.commandLine = commandLine;
    run.logFile = logFile;
    run.errorHandler = resultHandler;
    // Plain pointers to a local and, below, to a member. They stay valid because
    // RunMsiInstallation returns before either goes away.
    run.progress = &multi;
    run.messages = messages_;
    run.cancelHandler = cancelHandler_;
    run.cancel = &cancel_;
    run.power = logic_->GetPowerManagement();
    run.resultHandler = resultHandler;
    RunMsiInstallation(run);
}

// Blocks until the installer finishes. The UI handler and the log are set up before InstallProduct
// because the installer uses the settings in force when the installation starts.
void RunMsiInstallation(const MsiRun& run) {
    UINT result = 0;
    {
        // The handler unregisters (the control's end) before the callbacks
        // it reports to go.
        EnterpriseInstaller::Msi::InstallationControlImpl control;
        control.SetUpExternalUI(run.errorHandler, run.progress, run.messages, run.cancelHandler,
                                run.cancel);
        const UINT logResult = control.EnableLog(run.logFile);
        // A missing log is not fatal: the run goes on with only a warning.
        if (logResult != ERROR_SUCCESS) {
            const std::string line =
                Common::Format("The Windows Installer log '{0}' could not be enabled: '{1}'.",
                               {Core::ConvertToUtf8(run.logFile), std::to_string(logResult)});
            Logging::WriteText(nullptr, Logging::WARNING, line.data(), line.size());
        }
        LogLine("Running msi...");
        // Declared after control, so it is released first, and both are gone before the result is
        // reported.
        RebootBlocker rebootBlocker(run.power,
                                    Common::GetMessageText(LogicMessages::kInstallationInProgress));
        result = control.InstallProduct(run.package, run.commandLine);
    }
    LogLine(Common::Format("result: '{0}'.", {std::to_string(result)}));
    // Called for success and failure alike, with the code unjudged: 3010, success with a restart
    // required, is passed on just as 0 is.
    run.resultHandler->OnOperationFinished(GetPathFileName(run.package), result);
}

// Cancels without asking anyone; reason is filled in first so that the caller has an error
// carrying the installer's text.
int ConsoleMessagesCallback::OutOfDiskspace(const std::u16string& text, Common::Error& reason) {
    reason = Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("TolvInstaller::ConsoleMessagesCallback::OutOfDiskspace", 160),
        ResultCodes::kOutOfDiskSpace, text);
    return EnterpriseInstaller::Msi::kReplyCancel;
}

// Logs through the base class, then keeps a copy, so all_ holds the issues in order of arrival,
// repeats included.
void InspectionIssuesConsumer::Consume(const EnterpriseInstaller::Issue& issue) {
    LogIssuesConsumer::Consume(issue);
    all_.push_back(issue);
}

}  // namespace TolvInstaller
