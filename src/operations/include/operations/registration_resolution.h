// The registration mode of a run when neither the command line nor a
// configuration file has set it, and the root of a URL that the download
// retry question shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "flow/operation.h"

namespace EnterpriseInstaller {
class SpecificationUnit;
}

namespace TolvInstaller {

class InstallerLogicBase;

class ResolveRegistrationOperation : public EnterpriseInstaller::Operation {
public:
    explicit ResolveRegistrationOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "ResolveRegistrationOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

    // A mode from the credentials, the token or (MST only) the script of
    // the unit; false when none applies.
    bool ResolveModeFromSettings(EnterpriseInstaller::SpecificationUnit& unit, bool mst);
    // Always sets a mode: the legacy agent's refresh token, the injected
    // registration address, else "by-credentials".
    void ResolveModeFromLegacyAndInjectedData(EnterpriseInstaller::SpecificationUnit& unit,
                                              bool mst);

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace TolvInstaller

// The text before the first '/' after "://" (or after the start without
// one); the whole URL without such a '/'.
std::string GetUrlRoot(const std::string& url);
