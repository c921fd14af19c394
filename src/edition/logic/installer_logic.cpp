#include "edition/installer_logic.h"

#include "app/http_proxy_management.h"
#include "cloud/vumo_management.h"
#include "domain/inspection_operation.h"
#include "domain/temporary_directory.h"
#include "edition/msp_ports_inspector.h"
#include "operations/plan_disabling.h"
#include "operations/system_inspectors.h"

namespace TolvInstaller {

InstallerLogic::~InstallerLogic() {
    mstVumoManagement_.reset();
    installationVumoManagement_.reset();
}

void InstallerLogic::UseInstallationServices() {
    std::lock_guard<std::mutex> guard(vumoLock_);
    activeVumoManagement_ = &installationVumoManagement_;
    InstallerLogicBase::UseInstallationServices();
}

void InstallerLogic::UseMstServices() {
    std::lock_guard<std::mutex> guard(vumoLock_);
    activeVumoManagement_ = &mstVumoManagement_;
    InstallerLogicBase::UseMstServices();
}

std::shared_ptr<VumoManagement> InstallerLogic::GetVumoManagement() {
    std::lock_guard<std::mutex> guard(vumoLock_);
    return *activeVumoManagement_;
}

void InstallerLogic::OnInstallationServicesSetUp() {
    const InstallerServices& bundle = GetInstallationServices();
    std::shared_ptr<VumoManagement> model =
        std::make_shared<VumoManagementImpl>(bundle.specification, bundle.componentExpert);
    std::lock_guard<std::mutex> guard(vumoLock_);
    // The earlier model is released after the lock, by `model`.
    installationVumoManagement_.swap(model);
}

void InstallerLogic::OnMstServicesSetUp() {
    const InstallerServices& bundle = GetMstServices();
    std::shared_ptr<VumoManagement> model =
        std::make_shared<VumoManagementImpl>(bundle.specification, bundle.componentExpert);
    std::lock_guard<std::mutex> guard(vumoLock_);
    mstVumoManagement_.swap(model);
}

void InstallerLogic::AddInstallationOptionsAgainInspectors(
    const std::shared_ptr<EnterpriseInstaller::InspectionOperation>& inspection) {
    std::shared_ptr<Network::HttpProxySettings> proxy;
    if (const auto management = GetHttpProxyManagement()) proxy = management->GetSettings();
    inspection->Add(std::make_shared<WinXPCertificatesInspector>(GetSpecification(), proxy));
    inspection->Add(std::make_shared<MspPortsInspector>(GetVumoManagement(), GetSpecification(),
                                                        GetComponentExpert()));
}

std::shared_ptr<EnterpriseInstaller::Inspector> InstallerLogic::CreateInspector(
    const std::u16string& name) {
    return TolvInstaller::CreateInspector(*this, name);
}

std::string InstallerLogic::GetCertificatesPath() {
    return ExtractCertificates()->GetPath();
}

}  // namespace TolvInstaller
