#include "frontend/console_wizard.h"

#include <map>

#include "app/options_processor.h"
#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "flow/operation.h"
#include "flow/report.h"
#include "frontend/cmd_operations.h"
#include "frontend/launch_conditions.h"
#include "frontend/messages.h"
#include "frontend/openssl_operation.h"
#include "frontend/restore_cached_packages.h"
#include "frontend_log.h"
#include "logic/installer_logic_base.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/ui/installer/console_wizard");

namespace TolvInstaller {

namespace {

using Frontend::LogAt;
using Frontend::LogInformation;

std::map<std::string, ConsoleOperationFactory>& Factories() {
    static std::map<std::string, ConsoleOperationFactory> factories;
    return factories;
}

void LogPhase(const char* phase) {
    LogAt(Logging::DEBUG_TRACE, std::string("InstallationConsoleWizard::") + phase);
}

// A phase's own launcher over the run's operation callback.
class PhaseLauncher : public ConsoleOperationLauncher {
public:
    PhaseLauncher(const char* phase, OperationCallback* callback)
        : ConsoleOperationLauncher(callback) {
        LogPhase(phase);
    }
};

Common::Error CodedError(const char* function, std::uint32_t line, std::uint32_t code,
                         const std::u16string& text) {
    return Common::Error::ErrorWithText(WI_LOCATION_AT(function, line), code, text.c_str());
}

// "One or several critical issues were found. ..." with the blocking issues.
Common::Error CriticalIssuesError(const LogIssuesConsumer& issues, const char* function,
                                  std::uint32_t line) {
    return CodedError(
        function, line, kErrorCriticalIssues,
        Common::FormatMessage(Common::GetMessageText(FrontendMessages::kCriticalIssues),
                              issues.FormatIssues(4)));
}

}  // namespace

void SetConsoleOperationFactory(const std::string& name, ConsoleOperationFactory factory) {
    Factories()[name] = std::move(factory);
}

void ClearConsoleOperationFactories() {
    Factories().clear();
}

ConsoleOperations MakeConsoleOperations(const std::string& name,
                                        const ConsoleOperationArguments& arguments) {
    const auto found = Factories().find(name);
    if (found == Factories().end()) throw InternalError(name.c_str(), __LINE__);
    return found->second(arguments);
}

void LogOptionsIssuesConsumer::Consume(const EnterpriseInstaller::Issue& issue) {
    issues_.push_back(issue);
    LogInformation("The command-line options issue: {0}", {Frontend::Narrow(issue.text)});
}

Common::Error LogOptionsIssuesConsumer::GetIssuesAsCauses() const {
    Common::Error chain;
    for (auto issue = issues_.rbegin(); issue != issues_.rend(); ++issue) {
        Common::Error record = CodedError("TolvInstaller::LogOptionsIssuesConsumer::Consume",
                                          __LINE__, issue->code, issue->text);
        if (chain) record.AddCause(chain);
        chain = record;
    }
    return chain;
}

InstallationConsoleWizard::InstallationConsoleWizard(std::shared_ptr<InstallerLogicBase> logic)
    : ConsoleWizardBase(std::static_pointer_cast<LogicBase>(logic)), logic_(std::move(logic)) {
    const std::shared_ptr<OptionsProcessor> processor = logic_->GetOptionsProcessor();
    if (processor && processor->HasOption("report-file")) {
        auto report = std::make_shared<FileReport>(processor->GetOption("report-file"));
        operationCallback_ = report;
        progressCallback_ = report;
    } else {
        operationCallback_ = std::make_shared<NullOperationCallback>();
        progressCallback_ = std::make_shared<EnterpriseInstaller::NullProgressCallback>();
    }
    persistentLauncher_ = std::make_unique<ConsoleOperationLauncher>(operationCallback_.get());
}

InstallationConsoleWizard::~InstallationConsoleWizard() = default;

std::shared_ptr<LogicBase> InstallationConsoleWizard::GetLogic() {
    return logic_;
}

unsigned InstallationConsoleWizard::Run() {
    LogPhase("Run");
    try {
        InitializeOpenssl();
        InitializeBranding();
        CheckLaunchConditions();
        Initialize();
        const std::shared_ptr<OptionsProcessor> processor = logic_->GetOptionsProcessor();
        if (processor->HasOption("help")) {
            Frontend::LogOnConsole(Core::ConvertToUtf8(processor->GetHelpText()));
            return 0;
        }
        CheckConcurrentInstallation();
        CheckRebootPending();
        Prepare();
        if (processor->HasOption("rollback-suspended-installation")) {
            RollbackSuspendedInstallation(false);
        } else {
            Tune();
            CheckInstallationOpportunity();
            RollbackSuspendedInstallation(true);
            Install();
        }
        return 0;
    } catch (const Common::Error& error) {
        Frontend::LogEndingError(error);
        // A failure must not read as success to the calling program.
        return error.GetCode() != 0 ? error.GetCode() : kExitErrorWithoutCode;
    }
}

void InstallationConsoleWizard::AddOperations(OperationsSequence& sequence, const std::string& name,
                                              std::shared_ptr<IssueConsumer> consumer,
                                              bool critical, bool withLogic) {
    ConsoleOperationArguments arguments;
    if (withLogic) arguments.logic = logic_;
    arguments.progress = progressCallback_.get();
    arguments.consumer = std::move(consumer);
    arguments.critical = critical;
    for (auto& operation : MakeConsoleOperations(name, arguments))
        sequence.Add(std::move(operation));
}

void InstallationConsoleWizard::Fail(const Common::Error& error) {
    operationCallback_->OnFailed(error);
    throw error;
}

void InstallationConsoleWizard::JudgeFirstIssue(const LogIssuesConsumer& issues,
                                                const char* function) {
    const auto found = issues.GetIssues(7);
    if (!found.empty())
        Fail(CodedError(function, __LINE__, found.front().code, found.front().text));
}

void InstallationConsoleWizard::InitializeOpenssl() {
    PhaseLauncher launcher("InitializeOpenssl", operationCallback_.get());
    launcher.Add(std::make_shared<InitializeOpensslOperation>(logic_));
    launcher.Run();
}

void InstallationConsoleWizard::InitializeBranding() {
    PhaseLauncher launcher("InitializeBranding", operationCallback_.get());
    AddOperations(launcher, "InitializeHttpProxyOperation");
    AddOperations(launcher, "InitializeBrandingOperation");
    launcher.Run();
}

void InstallationConsoleWizard::CheckLaunchConditions() {
    PhaseLauncher launcher("CheckLaunchConditions", operationCallback_.get());
    auto issues = std::make_shared<LogIssuesConsumer>();
    launcher.Add(
        std::make_shared<CheckLaunchConditionsOperation>(logic_, progressCallback_.get(), issues));
    launcher.Run();
    if (!issues->GetIssues(4).empty())
        Fail(CriticalIssuesError(*issues, "InstallationConsoleWizard::CheckLaunchConditions",
                                 __LINE__));
}

void InstallationConsoleWizard::Initialize() {
    PhaseLauncher launcher("Initialize", operationCallback_.get());
    auto optionIssues = std::make_shared<LogOptionsIssuesConsumer>();
    AddOperations(launcher, "ResolveInstallationFilesOperation");
    AddOperations(launcher, "DisableUnreachableComponentsOperation");
    AddOperations(launcher, "RefineCmdHelpOperation");
    launcher.Add(std::make_shared<InitializeCmdOperation>(logic_));
    launcher.Add(std::make_shared<VerifyCmdOperation>(logic_, optionIssues));
    launcher.Run();
    if (optionIssues->GetCount() != 0) {
        // The issues are the causes: the console shows what is wrong.
        Common::Error error =
            CodedError("InstallationConsoleWizard::Initialize", __LINE__, kErrorInvalidParameters,
                       Common::GetMessageText(FrontendMessages::kInvalidParameters));
        error.AddCause(optionIssues->GetIssuesAsCauses());
        Fail(error);
    }
}

void InstallationConsoleWizard::CheckConcurrentInstallation() {
    PhaseLauncher launcher("CheckConcurrentInstallation", operationCallback_.get());
    auto issues = std::make_shared<LogIssuesConsumer>();
    AddOperations(launcher, "CheckConcurrentInstallationOperation", issues);
    launcher.Run();
    JudgeFirstIssue(*issues, "InstallationConsoleWizard::CheckConcurrentInstallation");
}

void InstallationConsoleWizard::CheckRebootPending() {
    PhaseLauncher launcher("CheckRebootPending", operationCallback_.get());
    auto issues = std::make_shared<LogIssuesConsumer>();
    AddOperations(launcher, "CheckRebootPendingOperation", issues, false, false);
    launcher.Run();
    JudgeFirstIssue(*issues, "InstallationConsoleWizard::CheckRebootPending");
}

void InstallationConsoleWizard::Prepare() {
    PhaseLauncher launcher("Prepare", operationCallback_.get());
    AddOperations(launcher, "SetUpOperation");
    AddOperations(launcher, "ResetAppDataPermissionsOperation");
    launcher.Add(std::make_shared<ApplyCmdOperation>(logic_));
    AddOperations(launcher, "ResolveCacheDirectoryOperation");
    launcher.Add(std::make_shared<RestoreCachedPackagesOperation>(logic_));
    launcher.Run();
}

void InstallationConsoleWizard::RollbackSuspendedInstallation(bool continueOnError) {
    try {
        PhaseLauncher launcher("RollbackSuspendedInstallation", operationCallback_.get());
        AddOperations(launcher, "RollbackSuspendedInstallationOperation");
        launcher.Run();
    } catch (const Common::Error& error) {
        if (!continueOnError) throw;
        LogInformation(error.ToUtf8String());
        LogAt(Logging::DEBUG_TRACE, "Not critical error. Continue to install the product.");
    }
}

void InstallationConsoleWizard::Tune() {
    LogPhase("Tune");
    ConsoleOperationLauncher& launcher = *persistentLauncher_;
    AddOperations(launcher, "DisableInaccessibleComponentsOperation");
    AddOperations(launcher, "SelectInstalledComponentsOperation");
    AddOperations(launcher, "SelectComponentsOperation");
    AddOperations(launcher, "CheckHttpProxyOperation", nullptr, true);
    AddOperations(launcher, "ResolveRegistrationOperation");
    AddOperations(launcher, "ResolveServiceAccountOperation");
    AddOperations(launcher, "ResolveProductLanguageOperation");
    AddOperations(launcher, "CheckZivUserGroupsOnRodcOperation", nullptr, true);
}

void InstallationConsoleWizard::CheckInstallationOpportunity() {
    PhaseLauncher launcher("CheckInstallationOpportunity", operationCallback_.get());
    auto issues = std::make_shared<LogIssuesConsumer>();
    AddOperations(launcher, "UpdateDiskUsageOperation");
    AddOperations(launcher, "CheckDiskUsageOperation");
    AddOperations(launcher, "ResolvePersistentCacheOperation");
    AddOperations(launcher, "CheckPersistentCacheOperation", nullptr, true);
    AddOperations(launcher, "ResolveFipsModeOperation");
    AddOperations(launcher, "CheckInstallationOptionsOperation", issues);
    AddOperations(launcher, "CheckInstallationOptionsAgainOperation", issues);
    launcher.Run();
    const auto found = issues->GetIssues(7);
    // A product-version mismatch wins over everything found before it.
    for (const auto& issue : found) {
        if (issue.code == kIssueVersionMismatch)
            Fail(CodedError("InstallationConsoleWizard::CheckInstallationOpportunity", __LINE__,
                            issue.code, issue.text));
    }
    for (const auto& issue : found) {
        if (issue.severity == EnterpriseInstaller::kSeverityError)
            Fail(CriticalIssuesError(
                *issues, "InstallationConsoleWizard::CheckInstallationOpportunity", __LINE__));
    }
}

void InstallationConsoleWizard::Install() {
    PhaseLauncher launcher("Install", operationCallback_.get());
    AddOperations(launcher, "PrepareInstallationFilesOperation");
    AddOperations(launcher, "InstallPrerequisiteOperations");
    AddOperations(launcher, "InstallMsiOperations");
    AddOperations(launcher, "CleanupCacheDirectoriesOperation", nullptr, false, false);
    try {
        launcher.Run();
    } catch (const Common::Error&) {
        // A failed or cancelled installation leaves no package copies on
        // the machine either; the run still ends with the phase's error.
        ConsoleOperationArguments arguments;
        arguments.progress = progressCallback_.get();
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        for (auto& operation :
             MakeConsoleOperations("CleanupCacheDirectoriesOperation", arguments)) {
            try {
                operation->Execute(handler);
            } catch (const Common::Error& error) {
                LogInformation(error.ToUtf8String());
            }
        }
        throw;
    }
}

}  // namespace TolvInstaller
