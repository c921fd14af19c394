// The launch conditions: whether the installer may run on this machine at
// all, checked by inspectors before anything is resolved or downloaded;
// and the inspectors of this layer (a concurrent installation, the
// processor architecture, the product version on disk).
#pragma once

#include <memory>
#include <string>

#include "app/issue.h"
#include "app/services/inspection.h"
#include "core/text.h"
#include "flow/operation.h"
#include "flow/progress.h"

namespace TolvInstaller {

class InstallerLogicBase;

// Issue codes.
constexpr std::uint32_t kIssueConcurrentInstallation = 0x0310000A;
constexpr std::uint32_t kIssueVersionMismatch = 0x0310000B;
constexpr std::uint32_t kIssueUnsupportedArchitecture = 0x0310000C;
// "The version file is absent or has invalid format."
constexpr std::uint32_t kErrorVersionFile = 0x0062759C;

// The product name of the run's branding. The owner of the branding
// installs the source; without one the name is empty.
using ProductNameSource = std::u16string (*)(InstallerLogicBase& logic);
void SetProductNameSource(ProductNameSource source);
std::u16string GetBrandingProductName(InstallerLogicBase& logic);

class CheckLaunchConditionsOperation : public EnterpriseInstaller::Operation {
public:
    // The progress callback is not owned.
    CheckLaunchConditionsOperation(std::shared_ptr<InstallerLogicBase> logic,
                                   EnterpriseInstaller::ProgressCallback* progress,
                                   std::shared_ptr<IssueConsumer> consumer);
    std::string GetName() const override { return "CheckLaunchConditionsOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    EnterpriseInstaller::ProgressCallback* progress_;
    std::shared_ptr<IssueConsumer> consumer_;
};

// The Windows Installer service runs and refuses to stop while another
// installation is in progress.
class ConcurrentInstallationInspector : public EnterpriseInstaller::Inspector {
public:
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "ConcurrentInstallationInspector"; }
};

class SystemArchitectureInspector : public EnterpriseInstaller::Inspector {
public:
    explicit SystemArchitectureInspector(std::u16string productName);
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "SystemArchitectureInspector"; }

private:
    std::u16string productName_;
};

// The installed product's version in the registry against the one in the
// product's version file; a warning when none matches.
class ProductInfoInspector : public EnterpriseInstaller::Inspector {
public:
    explicit ProductInfoInspector(std::shared_ptr<InstallerLogicBase> logic);
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "ProductInfoInspector"; }
    // "{1}.{2}.{4}" of the values of the version file's lines; throws
    // 0x0062759C when the file is missing or has not that form.
    static Common::Version GetVersionFromDisk();

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace TolvInstaller
