// The edition's wizard batches over the edition logic: the Tune batch with
// the edition's operations after the ESX check, the MST set-up with the
// edition's resolutions against the MST services, and the registration
// model asked for on this thread while a batch switches the bundles.
#include "edition/wizard/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cloud/vumo_management.h"
#include "edition_test_util.h"
#include "msi/simple_db_sqlite.h"
#include "msi/sqlite_package.h"
#include "operations/check_operations.h"
#include "support/flow/flow_test_util.h"
#include "support/operations/operations_test_util.h"
#include "support/wizard/executor_test_util.h"

namespace {

using namespace TolvInstaller;
using editiontest::EditionFixture;
using flowtest::FnOperation;
using flowtest::RecordingCallback;

using TestExecutor = executortest::RunnableExecutor<InstallerLogicExecutor>;
using executortest::AwaitOutcome;

class EditionExecutor : public EditionFixture {
protected:
    void SetUp() override {
        EditionFixture::SetUp();
        ASSERT_TRUE(log_.Attach());
        // The sample product's main package, whose product code names the
        // cache directory.
        std::ifstream in(std::string(WI_SAMPLE_PACKAGES_DIR) + "/Harvil64.msi.db",
                         std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(bytes.empty());
        CreateDirectoryW(u"C:\\executor", nullptr);
        HANDLE file = CreateFileW(u"C:\\executor\\Harvil64.msi.db", GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        CloseHandle(file);
        repository_->AddPackage(
            u"Harvil64.msi",
            std::make_shared<EnterpriseInstaller::Msi::SqlitePackage>(
                u"Harvil64.msi", std::make_shared<SimpleDB::Sqlite::QueriesFactory>(
                                     u"C:\\executor\\Harvil64.msi.db", true)));
        specification_->Get(u"product")->SetProperty("mainPackage", u"Harvil64.msi");
        Unit({{"id", u"installationFiles"}, {"settings.cacheDirectory", u""}});
        Unit({{"id", u"zarurOroZor"},
              {"settings.onboardingAutoStart", u""},
              {"selection.state", u"0"}});
        // A registerable component that this run installs.
        Unit({{"id", u"agent"},
              {"registration", u"1"},
              {"msi.feature", u"Agent"},
              {"selection.state", u"1"}});
    }
    void TearDown() override {
        executor_.reset();
        log_.Detach();
        EditionFixture::TearDown();
    }
    void Make(const std::u16string& commandLine = u"", bool mst = false) {
        Build(commandLine, mst);
        editionLogic_->SetBranding(std::make_shared<editiontest::FixedBranding>());
        executor_ = std::make_unique<TestExecutor>(editionLogic_);
    }

    std::vector<std::string> Started() { return executortest::Started(log_); }

    fronttest::ArchiveScope archive_{{{"cert_bundle.pem", "PEM"}}};
    flowtest::LogProbe log_;
    std::unique_ptr<TestExecutor> executor_;
};

TEST_F(EditionExecutor, TheTuneBatchRunsTheEditionsOperationsAfterTheEsxCheck) {
    Make();
    RecordingCallback callback;
    auto issues = std::make_shared<optest::Issues>();
    executor_->Tune(&callback, issues);
    ASSERT_TRUE(AwaitOutcome(callback));
    ASSERT_EQ(callback.calls, std::vector<std::string>{"succeeded"})
        << Core::ConvertToUtf8(callback.errors[0].ToString());
    EXPECT_EQ(Started(),
              (std::vector<std::string>{
                  "SetUpOperation", "ResetAppDataPermissionsOperation",
                  "RestoreCachedPackagesOperation", "ApplyCmdOperation",
                  "DisableInaccessibleComponentsOperation", "SelectInstalledComponentsOperation",
                  "SelectComponentsOperation", "CheckHttpProxyOperation",
                  "ResolveCacheDirectoryOperation", "ResolveServiceAccountOperation",
                  // the agent core's user groups
                  "CheckUserGroupsOnRodcOperation", "ResolveFipsModeOperation",
                  "CheckEsxServerOperation", "ResolveBrandingOperation",
                  "ResolveRegistrationOperation", "ResolveRegistrationAddressOperation",
                  "ResolveFssOnbordingAutoStartOperation", "CheckCloudRegistrationOperation",
                  "UpdateDiskUsageOperation", "ResolvePersistentCacheOperation",
                  "CheckPersistentCacheOperation", "CheckInstallationOptionsOperation"}));
    EXPECT_EQ(
        editionLogic_->GetSpecification()->Get(u"product")->GetProperty("settings.productName"),
        u"Morvi Protect");
}

TEST_F(EditionExecutor, TheMstSetUpResolvesTheEditionsSettingsAgainstTheMstServices) {
    Make();
    RecordingCallback callback;
    executor_->SetUpMst(&callback);
    ASSERT_TRUE(AwaitOutcome(callback));
    EXPECT_EQ(callback.calls, std::vector<std::string>{"succeeded"});
    EXPECT_EQ(Started(),
              (std::vector<std::string>{
                  "SetUpMstOperation", "MstApplyCmdOperation", "MstResolveHttpProxyOperation",
                  "MstResolveCacheDirectoryOperation", "MstResolveServiceAccountOperation",
                  "MstResolveBrandingOperation", "MstResolveRegistrationOperation",
                  "MstResolveRegistrationAddressOperation"}));
    EXPECT_FALSE(editionLogic_->IsMstMode());
    // The branding reached the transform's copy of the specification only.
    EXPECT_FALSE(specification_->Get(u"product")->HasProperty("settings.productName"));
    editionLogic_->UseMstServices();
    EXPECT_EQ(
        editionLogic_->GetSpecification()->Get(u"product")->GetProperty("settings.productName"),
        u"Morvi Protect");
    editionLogic_->UseInstallationServices();
}

// The worker switches to the MST services and back many times while this
// thread keeps asking for the registration model: each answer is one of
// the two models, and the worker always sees the MST one.
TEST_F(EditionExecutor, TheRegistrationModelCanBeAskedForWhileABatchSwitchesTheBundles) {
    Make(u"", true);
    const auto installation = editionLogic_->GetVumoManagement();
    editionLogic_->UseMstServices();
    const auto mst = editionLogic_->GetVumoManagement();
    editionLogic_->UseInstallationServices();
    ASSERT_TRUE(installation);
    ASSERT_TRUE(mst);

    std::atomic<int> wrongOnWorker{0};
    auto check = std::make_shared<FnOperation>("Check", [&] {
        if (editionLogic_->GetVumoManagement() != mst || !editionLogic_->IsMstMode())
            ++wrongOnWorker;
    });
    std::vector<std::shared_ptr<EnterpriseInstaller::Operation>> batch;
    for (int i = 0; i < 300; ++i) batch.push_back(MakeMstOperation(editionLogic_, check));
    RecordingCallback callback;
    executor_->Run(&callback, batch);
    int asked = 0, other = 0;
    ASSERT_TRUE(AwaitOutcome(callback, [&] {
        for (int i = 0; i < 50; ++i) {
            const auto model = editionLogic_->GetVumoManagement();
            ++asked;
            if (model != installation && model != mst) ++other;
        }
    }));
    EXPECT_EQ(callback.calls, std::vector<std::string>{"succeeded"});
    EXPECT_EQ(check->runs.load(), 300);
    EXPECT_EQ(wrongOnWorker.load(), 0);
    EXPECT_GT(asked, 0);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(editionLogic_->GetVumoManagement(), installation);
}

}  // namespace
