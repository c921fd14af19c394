// Prerequisites: programs and batch files of the installation data that
// run from the cache directory before the agent's packages.
#include <algorithm>
#include <memory>

#include "app/log_channels.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "domain/installation_file_errors.h"
#include "domain/temporary_directory.h"
#include "flow/codes.h"
#include "flow/power.h"
#include "fs/file_utils.h"
#include "inspection/issue_text.h"
#include "operations/install_phase.h"
#include "platform/win_utils.h"

WI_SOURCE_FILE("operations/apply/install_prerequisite");

namespace TolvInstaller {

namespace {

using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::Narrow;

constexpr int kStagePrerequisite = 3;
constexpr char16_t kLauncher[] = u"cmd64_launcher.exe";
// What the command interpreter reads as an operator, a quote, an escape or
// a variable, even inside an argument.
constexpr char16_t kInterpreterSpecials[] = u"\"&|<>^%";

std::u16string Quoted(const std::u16string& path) {
    return u"\"" + path + u"\"";
}

Common::Error CancelledError(std::uint32_t line) {
    return Common::Error::ErrorWithText(
        WI_LOCATION_AT("TolvInstaller::InstallPrerequisiteOperation::Execute", line),
        Codes::kCancelled, Common::GetMessageText(FlowMessages::kCanceled));
}

}  // namespace

std::u16string GetPrerequisiteExecutable(const std::u16string& commandLine, std::u16string* rest) {
    std::size_t end = 0;
    std::u16string executable;
    if (!commandLine.empty() && commandLine.front() == u'"') {
        const std::size_t close = commandLine.find(u'"', 1);
        executable =
            commandLine.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1);
        end = close == std::u16string::npos ? commandLine.size() : close + 1;
    } else {
        end = std::min(commandLine.find(u' '), commandLine.size());
        executable = commandLine.substr(0, end);
    }
    if (rest) *rest = commandLine.substr(end);
    return executable;
}

bool IsBatchFile(const std::u16string& executable) {
    const std::size_t dot = executable.rfind(u'.');
    return dot != std::u16string::npos &&
           executable.compare(dot, std::u16string::npos, u".bat") == 0;
}

std::shared_ptr<ChildProcess::Control> StartPrerequisiteProcess(
    const std::u16string& cacheDirectory, const std::u16string& commandLine) {
    std::u16string rest;
    const std::u16string executable = GetPrerequisiteExecutable(commandLine, &rest);
    // The name comes from the installation data: like every name of it, it
    // must stay inside the folder it is run from. A '\' separates folders
    // here as a '/' does.
    std::u16string inside = executable;
    std::replace(inside.begin(), inside.end(), u'\\', u'/');
    if (!EnterpriseInstaller::IsNameInsideSource(inside))
        throw EnterpriseInstaller::FilesError(
            WI_LOCATION_AT("TolvInstaller::StartPrerequisiteProcess", __LINE__),
            EnterpriseInstaller::kFileInFolderNotOpened, 5124, {executable, cacheDirectory});
    // The cache directory may hold spaces and comes from the settings: the
    // program's path is always quoted, so that Windows never tries the
    // shorter names it would find in an unquoted one.
    const std::u16string program = Quoted(JoinPath(cacheDirectory, executable)) + rest;

    ChildProcess::LaunchParams params;
    std::unique_ptr<EnterpriseInstaller::TemporaryResources> resources;
    if (IsBatchFile(executable) && Windows::IsWow64()) {
        // A 32-bit interpreter would run the batch file in the redirected
        // 32-bit view of the system: the launcher starts the native one.
        resources = std::make_unique<EnterpriseInstaller::TemporaryResources>(true);
        const std::u16string launcher = resources->Extract(kLauncher);
        params.commandLine =
            (launcher.find(u' ') != std::u16string::npos ? Quoted(launcher) : launcher) + u" " +
            program;
    } else {
        params.commandLine = program;
        params.useCommandInterpreter = IsBatchFile(executable);
    }
    params.workingDirectory = cacheDirectory;
    params.input = ChildProcess::InputSource::Nul();
    params.output = ChildProcess::OutputTarget::Nul();
    params.mergeErrorIntoOutput = true;
    LogInformation(
        FormatLine("command line: '{0}'.", {Narrow(ChildProcess::BuildCommandLine(params, true))}));
    return ChildProcess::Start(params);
}

InstallPrerequisiteOperation::InstallPrerequisiteOperation(
    InstallerLogicPtr logic, std::u16string title, std::u16string commandLine,
    EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<InstallationResultHandler> handler)
    : logic_(std::move(logic)),
      title_(std::move(title)),
      commandLine_(std::move(commandLine)),
      progress_(progress),
      handler_(std::move(handler)) {}

void InstallPrerequisiteOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    SleepBlocker awake(logic_->GetPowerManagement());
    const std::u16string cacheDirectory = logic_->GetSpecification()
                                              ->Get(u"installationFiles")
                                              ->GetProperty("settings.cacheDirectory");
    LogInformation(FormatLine("Title: {0}.", {Narrow(title_)}));
    if (progress_)
        progress_->OnStage(
            kStagePrerequisite,
            Common::FormatMessage(std::u16string(Common::GetMessageText(
                                      InstallPhaseMessages::kInstallingPrerequisite)),
                                  title_),
            0);

    const std::u16string placeholder = kLogDirectoryPlaceholder;
    const std::size_t at = commandLine_.find(placeholder);
    if (at != std::u16string::npos) {
        const std::u16string logDirectory = GetLogDirectory();
        const std::size_t special = logDirectory.find_first_of(kInterpreterSpecials);
        if (special != std::u16string::npos &&
            IsBatchFile(GetPrerequisiteExecutable(commandLine_, nullptr)))
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("TolvInstaller::InstallPrerequisiteOperation::Execute", __LINE__),
                InstallPhaseCodes::kUnsafeLogDirectory,
                Common::FormatMessage(std::u16string(Common::GetMessageText(
                                          InstallPhaseMessages::kUnsafeLogDirectory)),
                                      logDirectory, std::u16string(1, logDirectory[special])));
        commandLine_.replace(at, placeholder.size(), logDirectory);
    }

    std::shared_ptr<ChildProcess::Control> process;
    {
        Common::MutexGuard guard(lock_);
        if (cancelled_) throw CancelledError(__LINE__);
        process_ = StartPrerequisiteProcess(cacheDirectory, commandLine_);
        process = process_;
    }
    const DWORD code = process->Wait();
    LogInformation(FormatLine("result: '{0}'.", {std::to_string(static_cast<std::int32_t>(code))}));
    if (cancel_.TimedWait(0)) throw CancelledError(__LINE__);
    // A unit whose handler name no factory knows has no handler: its
    // result is only logged.
    if (handler_) handler_->OnOperationFinished(title_, code);
}

void InstallPrerequisiteOperation::Cancel() {
    std::shared_ptr<ChildProcess::Control> process;
    {
        Common::MutexGuard guard(lock_);
        cancelled_ = true;
        cancel_.Set();
        process = process_;
    }
    if (process) process->Terminate();
}

}  // namespace TolvInstaller
