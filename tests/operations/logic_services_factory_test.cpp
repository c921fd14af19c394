// The installer logic's bundles built with the operations layer's own
// settings services.
#include "operations/logic_services_factory.h"

#include "operations/plan_disk_usage.h"
#include "operations/product_settings.h"
#include "support/operations/check_test_util.h"
#include "winsys/env.h"

namespace {

using namespace TolvInstaller;

class LogicServicesFactoryTest : public checktest::LogicFixture {
protected:
    void SetUp() override {
        LogicFixture::SetUp();
        SetLogicServicesFactory(CreateLogicServicesFactory());
        ASSERT_TRUE(SetEnvironmentVariableW(u"ProgramW6432", u"C:\\Program Files"));
        specification_->Get(u"product")->SetProperty("settings.targetDir", u"");
        Unit({{"id", u"intermediateSettings"}, {"fips", u"disabled"}});
        Unit({{"id", u"agentForEsx"},
              {"msi.feature", u"EsxAgent"},
              {"selection.state", u"1"},
              {"settings.esxServer.host", u""}});
        Unit({{"id", u"agentCore"},
              {"settings.serviceUser.account", u"system"},
              {"settings.persistentCache.path", u"D:\\cache"},
              {"settings.persistentCache.state", u"enabled"}});
        logic_ = std::make_shared<checktest::Logic>();
        logic_->SetHttpProxyManagement(std::make_shared<HttpProxyManagement>());
        logic_->SetPackageRepository(repository_);
        logic_->SetSpecification(specification_);
    }
    void TearDown() override {
        SetEnvironmentVariableW(u"ProgramW6432", nullptr);
        LogicFixture::TearDown();
    }
    template <class T, class P>
    static bool Is(const std::shared_ptr<P>& service) {
        return dynamic_cast<T*>(service.get()) != nullptr;
    }
};

TEST_F(LogicServicesFactoryTest, EachBundleGetsTheOperationsLayersServices) {
    specification_->Get(u"product")->SetProperty("settings.targetDir", u"E:\\Chosen");
    logic_->SetUpInstallationServices();
    logic_->UseMstServices();
    logic_->SetUpMstServices();
    for (bool mst : {false, true}) {
        SCOPED_TRACE(mst ? "MST bundle" : "installation bundle");
        if (mst)
            logic_->UseMstServices();
        else
            logic_->UseInstallationServices();
        EXPECT_TRUE(Is<ProductSettingsImpl>(logic_->GetSettings()));
        EXPECT_TRUE(Is<ESXServerSettingsImpl>(logic_->GetEsxServerSettings()));
        EXPECT_TRUE(Is<AccountManagementImpl>(logic_->GetAccountManagement()));
        EXPECT_TRUE(Is<PersistentCacheManagementImpl>(logic_->GetPersistentCacheManagement()));
        EXPECT_TRUE(Is<FipsManagementImpl>(logic_->GetFipsManagement()));
        if (mst) {
            EXPECT_TRUE(Is<DiskUsageManagementMst>(logic_->GetDiskUsageManagement()));
            // The transform's folder is always the default one.
            EXPECT_EQ(logic_->GetSettings()->GetTargetDir(), u"C:\\Program Files\\Harvil");
        } else {
            EXPECT_TRUE(Is<DiskUsageManagementImpl>(logic_->GetDiskUsageManagement()));
            EXPECT_EQ(logic_->GetSettings()->GetTargetDir(), u"E:\\Chosen");
        }
        // The services work on the bundle's own specification.
        EXPECT_EQ(logic_->GetPersistentCacheManagement()->GetPath(), u"D:\\cache");
        EXPECT_TRUE(logic_->GetAccountManagement()->GetAccountFor(u"agentCore")->IsSystemAccount());
        EXPECT_FALSE(logic_->GetFipsManagement()->IsEnabled());
        EXPECT_TRUE(logic_->GetEsxServerSettings()->IsAgentSelected());
    }
}

TEST_F(LogicServicesFactoryTest, TheDefaultFolderFillsAnEmptyTargetDir) {
    logic_->SetUpInstallationServices();
    EXPECT_EQ(logic_->GetSettings()->GetTargetDir(), u"C:\\Program Files\\Harvil");
    EXPECT_EQ(CreateLogicServicesFactory()->GetDefaultTargetDir(), u"C:\\Program Files\\Harvil");
}

// The MST bundle's host settings answer from the MST bundle's component
// expert, also while the installation bundle is active and not built.
TEST_F(LogicServicesFactoryTest, TheMstHostSettingsUseTheirOwnBundlesExpert) {
    logic_->SetUpMstServices();
    logic_->UseMstServices();
    EXPECT_TRUE(logic_->GetEsxServerSettings()->IsAgentSelected());
    specification_->Get(u"agentForEsx")->SetProperty("selection.state", u"0");
    // The MST bundle holds a copy of the specification.
    EXPECT_TRUE(logic_->GetEsxServerSettings()->IsAgentSelected());
    logic_->GetSpecification()->Get(u"agentForEsx")->SetProperty("selection.state", u"0");
    EXPECT_FALSE(logic_->GetEsxServerSettings()->IsAgentSelected());
}

TEST_F(LogicServicesFactoryTest, ProductSettingsWithoutTheProductUnitFail) {
    auto factory = CreateLogicServicesFactory();
    auto empty = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    EXPECT_THROW(factory->CreateProductSettings(empty), Common::Error);
    EXPECT_THROW(factory->CreateProductSettings(nullptr), Common::Error);
}

}  // namespace
