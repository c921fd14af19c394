// Marking disabled, with a reason, the components that cannot be installed
// here: those whose checks report a blocking issue, and those whose files
// this installer does not carry.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/services/inspection.h"
#include "app/services/specification.h"
#include "flow/operation.h"
#include "operations/inspector_services.h"

namespace EnterpriseInstaller::System {
class Machine;
}

namespace TolvInstaller {

class InstallerLogicBase;

// The inspector of a check name of "selection.disabled.checks" ("HYPERV",
// "SQL", "EXCHANGE", "ACTIVE_DIRECTORY", "OFFICE_365", "ESX", "WMI_SERVICE",
// "WINDOWS7_SP1", "WINDOWS8_1", "VC_REDIST_2022", "TRAY_MONITOR", "KESTRIX",
// "MOBILE_BACKUP"; exact names), or none for any other name.
std::shared_ptr<EnterpriseInstaller::Inspector> CreateInspector(InstallerLogicBase& logic,
                                                                const std::u16string& name);

using InspectorCreator = std::function<std::shared_ptr<EnterpriseInstaller::Inspector>(
    InstallerLogicBase& logic, const std::u16string& name)>;

// Disables a unit on every blocking issue it is given, with the issue's
// text as the reason, and raises the caller's flag.
class Disabler : public InstSupp::Consumer<EnterpriseInstaller::Issue> {
public:
    Disabler(std::shared_ptr<EnterpriseInstaller::SpecificationUnit> unit,
             std::shared_ptr<EnterpriseInstaller::Selection> selection, bool* disabled)
        : unit_(std::move(unit)), selection_(std::move(selection)), disabled_(disabled) {}
    void Consume(const EnterpriseInstaller::Issue& issue) override;

private:
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> unit_;
    std::shared_ptr<EnterpriseInstaller::Selection> selection_;
    bool* disabled_;
};

// Runs the checks each enabled unit names in "selection.disabled.checks",
// in order, until one disables it. A check named by several units has one
// inspector per run.
class DisableInaccessibleComponentsOperation : public EnterpriseInstaller::Operation {
public:
    explicit DisableInaccessibleComponentsOperation(std::shared_ptr<InstallerLogicBase> logic)
        : DisableInaccessibleComponentsOperation(std::move(logic), &CreateInspector) {}
    // With the edition's (or a test's) inspectors.
    DisableInaccessibleComponentsOperation(std::shared_ptr<InstallerLogicBase> logic,
                                           InspectorCreator creator)
        : logic_(std::move(logic)), creator_(std::move(creator)) {}
    std::string GetName() const override { return "DisableInaccessibleComponentsOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    InspectorCreator creator_;
};

// Disables the components ("msi.feature" or "exe.files") that the preset's
// embedded components leave out.
class DisableUnreachableComponentsOperation : public EnterpriseInstaller::Operation {
public:
    explicit DisableUnreachableComponentsOperation(std::shared_ptr<InstallerLogicBase> logic)
        : logic_(std::move(logic)) {}
    std::string GetName() const override { return "DisableUnreachableComponentsOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// The machine's installed products as the inspectors ask for them.
class MachineInstalledProducts : public EnterpriseInstaller::InstalledProducts {
public:
    explicit MachineInstalledProducts(std::shared_ptr<EnterpriseInstaller::System::Machine> machine)
        : machine_(std::move(machine)) {}
    std::vector<std::shared_ptr<EnterpriseInstaller::InstalledProduct>> GetRelatedProducts(
        const std::u16string& upgradeCode) const override;

private:
    std::shared_ptr<EnterpriseInstaller::System::Machine> machine_;
};

}  // namespace TolvInstaller
