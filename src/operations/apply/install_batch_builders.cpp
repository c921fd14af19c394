// The operation lists of the Install phase: the prerequisites, then one
// Windows Installer operation per package.
#include "domain/experts.h"
#include "fs/file_utils.h"
#include "inspection/issue_text.h"
#include "logic/install_msi_operation.h"
#include "operations/install_phase.h"

namespace TolvInstaller {

namespace {
using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::Narrow;
}  // namespace

// The operations keep the order of the package repository, one for each package, and the list is
// empty when there are none. The progress pointer, the message callback and the cancel handler are
// shared by the whole list.
OperationList CreateInstallMsiOperations(
    InstallerLogicPtr logic, EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler) {
    const std::u16string cacheDirectory = logic->GetSpecification()
                                              ->Get(u"installationFiles")
                                              ->GetProperty("settings.cacheDirectory");
    OperationList operations;
    for (const auto& package : logic->GetPackageRepository()->GetPackages()) {
        const std::u16string name = package->GetName();
        operations.push_back(std::make_shared<InstallMsiOperation>(
            logic, name, JoinPath(cacheDirectory, name), progress, messages, cancelHandler));
    }
    return operations;
}

// Nothing is started here: a unit counts as a prerequisite when it is selected and has an
// "exe.commandLine", and its program runs when the operation is executed. The operation keeps the
// progress pointer without owning it, so the callback must outlive the list.
OperationList CreateInstallPrerequisiteOperations(InstallerLogicPtr logic,
                                                  EnterpriseInstaller::ProgressCallback* progress) {
    std::shared_ptr<EnterpriseInstaller::Specification> specification = logic->GetSpecification();
    const auto units = specification->Select(EnterpriseInstaller::MakeSelectedPropertyFilter(
        EnterpriseInstaller::CreateSelection(specification), "exe.commandLine"));
    LogInformation(FormatLine("count of prerequisites: '{0}'.", {std::to_string(units.size())}));
    OperationList operations;
    for (const auto& unit : units) {
        const std::u16string title = unit->GetProperty("exe.title");
        const std::u16string handlerName = unit->GetProperty("exe.resultHandler");
        const std::u16string commandLine = unit->GetProperty("exe.commandLine");
        // The command line is logged as the unit holds it. A log directory placeholder is still in
        // it at this point, since Execute replaces it just before the start.
        LogInformation(FormatLine(
            "Scheduling install prerequisite operation:\n  Title: '{0}'\n  Result handler: "
            "'{1}'\n  Command line: '{2}'",
            {Narrow(title), Narrow(handlerName), Narrow(commandLine)}));
        // The handler may be null for an unknown name; the operation then logs the exit code and
        // takes no further action on it.
        operations.push_back(std::make_shared<InstallPrerequisiteOperation>(
            logic, title, commandLine, progress,
            CreateInstallationResultHandler(Narrow(handlerName))));
    }
    return operations;
}

}  // namespace TolvInstaller
