// The launch conditions: whether the installer may run on this machine at
// all, checked by inspectors before anything is resolved or downloaded;
// and the processor-architecture inspector of this layer. The inspectors
// of a concurrent installation and of the product version on disk belong
// to the operations layer, whose checks run them too.
#pragma once

#include <memory>
#include <string>

#include "app/issue.h"
#include "app/services/inspection.h"
#include "core/text.h"
#include "flow/operation.h"
#include "flow/progress.h"
#include "operations/check_operations.h"
#include "operations/plan_options_check.h"

namespace TolvInstaller {

class InstallerLogicBase;

// Issue codes.
constexpr std::uint32_t kIssueVersionMismatch = EnterpriseInstaller::kIssueProductInfo;
constexpr std::uint32_t kIssueUnsupportedArchitecture = 0x0310000C;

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

class SystemArchitectureInspector : public EnterpriseInstaller::Inspector {
public:
    explicit SystemArchitectureInspector(std::u16string productName);
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "SystemArchitectureInspector"; }

private:
    std::u16string productName_;
};

}  // namespace TolvInstaller
