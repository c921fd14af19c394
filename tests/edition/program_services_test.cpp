#include "edition/program_services.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agentcore/enhanced_security.h"
#include "agentcore/pendix_proxy_settings.h"
#include "app/options_processor.h"
#include "app/services/installer_services.h"
#include "app/system_utilities.h"
#include "cloud/check_connection.h"
#include "cloud/vumo_management.h"
#include "core/text.h"
#include "discovery/cluster.h"
#include "domain/memory_specification.h"
#include "domain/selection_impl.h"
#include "flow/power.h"
#include "frontend/console_wizard.h"
#include "frontend/launch_conditions.h"
#include "logic/installer_logic_base.h"
#include "logic/logic_services.h"
#include "logic/machine_type.h"
#include "operations/branding.h"
#include "operations/check_operations.h"
#include "operations/check_services.h"
#include "operations/hyperv_check.h"
#include "operations/inspector_services.h"
#include "operations/pendix_http_proxy.h"
#include "platform/appbackup/common.h"
#include "platform/reg_key.h"
#include "support/vsphere/vsphere_fixture.h"
#include "winsys/registry.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"
#include "wizard/branding.h"
#include "wizard/service_credentials_utils.h"
#include "wizard/settings/esx_host_page.h"

namespace {

using namespace TolvInstaller;

// The factories of every module put back to their empty state, so that a
// test of this program sees only what InstallProgramServices installs and
// leaves nothing behind for the tests after it.
void ClearProgramServices() {
    SetPowerManagementFactory(nullptr);
    EnterpriseInstaller::SetSelectionCreator(nullptr);
    EnhancedSecurity::SetEnhancedSecurityApiFactory(nullptr);
    SetCredentialsCheck({});
    EnterpriseInstaller::SetConnectionCheck({});
    EnterpriseInstaller::SetEsxConnectionFactory({});
    SetBrandingCreators({});
    HttpProxy::SetPendixHttpProxyLoader({});
    AppBackup::SetWindowsClusterCreators(nullptr, nullptr);
    SetMachineProbes(nullptr);
    SetProductNameSource(nullptr);
    EnterpriseInstaller::SetWebFilesUrlSource(nullptr);
    SetLogicServicesFactory(nullptr);
    ClearConsoleOperationFactories();
}

class ProgramServices : public ::testing::Test {
protected:
    void SetUp() override { ClearProgramServices(); }
    void TearDown() override { ClearProgramServices(); }
};

template <class Signature, class Function>
bool Holds(const std::function<Signature>& f, Function* target) {
    auto* held = f.template target<Function*>();
    return held && *held == target;
}

template <class Derived, class Base>
bool IsA(const std::shared_ptr<Base>& p) {
    return dynamic_cast<Derived*>(p.get()) != nullptr;
}

template <class Derived, class Base>
bool IsA(const std::unique_ptr<Base>& p) {
    return dynamic_cast<Derived*>(p.get()) != nullptr;
}

TEST_F(ProgramServices, EveryFactoryAnswersTheRealImplementation) {
    // Before: what each module does without the program.
    EXPECT_EQ(CreatePowerManagement(nullptr), nullptr);
    EXPECT_FALSE(GetCredentialsCheck());
    EXPECT_FALSE(EnterpriseInstaller::GetConnectionCheck());
    EXPECT_FALSE(EnterpriseInstaller::GetEsxConnectionFactory());
    EXPECT_FALSE(HttpProxy::GetPendixHttpProxyLoader());
    EXPECT_EQ(GetBrandingCreators().neutral, nullptr);
    EXPECT_THROW(EnhancedSecurity::CreateEnhancedSecurityApi(), Common::Error);
    EXPECT_THROW(GetLogicServicesFactory(), Common::Error);

    InstallProgramServices();
    // A second call installs the same services again.
    InstallProgramServices();

    EXPECT_TRUE(IsA<PowerManagementImpl>(CreatePowerManagement(nullptr)));
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    EXPECT_TRUE(IsA<EnterpriseInstaller::SelectionImpl>(
        EnterpriseInstaller::CreateSelection(specification)));
    EXPECT_TRUE(IsA<EnhancedSecurity::EnhancedSecurityApiImpl>(
        EnhancedSecurity::CreateEnhancedSecurityApi()));
    EXPECT_TRUE(Holds(GetCredentialsCheck(), &CheckCredentialsForService));
    EXPECT_TRUE(
        Holds(EnterpriseInstaller::GetConnectionCheck(), &EnterpriseInstaller::CheckConnection));
    EXPECT_TRUE(
        Holds(HttpProxy::GetPendixHttpProxyLoader(), &HttpProxy::LoadPendixHttpProxySettings));
    const BrandingCreators creators = GetBrandingCreators();
    ASSERT_NE(creators.neutral, nullptr);
    EXPECT_NE(creators.custom, nullptr);
    EXPECT_TRUE(IsA<NeutralBranding>(creators.neutral()));
    // The settings services of the logic's bundles: the transform's disk
    // usage needs nothing of a bundle.
    const std::shared_ptr<LogicServicesFactory> services = GetLogicServicesFactory();
    ASSERT_NE(services, nullptr);
    EXPECT_NE(services->CreateDiskUsageManagementMst(), nullptr);
}

TEST_F(ProgramServices, ClustersAreOpenedThroughTheClusterApi) {
    winsys::testing::LoadProfile("");
    // Without creators the forwarders refuse; with them the cluster API is
    // asked, and a machine that is no cluster node fails to open it.
    try {
        AppBackup::OpenLocalCluster();
        ADD_FAILURE() << "no creators, yet a cluster";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), AppBackup::kErrExpressionTest);
    }
    InstallProgramServices();
    try {
        AppBackup::OpenLocalCluster();
        ADD_FAILURE() << "a cluster on a machine without one";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), AppBackup::kErrSystem);
    }
    winsys::testing::LoadProfile("cluster: {name: CLUSTER01}\n");
    EXPECT_NE(AppBackup::OpenLocalCluster(), nullptr);
}

// The machine probes answer from WMI (the Hyper-V server feature) and the
// registry (the SQL Server instance names of either view).
TEST_F(ProgramServices, MachineProbesAskWmiAndTheRegistry) {
    // Both feature classes answer, so that neither query waits for a retry.
    const std::string absent =
        "wmi:\n  root\\cimv2:\n"
        "    Win32_ServerFeature:\n      - {ID: 2, Name: Other}\n"
        "    Win32_OptionalFeature:\n"
        "      - {Name: Microsoft-Hyper-V, InstallState: 2, Caption: Hyper-V}\n";
    const std::string present =
        "wmi:\n  root\\cimv2:\n"
        "    Win32_ServerFeature:\n      - {ID: 20, Name: Hyper-V}\n"
        "    Win32_OptionalFeature:\n"
        "      - {Name: Microsoft-Hyper-V, InstallState: 1, Caption: Hyper-V}\n";
    const std::string cluster = "cluster: {name: CLUSTER01}\n";
    struct Case {
        std::string profile;
        bool sqlInstance;
        bool clusterNode;
        bool sqlServer;
    } cases[] = {
        {cluster + absent, false, false, false},
        {cluster + present, true, true, true},
        {present, false, false, false},
    };
    InstallProgramServices();
    for (const Case& c : cases) {
        winsys::testing::LoadProfile(c.profile);
        winsys::testing::ResetRegistry();
        winsys::testing::UseVirtualClock(true, 1000);
        if (c.sqlInstance) {
            HKEY key = nullptr;
            ASSERT_EQ(
                RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                u"SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance "
                                u"Names\\SQL",
                                0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                ERROR_SUCCESS);
            const std::u16string data = u"MSSQL15.MSSQLSERVER";
            ASSERT_EQ(RegSetValueExW(key, u"MSSQLSERVER", 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(data.c_str()),
                                     static_cast<DWORD>((data.size() + 1) * sizeof(char16_t))),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        LocalMachineType type;
        EXPECT_EQ(type.IsHyperVClusterNode(), c.clusterNode) << c.profile;
        EXPECT_EQ(type.HasSqlServerInstance(), c.sqlServer) << c.profile;
    }
}

// A fresh machine is a Windows Server without Hyper-V whose WMI lists its
// optional features: the program's probe answers at once, without the
// retries of a failing query.
TEST_F(ProgramServices, AFreshMachineAnswersTheHyperVQuestion) {
    winsys::testing::LoadProfile("");
    bool enabled = true;
    const Common::Error error = NimbrelRaw::IsHyperVEnabled(enabled);
    EXPECT_FALSE(error) << error.ToUtf8String();
    EXPECT_FALSE(enabled);
}

// A logic of the edition's shape without its service bundles.
class BareLogic : public InstallerLogicBase {
protected:
    void OnMstServicesSetUp() override {}
    void OnInstallationServicesSetUp() override {}
};

TEST_F(ProgramServices, TheProductNameIsTheBrandingsOnceThereIsOne) {
    InstallProgramServices();
    auto logic = std::make_shared<BareLogic>();
    EXPECT_EQ(GetBrandingProductName(*logic), u"");
    auto branding = std::make_shared<NeutralBranding>();
    logic->SetBranding(branding);
    EXPECT_FALSE(branding->GetProductName().empty());
    EXPECT_EQ(GetBrandingProductName(*logic), branding->GetProductName());
}

TEST_F(ProgramServices, TheDownloadUrlFillsTheTemplateOfTheDebugValue) {
    winsys::testing::LoadProfile("");
    EXPECT_THROW(EnterpriseInstaller::GetWebFilesUrl(), Common::Error);
    InstallProgramServices();
    ASSERT_FALSE(Common::RegistryWriteVariant(
        HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Installer\\Debug", u"WebInstallationFiles",
        Common::RegValueVariant(std::u16string(u"https://cdn.example/{version}/{bitness}/"
                                               u"{generation}/{version}")),
        false));
    EXPECT_EQ(EnterpriseInstaller::GetWebFilesUrl(),
              u"https://cdn.example/" + GetInstallerVersion() + u"/" +
                  Core::WidenUtf8String(GetSystemArchitecture()) + u"/modern/{version}");
}

}  // namespace

// The ESX check of the program logs on through the vSphere client: the
// host's API version, and a refused log-on as the client's error.
TEST_F(ProgramServices, TheEsxCheckLogsOnThroughTheVsphereClient) {
    InstallProgramServices();
    ASSERT_TRUE(EnterpriseInstaller::GetEsxConnectionFactory());
    cert_fixture::ClearStores();
    vsphere_fixture::TrustTestAuthority();
    vsphere_fixture::Simulator sim({"-esx", "-api-version", "7.0.3"});
    const std::u16string host = Core::WidenUtf8String(sim.Host());
    Common::Version version = EnterpriseInstaller::GetEsxServerVersion(host, u"user", u"pass");
    EXPECT_EQ(version.Major(), 7u);
    EXPECT_EQ(version.Minor(), 0u);
    EXPECT_EQ(version.Build(), 3u);
    EXPECT_NO_THROW(EnterpriseInstaller::CheckEsxCredentials(host, u"user", u"pass"));
    try {
        EnterpriseInstaller::CheckEsxCredentials(host, u"user", u"wrong");
        FAIL();
    } catch (const Common::Error& e) {
        // The refused log-on as the ESXi host page shows it.
        const std::u16string text = u"Failed to connect to ESX(i) server '" + host +
                                    u"'. The user name or password is incorrect.";
        EXPECT_EQ(e.GetCode(), TolvInstaller::kErrEsxWrongCredentials);
        EXPECT_EQ(e.GetText(), text);
        EXPECT_EQ(TolvInstaller::PageEsxHost::ErrorText(e), text);
    }
    cert_fixture::ClearStores();
}
