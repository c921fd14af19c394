// The installer logic's two service bundles over a preset machine and the
// sample package, with doubles of the operations layer's services, and the
// local machine type.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "core/text.h"
#include "domain/memory_specification.h"
#include "domain/selection_impl.h"
#include "domain/specification_unit_impl.h"
#include "internal/paths.h"
#include "logic/installer_logic_base.h"
#include "msi/simple_db_sqlite.h"
#include "msi/sqlite_package.h"
#include "winsys/clusapi.h"
#include "winsys/file.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"

WI_SOURCE_FILE("tests/logic/installer_logic_test");

namespace {

using namespace TolvInstaller;
using EnterpriseInstaller::SpecificationUnitImpl;

class Settings : public ProductSettings {
public:
    explicit Settings(SpecificationPtr spec) : spec_(std::move(spec)) {}
    std::u16string GetTargetDir() override {
        auto unit = spec_->Find(u"product");
        const std::u16string set =
            unit && unit->HasProperty("targetDir") ? unit->GetProperty("targetDir") : u"";
        return set.empty() ? default_ : set;
    }
    void SetTargetDir(const std::u16string& dir) override {
        spec_->Get(u"product")->SetProperty("targetDir", dir);
    }
    void SetDefaultTargetDir(const std::u16string& dir) override { default_ = dir; }

private:
    SpecificationPtr spec_;
    std::u16string default_;
};

// The bundles only hold the settings services; these doubles answer
// nothing of their own.
class Esx : public ESXServerSettings {
public:
    void OnFipsModeChanged(bool) override {}
    void Validate() override {}
    bool IsAgentSelected() override { return false; }
    bool IsComplete() override { return false; }
    std::u16string GetHost() override { return {}; }
    std::u16string GetUser() override { return {}; }
    std::u16string GetPassword() override { return {}; }
    void Set(const std::u16string&, const std::u16string&, const std::u16string&) override {}
    Common::Error GetError() override { return {}; }
    void SetError(const Common::Error&) override {}
};

class Fips : public FipsManagement {
public:
    void Subscribe(std::shared_ptr<FipsSubscriber> s) override { subscriber = std::move(s); }
    void SetEnabled(bool) override {}
    bool IsEnabled() override { return false; }
    std::shared_ptr<FipsSubscriber> subscriber;
};

class Disk : public DiskUsageManagement {
public:
    explicit Disk(bool mst) : mst(mst) {}
    void Update() override {}
    bool IsEnoughSpace() override { return true; }
    std::vector<DiskUsageRecord> GetDiskUsage() override { return {}; }
    bool mst;
};
class Accounts : public AccountManagement {
public:
    std::shared_ptr<Account> GetAccountFor(const std::u16string&) override { return nullptr; }
};
class Cache : public PersistentCacheManagement {
public:
    void SetEnabled(bool) override {}
    bool IsEnabled() override { return false; }
    void SetPath(const std::u16string&) override {}
    std::u16string GetPath() override { return {}; }
    void SetMaxSize(std::uint64_t) override {}
    std::uint64_t GetMaxSize() override { return 0; }
    void SetFreeSpace(std::uint64_t) override {}
    std::uint64_t GetFreeSpace() override { return 0; }
    Common::Error GetError() override { return {}; }
    void SetError(const Common::Error&) override {}
};

class Services : public LogicServicesFactory {
public:
    std::shared_ptr<ProductSettings> CreateProductSettings(const SpecificationPtr& s) override {
        return std::make_shared<Settings>(s);
    }
    std::u16string GetDefaultTargetDir() override {
        if (noDefault)
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("Services::GetDefaultTargetDir", __LINE__), 1, u"no folder");
        return u"C:\\Program Files\\Default";
    }
    bool noDefault = false;
    std::shared_ptr<ESXServerSettings> CreateESXServerSettings(
        const std::shared_ptr<InstallerLogicBase>& logic,
        const std::shared_ptr<EnterpriseInstaller::InstallationModeService>&,
        const SpecificationPtr&) override {
        logicSeen = logic;
        return std::make_shared<Esx>();
    }
    std::shared_ptr<DiskUsageManagement> CreateDiskUsageManagement(
        const std::shared_ptr<EnterpriseInstaller::InstallationFiles>&,
        const std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository>&,
        const SpecificationPtr&,
        const std::shared_ptr<EnterpriseInstaller::InstallationModeService>&,
        const std::shared_ptr<ProductSettings>&) override {
        return std::make_shared<Disk>(false);
    }
    std::shared_ptr<DiskUsageManagement> CreateDiskUsageManagementMst() override {
        return std::make_shared<Disk>(true);
    }
    std::shared_ptr<AccountManagement> CreateAccountManagement(const SpecificationPtr&) override {
        return std::make_shared<Accounts>();
    }
    std::shared_ptr<PersistentCacheManagement> CreatePersistentCacheManagement(
        const SpecificationPtr&) override {
        return std::make_shared<Cache>();
    }
    std::shared_ptr<FipsManagement> CreateFipsManagement(const SpecificationPtr&) override {
        return std::make_shared<Fips>();
    }
    std::weak_ptr<InstallerLogicBase> logicSeen;
};

class Probes : public MachineProbes {
public:
    bool IsHyperVInstalled() override { return hyperV; }
    int DetectSqlServerInstances() override { return sql; }
    bool hyperV = false;
    int sql = 0;
};

class Logic : public InstallerLogicBase {
public:
    int installationHooks = 0;
    int mstHooks = 0;

protected:
    void OnMstServicesSetUp() override { ++mstHooks; }
    void OnInstallationServicesSetUp() override { ++installationHooks; }
};

// The machine type first: the platform layer resolves the network API's
// functions on their first use and keeps them, and the test hooks that run
// between tests unload the modules loaded before.
TEST(LocalMachineTypeTest, DomainRoles) {
    SetMachineProbes(nullptr);
    struct Case {
        const char* profile;
        bool rodc, dc, member;
    } cases[] = {
        {"", false, false, false},
        {"netapi:\n  dc_name: \\\\DC01\n  dc_domain: corp.example.com\n", false, false, true},
        {"windows:\n  product_type: domain_controller\nnetapi:\n  dc_name: \\\\DC01\n  "
         "dsrole:\n    role: backup_dc\n    flags: 0x8\n",
         true, true, true},
    };
    for (const auto& c : cases) {
        winsys::testing::LoadProfile(c.profile);
        LocalMachineType type;
        EXPECT_EQ(type.IsReadOnlyDomainController(), c.rodc) << c.profile;
        EXPECT_EQ(type.IsDomainController(), c.dc) << c.profile;
        EXPECT_EQ(type.IsDomainMember(), c.member) << c.profile;
        EXPECT_FALSE(type.IsHyperVClusterNode());
        EXPECT_FALSE(type.HasSqlServerInstance());
    }
    winsys::testing::LoadProfile("");
    MstMachineType mst;
    EXPECT_FALSE(mst.IsReadOnlyDomainController() || mst.IsDomainController() ||
                 mst.IsDomainMember() || mst.IsHyperVClusterNode() || mst.HasSqlServerInstance());
}

TEST(LocalMachineTypeTest, HyperVClusterNode) {
    auto probes = std::make_shared<Probes>();
    probes->hyperV = true;
    probes->sql = 2;
    SetMachineProbes(probes);
    winsys::testing::LoadProfile("cluster: {name: CLUSTER01}\n");
    LocalMachineType node;
    EXPECT_TRUE(node.IsHyperVClusterNode());
    EXPECT_TRUE(node.HasSqlServerInstance());

    // A 32-bit Windows has no Hyper-V: the cluster is never asked, so the
    // failure armed for it is still there afterwards.
    winsys::testing::LoadProfile("processor:\n  architecture: x86\ncluster: {name: CLUSTER01}\n");
    winsys::testing::FailNextCalls("OpenCluster", 1, RPC_S_SERVER_UNAVAILABLE);
    LocalMachineType x86;
    EXPECT_FALSE(x86.IsHyperVClusterNode());
    EXPECT_EQ(OpenCluster(u"localhost"), nullptr);

    // A Hyper-V host that is no cluster node.
    winsys::testing::LoadProfile("");
    EXPECT_FALSE(LocalMachineType().IsHyperVClusterNode());
    SetMachineProbes(nullptr);
}

const char kInstalled[] = R"(windows_installer:
  products:
    - code: "{FE1F661E-08B4-51C4-8944-8B22E90467BC}"
      upgrade_code: "{184E35C8-8706-58D4-A5A6-E96DCF6E1231}"
      name: "Harvil"
      version: ")" WI_PRODUCT_VERSION R"("
      features:
        - {name: Agent, state: local}
)";

class InstallerLogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
        services_ = std::make_shared<Services>();
        SetLogicServicesFactory(services_);
        probes_ = std::make_shared<Probes>();
        SetMachineProbes(probes_);
        winsys::testing::LoadProfile(kInstalled);
        winsys::testing::ResetRegistry();

        CreateDirectoryW(u"C:\\logic", nullptr);
        winsys::MappedPath m;
        ASSERT_TRUE(winsys::MapPath(u"C:\\logic\\Harvil64.msi.db", &m));
        std::filesystem::copy_file(std::string(WI_SAMPLE_PACKAGES_DIR) + "/Harvil64.msi.db",
                                   m.hostPath, std::filesystem::copy_options::overwrite_existing);
        repository_ = std::make_shared<EnterpriseInstaller::Msi::PackageRepositoryImpl>();
        repository_->AddPackage(
            u"Harvil64.msi",
            std::make_shared<EnterpriseInstaller::Msi::SqlitePackage>(
                u"Harvil64.msi", std::make_shared<SimpleDB::Sqlite::QueriesFactory>(
                                     u"C:\\logic\\Harvil64.msi.db", true)));

        specification_ = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        auto product = std::make_shared<SpecificationUnitImpl>();
        product->SetProperty("id", u"product");
        product->SetProperty("targetDir", u"C:\\From\\Data");
        specification_->Add(product);
        for (const char16_t* feature : {u"Agent", u"AgentSql"}) {
            auto unit = std::make_shared<SpecificationUnitImpl>();
            unit->SetProperty("id", feature);
            unit->SetProperty("msi.package", u"Harvil64.msi");
            unit->SetProperty("msi.feature", feature);
            unit->SetProperty("selection.state", u"1");
            specification_->Add(unit);
        }
        auto proxy = std::make_shared<SpecificationUnitImpl>();
        proxy->SetProperty("id", u"httpProxy");
        specification_->Add(proxy);

        logic_ = std::make_shared<Logic>();
        logic_->SetHttpProxyManagement(std::make_shared<HttpProxyManagement>());
    }
    void TearDown() override {
        SetLogicServicesFactory(nullptr);
        SetMachineProbes(nullptr);
        winsys::testing::LoadProfile("");
        winsys::testing::ResetRegistry();
    }
    void Prepare() {
        logic_->SetPackageRepository(repository_);
        logic_->SetSpecification(specification_);
    }

    std::shared_ptr<Services> services_;
    std::shared_ptr<Probes> probes_;
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepositoryImpl> repository_;
    std::shared_ptr<EnterpriseInstaller::MemorySpecification> specification_;
    std::shared_ptr<Logic> logic_;
};

TEST_F(InstallerLogicTest, BeforeSetUpEveryBundleGetterIsEmpty) {
    EXPECT_FALSE(logic_->GetComponentExpert());
    EXPECT_FALSE(logic_->GetComponentInstallationModeService());
    EXPECT_FALSE(logic_->GetProductExpert());
    EXPECT_FALSE(logic_->GetMachine());
    EXPECT_FALSE(logic_->GetMachineType());
    EXPECT_FALSE(logic_->GetSettings());
    EXPECT_FALSE(logic_->GetFipsManagement());
    EXPECT_FALSE(logic_->IsMstMode());
    EXPECT_EQ(logic_->GetHttpProxyManagement(), logic_->LogicBase::GetHttpProxyManagement());
}

TEST_F(InstallerLogicTest, TheMstBundleHoldsACopyOfTheSpecification) {
    Prepare();
    logic_->UseMstServices();
    auto copy = logic_->GetSpecification();
    ASSERT_NE(copy, specification_);
    specification_->Get(u"product")->SetProperty("targetDir", u"C:\\Changed");
    EXPECT_EQ(copy->Get(u"product")->GetProperty("targetDir"), u"C:\\From\\Data");
    EXPECT_EQ(logic_->GetPackageRepository(), repository_);
}

TEST_F(InstallerLogicTest, InstallationBundleSeesTheInstalledProduct) {
    Prepare();
    logic_->SetUpInstallationServices();
    EXPECT_EQ(logic_->installationHooks, 1);
    EXPECT_EQ(logic_->GetSettings()->GetTargetDir(), u"C:\\From\\Data");
    auto expert = logic_->GetComponentExpert();
    EXPECT_EQ(expert->GetUpgradeState(specification_->Get(u"Agent")), 1u);
    EXPECT_EQ(expert->GetUpgradeState(specification_->Get(u"AgentSql")), 2u);
    EXPECT_EQ(logic_->GetComponentInstallationModeService()->GetInstallationMode(u"Harvil64.msi"),
              3);
    EXPECT_TRUE(logic_->GetProductExpert()->IsInstalled());
    EXPECT_EQ(logic_->GetHttpProxyManagement(), logic_->LogicBase::GetHttpProxyManagement());
    EXPECT_FALSE(std::static_pointer_cast<Disk>(logic_->GetDiskUsageManagement())->mst);
    EXPECT_EQ(std::static_pointer_cast<Fips>(logic_->GetFipsManagement())->subscriber,
              logic_->GetEsxServerSettings());
    EXPECT_EQ(services_->logicSeen.lock(), logic_);
    auto type = logic_->GetMachineType();
    EXPECT_FALSE(type->IsReadOnlyDomainController() || type->IsDomainController() ||
                 type->IsDomainMember() || type->IsHyperVClusterNode() ||
                 type->HasSqlServerInstance());
}

TEST_F(InstallerLogicTest, InMstModeNothingIsInstalled) {
    Prepare();
    logic_->SetUpInstallationServices();
    auto installationExpert = logic_->GetComponentExpert();
    logic_->SetUpMstServices();
    EXPECT_EQ(logic_->mstHooks, 1);
    logic_->UseMstServices();
    EXPECT_TRUE(logic_->IsMstMode());
    auto spec = logic_->GetSpecification();
    auto expert = logic_->GetComponentExpert();
    EXPECT_EQ(expert->GetUpgradeState(spec->Get(u"Agent")), 2u);
    EXPECT_EQ(expert->GetUpgradeState(spec->Get(u"AgentSql")), 2u);
    EXPECT_EQ(logic_->GetComponentInstallationModeService()->GetInstallationMode(u"Harvil64.msi"),
              1);
    EXPECT_TRUE(logic_->GetProductExpert()->IsNothingInstalled());
    EXPECT_EQ(logic_->GetSettings()->GetTargetDir(), u"C:\\Program Files\\Default");
    EXPECT_FALSE(
        logic_->GetMachine()->IsProductInstalled(u"{FE1F661E-08B4-51C4-8944-8B22E90467BC}"));
    EXPECT_NE(logic_->GetHttpProxyManagement(), logic_->LogicBase::GetHttpProxyManagement());
    EXPECT_TRUE(std::static_pointer_cast<Disk>(logic_->GetDiskUsageManagement())->mst);
    EXPECT_FALSE(logic_->GetMachineType()->IsDomainController());

    logic_->UseInstallationServices();
    EXPECT_FALSE(logic_->IsMstMode());
    EXPECT_EQ(logic_->GetComponentExpert(), installationExpert);
    EXPECT_EQ(logic_->GetSettings()->GetTargetDir(), u"C:\\From\\Data");
}

// A worker's MST scope switches the bundle while the user interface
// thread reads through it: every read sees one whole bundle.
TEST_F(InstallerLogicTest, ReadsWhileAWorkerSwitchesBundlesSeeOneBundle) {
    Prepare();
    logic_->SetUpInstallationServices();
    logic_->SetUpMstServices();
    const auto installationSpec = logic_->GetSpecification();
    logic_->UseMstServices();
    const auto mstSpec = logic_->GetSpecification();
    logic_->UseInstallationServices();
    std::thread worker([this] {
        for (int i = 0; i < 500; ++i) {
            logic_->UseMstServices();
            logic_->UseInstallationServices();
        }
    });
    int unknown = 0;
    for (int i = 0; i < 500; ++i) {
        const auto spec = logic_->GetSpecification();
        if (spec != installationSpec && spec != mstSpec) ++unknown;
        (void)logic_->IsMstMode();
    }
    worker.join();
    EXPECT_EQ(unknown, 0);
    EXPECT_FALSE(logic_->IsMstMode());
}

TEST_F(InstallerLogicTest, TheFeatureGeneratorReadsTheActiveBundle) {
    Prepare();
    logic_->SetUpInstallationServices();
    logic_->SetUpMstServices();
    EnterpriseInstaller::CommonMsiPropertiesGeneratorsFactory factory(
        EnterpriseInstaller::kMsiPropertiesForInstallation, logic_);
    using EnterpriseInstaller::MsiProperties;
    using EnterpriseInstaller::MsiProperty;
    EXPECT_EQ(factory.Create("FEATURES")->Generate(u"Harvil64.msi"),
              (MsiProperties{MsiProperty(u"ADDLOCAL", u"AgentSql", false)}));
    logic_->UseMstServices();
    EXPECT_EQ(factory.Create("FEATURES")->Generate(u"Harvil64.msi"),
              (MsiProperties{MsiProperty(u"ADDLOCAL", u"Agent,AgentSql", false)}));
    logic_->UseInstallationServices();
}

// Without a folder in the installation data the run shows the default, and
// the specification keeps none: the packages get no folder and use their
// own default.
TEST_F(InstallerLogicTest, TheDefaultTargetDirectoryStaysOutOfTheSpecification) {
    specification_->Get(u"product")->SetProperty("targetDir", u"");
    Prepare();
    logic_->SetUpInstallationServices();
    EXPECT_EQ(logic_->GetSettings()->GetTargetDir(), u"C:\\Program Files\\Default");
    EXPECT_EQ(specification_->Get(u"product")->GetProperty("targetDir"), u"");
    logic_->GetSettings()->SetTargetDir(u"C:\\Chosen");
    EXPECT_EQ(logic_->GetSettings()->GetTargetDir(), u"C:\\Chosen");
    EXPECT_EQ(specification_->Get(u"product")->GetProperty("targetDir"), u"C:\\Chosen");
}

TEST_F(InstallerLogicTest, AMissingDefaultTargetDirectoryNeverStopsTheSetUp) {
    services_->noDefault = true;
    specification_->Get(u"product")->SetProperty("targetDir", u"");
    Prepare();
    logic_->SetUpInstallationServices();
    logic_->SetUpMstServices();
    EXPECT_EQ(logic_->GetSettings()->GetTargetDir(), u"");
    logic_->UseMstServices();
    EXPECT_EQ(logic_->GetSettings()->GetTargetDir(), u"");
    logic_->UseInstallationServices();
}

TEST_F(InstallerLogicTest, WithoutARepositoryTheSetUpFails) {
    logic_->SetSpecification(specification_);
    EXPECT_THROW(logic_->SetUpInstallationServices(), Common::Error);
}

}  // namespace
