// What the registration operations take from the cloud edition's installer
// logic, which implements this interface.
#pragma once

#include <memory>
#include <string>

namespace EnterpriseInstaller {
class Specification;
}

namespace TolvInstaller {

class VumoManagement;
class HttpProxyManagement;
class OptionsProcessor;

class RegistrationLogic {
public:
    RegistrationLogic() = default;
    RegistrationLogic(const RegistrationLogic&) = delete;
    RegistrationLogic& operator=(const RegistrationLogic&) = delete;
    virtual ~RegistrationLogic() = default;

    // The registration model of the active service bundle.
    virtual std::shared_ptr<VumoManagement> GetVumoManagement() = 0;
    // The active service bundle's specification.
    virtual std::shared_ptr<EnterpriseInstaller::Specification> GetSpecification() = 0;
    virtual std::shared_ptr<HttpProxyManagement> GetHttpProxyManagement() = 0;
    virtual std::shared_ptr<OptionsProcessor> GetOptionsProcessor() = 0;
    // The narrow path of the CA certificates extracted for HTTPS checks.
    virtual std::string GetCertificatesPath() = 0;
};

}  // namespace TolvInstaller
