// Puts back the Windows Installer cached package of every installed agent
// package whose cached copy is gone: from the product's local copy when it
// has the installed version, else downloaded for exactly that version.
#pragma once

#include <memory>
#include <string>

#include "flow/operation.h"

namespace TolvInstaller {

class InstallerLogicBase;

// The cached package could not be restored (text with the folder, the file
// name and the package URL).
constexpr std::uint32_t kErrorCachedPackageNotRestored = 0x00627581;

class RestoreCachedPackagesOperation : public EnterpriseInstaller::Operation {
public:
    explicit RestoreCachedPackagesOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "RestoreCachedPackagesOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace TolvInstaller
