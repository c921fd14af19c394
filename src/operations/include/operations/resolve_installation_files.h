// The first operation of a run: where the packages come from, the
// specification that drives the run, the package repository over both,
// and the refusal of packages of another version or processor.
#pragma once

#include <memory>
#include <string>

#include "flow/operation.h"

namespace EnterpriseInstaller {
class QueryRetry;
class Specification;
}  // namespace EnterpriseInstaller

namespace TolvInstaller {

class InstallerLogicBase;

constexpr std::uint32_t kErrorAlienVersion = 0x00627574;
constexpr std::uint32_t kErrorAlienArchitecture = 0x0062757B;

class ResolveInstallationFilesOperation : public EnterpriseInstaller::Operation {
public:
    ResolveInstallationFilesOperation(std::shared_ptr<InstallerLogicBase> logic,
                                      std::shared_ptr<EnterpriseInstaller::QueryRetry> retry);
    std::string GetName() const override { return "ResolveInstallationFilesOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    // Throws 0x00627574 or 0x0062757B for packages that do not fit the
    // installer, unless the debug value "AllowAlienInstallationFiles" is "1".
    void Validate(EnterpriseInstaller::Specification& specification);

    std::shared_ptr<InstallerLogicBase> logic_;
    std::shared_ptr<EnterpriseInstaller::QueryRetry> retry_;
};

}  // namespace TolvInstaller
