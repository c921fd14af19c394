// The two operations that decide which components a run adds, keeps or
// removes: what the machine has already, then the user's request or the
// preset's defaults and its mandatory component.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/services/specification.h"
#include "flow/operation.h"
#include "operations/default_selection_conditions.h"

namespace TolvInstaller {

class InstallerLogicBase;

constexpr std::uint32_t kComponentUnreachable = 0x0062759D;
constexpr std::uint32_t kComponentDisabled = 0x00627592;

// Selects every component whose feature is installed, and every component
// that replaces an installed feature of an older product.
class SelectInstalledComponentsOperation : public EnterpriseInstaller::Operation {
public:
    explicit SelectInstalledComponentsOperation(std::shared_ptr<InstallerLogicBase> logic)
        : logic_(std::move(logic)) {}
    std::string GetName() const override { return "SelectInstalledComponentsOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    void SelectUpgradedComponents();
    void SelectReplacedComponents();

    std::shared_ptr<InstallerLogicBase> logic_;
};

// Applies the request of "intermediateSettings" ("components.add",
// "components.remove", strict "components.strictComponentSelection"), or
// without one the preset's default components on a fresh installation
// (new defaults on an upgrade) and then its mandatory component. A resumed
// run ("continue" = "1") changes nothing.
class SelectComponentsOperation : public EnterpriseInstaller::Operation {
public:
    explicit SelectComponentsOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "SelectComponentsOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    using Specification = std::shared_ptr<EnterpriseInstaller::Specification>;

    void LoadComponentGroups();
    bool ApplyUserRequest();
    Specification MakeRequestSpecification();
    void SelectComponentList(const Specification& specification,
                             const std::vector<std::u16string>& names, bool select);
    void MergeUserSelection(const Specification& request, bool strict);
    void SelectDefaultComponents();
    void SelectNewDefaultComponents();
    void SelectMandatoryComponent();
    bool EvaluateCondition(const std::string& name);

    std::shared_ptr<InstallerLogicBase> logic_;
    // Group name -> member ids; the first unit of a name wins.
    std::map<std::u16string, std::vector<std::u16string>> groups_;
    std::shared_ptr<EnterpriseInstaller::ConditionsFactory> conditions_;
};

}  // namespace TolvInstaller
