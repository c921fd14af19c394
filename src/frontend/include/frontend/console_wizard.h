// The unattended front-end: the whole installation as a fixed series of
// phases on the main thread, each a sequence of operations run by the
// console runner, with the issues of the checking phases judged in between.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/log_sinks.h"
#include "app/services/installer_services.h"
#include "flow/console_launcher.h"
#include "flow/progress.h"

namespace TolvInstaller {

class InstallerLogicBase;

// Exit and error codes of the front-end.
constexpr std::uint32_t kErrorCriticalIssues = 0x0062755B;
constexpr std::uint32_t kErrorInvalidParameters = 0x00627556;
// The exit code of an error that carries no code of its own.
constexpr std::uint32_t kExitErrorWithoutCode = 0x00627530;

// What a phase hands to the maker of one of its operations.
struct ConsoleOperationArguments {
    std::shared_ptr<InstallerLogicBase> logic;
    EnterpriseInstaller::ProgressCallback* progress = nullptr;
    std::shared_ptr<IssueConsumer> consumer;
    bool critical = false;
};
using ConsoleOperations = std::vector<std::shared_ptr<EnterpriseInstaller::Operation>>;
// Makes the operations a phase asks for by name: one for an operation
// class, any number for "InstallPrerequisiteOperations" and
// "InstallMsiOperations".
using ConsoleOperationFactory = std::function<ConsoleOperations(const ConsoleOperationArguments&)>;
// The layers that own the operations install their makers at start-up; a
// phase that meets a name without one fails with "An internal error.".
void SetConsoleOperationFactory(const std::string& name, ConsoleOperationFactory factory);
void ClearConsoleOperationFactories();
// The operations the maker of `name` makes; "An internal error." when no
// maker is installed for it.
ConsoleOperations MakeConsoleOperations(const std::string& name,
                                        const ConsoleOperationArguments& arguments);

// Counts the issues of the command-line checks and logs each.
class LogOptionsIssuesConsumer : public IssueConsumer {
public:
    void Consume(const EnterpriseInstaller::Issue& issue) override;
    std::size_t GetCount() const { return issues_.size(); }
    // The issues as a chain of errors in arrival order (code and text of
    // each), the causes of the run's ending error; empty without issues.
    Common::Error GetIssuesAsCauses() const;

private:
    std::vector<EnterpriseInstaller::Issue> issues_;
};

class InstallationConsoleWizard : public ConsoleWizardBase {
public:
    explicit InstallationConsoleWizard(std::shared_ptr<InstallerLogicBase> logic);
    ~InstallationConsoleWizard() override;

    std::shared_ptr<LogicBase> GetLogic() override;
    unsigned Run() override;

    virtual void InitializeOpenssl();
    virtual void InitializeBranding();
    virtual void CheckLaunchConditions();
    virtual void Initialize();
    virtual void CheckConcurrentInstallation();
    virtual void CheckRebootPending();
    virtual void Prepare();
    virtual void RollbackSuspendedInstallation(bool continueOnError);
    virtual void Tune();
    virtual void CheckInstallationOpportunity();
    virtual void Install();

protected:
    // The launcher that collects the operations of Tune, of the base and of
    // the edition.
    ConsoleOperationLauncher& GetPersistentLauncher() { return *persistentLauncher_; }
    OperationCallback* GetOperationCallback() const { return operationCallback_.get(); }
    EnterpriseInstaller::ProgressCallback* GetProgressCallback() const {
        return progressCallback_.get();
    }
    // Appends the operations that the factory of `name` makes.
    void AddOperations(OperationsSequence& sequence, const std::string& name,
                       std::shared_ptr<IssueConsumer> consumer = nullptr, bool critical = false,
                       bool withLogic = true);

private:
    // Tells the callback of the failure and throws the error.
    [[noreturn]] void Fail(const Common::Error& error);
    // The first issue of any severity ends the run with its code and text.
    void JudgeFirstIssue(const LogIssuesConsumer& issues, const char* function);

    std::shared_ptr<InstallerLogicBase> logic_;
    std::shared_ptr<OperationCallback> operationCallback_;
    std::shared_ptr<EnterpriseInstaller::ProgressCallback> progressCallback_;
    std::unique_ptr<ConsoleOperationLauncher> persistentLauncher_;
};

}  // namespace TolvInstaller
