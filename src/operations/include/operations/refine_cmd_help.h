// The help of the option that adds components lists the valid component
// ids and group names of the specification.
#pragma once

#include <memory>
#include <string>

#include "flow/operation.h"

namespace TolvInstaller {

class InstallerLogicBase;

class RefineCmdHelpOperation : public EnterpriseInstaller::Operation {
public:
    explicit RefineCmdHelpOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "RefineCmdHelpOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace TolvInstaller
