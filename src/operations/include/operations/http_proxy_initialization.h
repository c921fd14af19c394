// The HTTP proxy of a run, settled at its start from the first source that
// answers: the command line, the local agent-core service, the product's
// registry key, the legacy file-sync agent, then the system's settings.
#pragma once

#include <memory>
#include <string>

#include "flow/operation.h"
#include "platform/http_proxy.h"

namespace TolvInstaller {

class InstallerLogicBase;
class OptionsProcessor;

class InitializeHttpProxyOperation : public EnterpriseInstaller::Operation {
public:
    explicit InitializeHttpProxyOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "InitializeHttpProxyOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// Each reader fills the settings and answers whether it found them; an
// error is logged and answers false.
bool ReadCommandLineHttpProxySettings(const OptionsProcessor* options,
                                      Network::HttpProxySettings& settings);
bool ReadPendixHttpProxySettings(Network::HttpProxySettings& settings);
bool ReadLegacyFilesHttpProxySettings(Network::HttpProxySettings& settings);
// True only when the product's registry flag can be read and equals 1.
bool IsHttpProxyUsedForInternalCommunications();
// The agent-core service's home: the file layer's special directory 4
// joined with "Agent".
std::u16string GetPendixHomeDirectory();

// Splits "[scheme://]host[:port]": the host keeps the scheme; the port is
// the low 16 bits of the digits after the ':' (0 without digits); without a
// ':' the port is left as it was.
void SplitHttpProxyAddress(const std::string& address, Network::HttpProxySettings& settings);

}  // namespace TolvInstaller
