#include "edition/program_services.h"

#include <memory>

#include "agentcore/enhanced_security.h"
#include "agentcore/pendix_proxy_settings.h"
#include "app/services/specification.h"
#include "app/system_utilities.h"
#include "cloud/check_connection.h"
#include "cloud/vumo_management.h"
#include "core/error.h"
#include "discovery/cluster.h"
#include "discovery/sql_server.h"
#include "domain/selection_impl.h"
#include "domain/web_installation_files.h"
#include "flow/power.h"
#include "frontend/console_operations.h"
#include "frontend/launch_conditions.h"
#include "logic/installer_logic_base.h"
#include "logic/logic_services.h"
#include "logic/machine_type.h"
#include "operations/branding.h"
#include "operations/check_services.h"
#include "operations/hyperv_check.h"
#include "operations/inspector_services.h"
#include "operations/logic_services_factory.h"
#include "operations/pendix_http_proxy.h"
#include "vsphere/vix_connection.h"
#include "wizard/branding.h"
#include "wizard/service_credentials_utils.h"

namespace TolvInstaller {
namespace {

// The probes of the local machine: the Hyper-V feature through WMI and the
// SQL Server instances in both registry views.
class LocalMachineProbes : public MachineProbes {
public:
    bool IsHyperVInstalled() override {
        bool enabled = false;
        Common::Error error = NimbrelRaw::IsHyperVEnabled(enabled);
        if (error) throw error;
        return enabled;
    }
    int DetectSqlServerInstances() override {
        return static_cast<int>(MSSQLServerDetection::CreateInstanceDetector()->Run());
    }
};

// The product name of the run's branding; empty before the branding is
// made.
std::u16string BrandingProductName(InstallerLogicBase& logic) {
    const std::shared_ptr<Branding> branding = logic.GetBranding();
    return branding ? branding->GetProductName() : std::u16string();
}

// The ESX check's connection: a vSphere client session, logged off when the
// check drops it.
class VixEsxConnection : public EnterpriseInstaller::EsxConnection {
public:
    explicit VixEsxConnection(std::unique_ptr<NimbrelRaw::VixConnection> connection)
        : connection_(std::move(connection)) {}
    EnterpriseInstaller::EsxApiVersion GetApiVersion() override {
        NimbrelRaw::ApiVersion v = connection_->GetClient().GetApiVersion();
        return EnterpriseInstaller::EsxApiVersion{v.major, v.minor, v.patch};
    }

private:
    std::unique_ptr<NimbrelRaw::VixConnection> connection_;
};

std::shared_ptr<EnterpriseInstaller::EsxConnection> ConnectEsx(const std::string& host,
                                                               const std::u16string& user,
                                                               const std::u16string& password,
                                                               const std::string& thumbprint,
                                                               std::uint32_t timeoutMs) {
    return std::make_shared<VixEsxConnection>(
        NimbrelRaw::CreateVixConnection(host, user, password, timeoutMs, thumbprint));
}

// The download server's URL for this installer on this system.
std::u16string WebFilesUrl() {
    return EnterpriseInstaller::ExpandWebFilesTemplateForSystem(
        EnterpriseInstaller::GetWebInstallationFilesTemplate(false), GetInstallerVersion());
}

}  // namespace

void InstallProgramServices() {
    InstallFlowServices();
    EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
    EnhancedSecurity::SetEnhancedSecurityApiFactory(
        &EnhancedSecurity::CreateEnhancedSecurityApiImpl);
    SetLogicServicesFactory(CreateLogicServicesFactory());
    InstallConsoleOperationFactories();
    SetCredentialsCheck(&CheckCredentialsForService);
    EnterpriseInstaller::SetConnectionCheck(&EnterpriseInstaller::CheckConnection);
    EnterpriseInstaller::SetEsxConnectionFactory(&ConnectEsx);
    InstallBrandingCreators();
    HttpProxy::SetPendixHttpProxyLoader(&HttpProxy::LoadPendixHttpProxySettings);
    AppBackup::InstallWindowsClusterCreators();
    SetMachineProbes(std::make_shared<LocalMachineProbes>());
    SetProductNameSource(&BrandingProductName);
    EnterpriseInstaller::SetWebFilesUrlSource(&WebFilesUrl);
}

}  // namespace TolvInstaller
