// The rollback of a suspended Windows Installer installation: the tiny
// rollback package of the appended archive is installed, and Windows
// Installer's question whether to undo the suspended installation first is
// answered yes.
#include <memory>

#include "app/log_channels.h"
#include "core/messages.h"
#include "domain/temporary_directory.h"
#include "flow/codes.h"
#include "flow/power.h"
#include "inspection/issue_text.h"
#include "logic/install_msi_operation.h"
#include "msi/properties/generate_properties.h"
#include "operations/install_phase.h"
#include "platform/win_utils.h"

namespace TolvInstaller {

namespace {

using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::Narrow;

constexpr int kStageRollbackSuspended = 6;
constexpr int kReplyYes = 6;  // IDYES

}  // namespace

int KaluErrorHandler::HandleError(const Common::Error& error) {
    LogInformation(error.ToUtf8String());
    const std::uint32_t code = error.GetCode();
    if (code == kSuspendedInstallation || code == kUnfinishedInstallation) return kReplyYes;
    return inner_ ? inner_->HandleError(error) : EnterpriseInstaller::Msi::kReplyOk;
}

RollbackSuspendedInstallationOperation::RollbackSuspendedInstallationOperation(
    InstallerLogicPtr logic, EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler)
    : logic_(std::move(logic)),
      progress_(progress),
      messages_(std::move(messages)),
      cancelHandler_(std::move(cancelHandler)) {}

std::u16string RollbackSuspendedInstallationOperation::GenerateProperties() {
    EnterpriseInstaller::CommonMsiPropertiesGeneratorsFactory factory(
        EnterpriseInstaller::kMsiPropertiesForInstallation, logic_);
    return EnterpriseInstaller::FormatMsiCommandLine(
        EnterpriseInstaller::GenerateMsiProperties(factory, {u"SUPPRESS_REBOOT"}, u""));
}

void RollbackSuspendedInstallationOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    std::u16string ipi;
    const bool found = InstSupp::HasSuspendedInstallation(&ipi);
    LogInformation(FormatLine(".ipi file path: '{0}', .ipi file found: '{1}'.",
                              {Narrow(ipi), found ? "1" : "0"}));
    if (!found) return;

    EnterpriseInstaller::NullProgressCallback silent;
    EnterpriseInstaller::ProgressCallback& progress = progress_ ? *progress_ : silent;
    const std::u16string title =
        Common::GetMessageText(InstallPhaseMessages::kRollingBackSuspended);
    progress.OnStage(kStageRollbackSuspended, title, 0);
    progress.OnProgress(0, title);

    const std::u16string cacheDirectory = logic_->GetSpecification()
                                              ->Get(u"installationFiles")
                                              ->GetProperty("settings.cacheDirectory");
    // The package stays in the cache directory, which the clean-up at the
    // end of the installation removes.
    EnterpriseInstaller::TemporaryResources resources(cacheDirectory, false);
    const std::u16string package = resources.Extract(kRollbackPackage);
    LogInformation(FormatLine("package path: '{0}'.", {Narrow(package)}));

    SleepBlocker awake(logic_->GetPowerManagement());
    const std::u16string logFile = JoinPath(GetLogDirectory(), GetPathFileName(package)) + u".log";
    LogInformation(FormatLine("log file path: '{0}'.", {Narrow(logFile)}));
    LogInformation("Generating properties...");
    const std::u16string commandLine = GenerateProperties();

    auto adapter = std::make_shared<EnterpriseInstaller::Msi::MsiInstallProgressAdapter>(&progress);
    adapter->SetNames(title, title);
    adapter->SetStages(kStageRollbackSuspended, kStageRollbackSuspended);
    auto resultHandler = std::make_shared<MsiInstallationResultHandler>(
        Common::GetMessageText(InstallPhaseMessages::kInstallFailed));
    auto errorHandler = std::make_shared<KaluErrorHandler>(resultHandler);
    EnterpriseInstaller::MultiProgressCallback fanOut;
    fanOut.Add(resultHandler);
    fanOut.Add(adapter);

    MsiRun run;
    run.package = package;
    run.commandLine = commandLine;
    run.logFile = logFile;
    run.errorHandler = errorHandler;
    run.progress = &fanOut;
    run.messages = messages_;
    run.cancelHandler = cancelHandler_;
    run.cancel = &cancel_;
    run.power = logic_->GetPowerManagement();
    run.resultHandler = resultHandler;
    RunMsiInstallation(run);
}

}  // namespace TolvInstaller
