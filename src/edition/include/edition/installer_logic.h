// The cloud edition's installer logic: the registration settings of each
// service bundle, the edition's last pre-installation inspectors and the
// inspectors of the check names that components list.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "cloud/registration_logic.h"
#include "logic/installer_logic_base.h"

namespace EnterpriseInstaller {
class Inspector;
}

namespace TolvInstaller {

class VumoManagement;

// Lives in a shared pointer (bind it before use: the bundles need the
// logic's shared owner). Like its base, it is used by one thread at a time,
// except for the registration model: the user-interface thread asks for it
// while an operation of a batch switches the bundles or rebuilds them.
class InstallerLogic : public InstallerLogicBase, public RegistrationLogic {
public:
    InstallerLogic() = default;
    // The MST bundle's model first, then the installation bundle's, then
    // the bundles themselves.
    ~InstallerLogic() override;

    void UseInstallationServices() override;
    void UseMstServices() override;

    // The registration model of the active bundle; empty until that
    // bundle's services have been built.
    std::shared_ptr<VumoManagement> GetVumoManagement() override;

    // The warning about missing root certificates (over the active
    // specification and HTTP proxy), then the unreachable service
    // endpoints (over the active registration model), both always run.
    void AddInstallationOptionsAgainInspectors(
        const std::shared_ptr<EnterpriseInstaller::InspectionOperation>& inspection) override;

    // The inspector of a check name of "selection.disabled.checks" (exact
    // name), built over the active bundle, or none for an unknown name.
    std::shared_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::u16string& name);

    std::shared_ptr<EnterpriseInstaller::Specification> GetSpecification() override {
        return InstallerLogicBase::GetSpecification();
    }
    std::shared_ptr<HttpProxyManagement> GetHttpProxyManagement() override {
        return InstallerLogicBase::GetHttpProxyManagement();
    }
    std::shared_ptr<OptionsProcessor> GetOptionsProcessor() override {
        return LogicBase::GetOptionsProcessor();
    }
    // The CA bundle of the program's archive, extracted on first use.
    std::string GetCertificatesPath() override;

protected:
    void OnInstallationServicesSetUp() override;
    void OnMstServicesSetUp() override;

private:
    // Guards the three fields below; a switch of bundles holds it for the
    // base's switch too, so that a reader never sees the model of one
    // bundle beside the other bundle.
    std::mutex vumoLock_;
    std::shared_ptr<VumoManagement> installationVumoManagement_;
    std::shared_ptr<VumoManagement> mstVumoManagement_;
    // Points at one of the two above: the active bundle's.
    std::shared_ptr<VumoManagement>* activeVumoManagement_ = &installationVumoManagement_;
};

}  // namespace TolvInstaller
