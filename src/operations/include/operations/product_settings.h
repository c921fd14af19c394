// The settings of the product as a whole in the unit "product": the
// installation folder, and the product language that the run resolves to
// the installer's own interface language when nothing has set it.
#pragma once

#include <memory>
#include <string>

#include "flow/operation.h"
#include "logic/logic_services.h"

namespace EnterpriseInstaller {
class Specification;
class SpecificationUnit;
}  // namespace EnterpriseInstaller

namespace TolvInstaller {

class InstallerLogicBase;

// Works directly on the unit and keeps no copy of its values.
class ProductSettingsImpl : public ProductSettings {
public:
    // Throws Common::Error when the specification has no unit "product".
    explicit ProductSettingsImpl(const EnterpriseInstaller::Specification& specification);
    // "settings.targetDir", or the default while it is empty; the unit's
    // error when the property is missing.
    std::u16string GetTargetDir() override;
    void SetTargetDir(const std::u16string& directory) override;
    void SetDefaultTargetDir(const std::u16string& directory) override;

private:
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> unit_;
    std::u16string default_;
};

class ResolveProductLanguageOperation : public EnterpriseInstaller::Operation {
public:
    explicit ResolveProductLanguageOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "ResolveProductLanguageOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace TolvInstaller
