// The HTTP proxy settings of a run, mirrored into the specification unit
// "httpProxy" from which the proxy's MSI properties are made.
#pragma once

#include <memory>

#include "core/error.h"
#include "platform/http_proxy.h"

namespace EnterpriseInstaller {
class Specification;
class SpecificationUnit;
}  // namespace EnterpriseInstaller

namespace TolvInstaller {

class HttpProxyManagement {
public:
    HttpProxyManagement();

    // Takes the specification's "httpProxy" unit unless one is attached
    // already, then writes the settings and the flag into it.
    void Attach(const std::shared_ptr<EnterpriseInstaller::Specification>& specification);
    void SetSettings(const Network::HttpProxySettings& settings);
    void SetUseForInternalCommunications(bool use);
    void SetCheckResult(const Common::Error& result);

    bool IsProxySet() const;
    bool GetUseForInternalCommunications() const;
    Common::Error GetCheckResult() const;
    // The held record; the proxy page and the checks read and change it.
    std::shared_ptr<Network::HttpProxySettings> GetSettings() const { return settings_; }

private:
    void WriteSettings();
    void WriteFlag();

    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> unit_;
    std::shared_ptr<Network::HttpProxySettings> settings_;
    bool useForInternalCommunications_ = true;
    Common::Error checkResult_;
};

}  // namespace TolvInstaller
