// The operations over the command line: declaring the options of the
// installation data, checking what was typed, and writing the values of
// options with a settings key into the specification.
#pragma once

#include <memory>
#include <string>

#include "app/issue.h"
#include "flow/operation.h"

namespace TolvInstaller {

class InstallerLogicBase;

// "Settings that have ID '{0}' are not found in the repository."
constexpr std::uint32_t kErrorSettingsNotFound = 0x00624E92;

// Copies the value of every present option that has a settings key
// ("unit.property", split at the first dot) into that property of the
// active specification; a switch writes "1".
class ApplyCmdOperation : public EnterpriseInstaller::Operation {
public:
    explicit ApplyCmdOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "ApplyCmdOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// Registers the options that units of the specification declare.
class InitializeCmdOperation : public EnterpriseInstaller::Operation {
public:
    explicit InitializeCmdOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "InitializeCmdOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// Runs "UNRECOGNIZED_OPTIONS", then each check named by a present option
// once, in byte order of the names; the checks report to the consumer.
class VerifyCmdOperation : public EnterpriseInstaller::Operation {
public:
    VerifyCmdOperation(std::shared_ptr<InstallerLogicBase> logic,
                       std::shared_ptr<IssueConsumer> consumer);
    std::string GetName() const override { return "VerifyCmdOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::shared_ptr<IssueConsumer> consumer_;
};

}  // namespace TolvInstaller
