// The first operation of both front ends: decides on FIPS mode, extracts
// the OpenSSL runtime files of the appended archive into a private folder
// that serves the delay-loaded OpenSSL libraries, and in FIPS mode installs
// the FIPS provider there.
#pragma once

#include <memory>
#include <string>

#include "domain/temporary_directory.h"
#include "flow/operation.h"

namespace TolvInstaller {

class InstallerLogicBase;

// The archive entries to extract, with their names on disk.
EnterpriseInstaller::TemporaryDllStorage::DllTable MakeOpensslFileTable(bool fips);

class InitializeOpensslOperation : public EnterpriseInstaller::Operation {
public:
    explicit InitializeOpensslOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "InitializeOpensslOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    bool IsFipsMode() const;

    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace TolvInstaller
