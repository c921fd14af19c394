// The set-up and resolve steps: program-data permissions and the cache
// directory of the installation files.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/paths.h"
#include "msi/simple_db_sqlite.h"
#include "support/operations/check_test_util.h"
#include "support/operations/operations_test_util.h"
#include "winsys/file.h"

WI_SOURCE_FILE("tests/operations/check_resolve_test");

namespace {

using namespace TolvInstaller;

class ResolveTest : public checktest::LogicFixture {
protected:
    void SetUp() override {
        LogicFixture::SetUp();
        CreateDirectoryW(u"C:\\resolve", nullptr);
        winsys::MappedPath m;
        ASSERT_TRUE(winsys::MapPath(u"C:\\resolve\\Harvil64.msi.db", &m));
        std::filesystem::copy_file(std::string(WI_SAMPLE_PACKAGES_DIR) + "/Harvil64.msi.db",
                                   m.hostPath, std::filesystem::copy_options::overwrite_existing);
        repository_->AddPackage(
            u"Harvil64.msi",
            std::make_shared<EnterpriseInstaller::Msi::SqlitePackage>(
                u"Harvil64.msi", std::make_shared<SimpleDB::Sqlite::QueriesFactory>(
                                     u"C:\\resolve\\Harvil64.msi.db", true)));
        specification_->Get(u"product")->SetProperty("mainPackage", u"Harvil64.msi");
    }
};

TEST_F(ResolveTest, AnEmptyCacheDirectoryBecomesTheDefaultWithASeparator) {
    auto files = Unit({{"id", u"installationFiles"}, {"settings.cacheDirectory", u""}});
    Build();
    optest::LogProbe log;
    ResolveCacheDirectoryOperation resolve(logic_);
    Run(resolve);
    const std::u16string path = files->GetProperty("settings.cacheDirectory");
    const std::u16string code = repository_->GetPackage(u"Harvil64.msi")->GetProductCode();
    EXPECT_EQ(path, u"C:\\ProgramData\\Vudozud\\InstallationCache\\" + code + u"\\");
    EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_TRUE(log.Has("cache directory: '" + Common::NarrowLossy(path) + "'."));

    // A configured folder is used.
    files->SetProperty("settings.cacheDirectory", u"C:\\My Cache");
    Run(resolve);
    EXPECT_EQ(files->GetProperty("settings.cacheDirectory"), u"C:\\My Cache\\" + code + u"\\");
}

// The cache keeps packages and transforms with the run's secrets: a folder
// it makes is for the system and the administrators only; one that was
// there before keeps its own list.
TEST_F(ResolveTest, ACacheDirectoryItMakesIsForSystemAndAdministratorsOnly) {
    constexpr DWORD kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    auto files =
        Unit({{"id", u"installationFiles"}, {"settings.cacheDirectory", u"C:\\Acl Cache"}});
    Build();
    const std::u16string code = repository_->GetPackage(u"Harvil64.msi")->GetProductCode();
    const std::u16string cache = u"C:\\Acl Cache\\" + code;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Acl Cache", nullptr));
    ASSERT_TRUE(CreateDirectoryW(cache.c_str(), nullptr));
    ResolveCacheDirectoryOperation resolve(logic_);
    Run(resolve);
    EXPECT_EQ(optest::ProtectedEntries(cache, kInherited), -1);
    ASSERT_TRUE(RemoveDirectoryW(cache.c_str()));
    files->SetProperty("settings.cacheDirectory", u"C:\\Acl Cache");
    Run(resolve);
    // The system and the administrators (the tests run as one).
    EXPECT_EQ(optest::ProtectedEntries(cache, kInherited), 2);
    EXPECT_EQ(optest::ProtectedEntries(u"C:\\Acl Cache", kInherited), -1);
}

TEST_F(ResolveTest, WithoutItsUnitsTheCacheDirectoryFails) {
    Build();
    ResolveCacheDirectoryOperation resolve(logic_);
    EXPECT_NE(optest::ThrownCode([&] { Run(resolve); }), 0u);
}

TEST_F(ResolveTest, AMissingProgramDataFolderIsLoggedAndPasses) {
    // The cache tests above make the maker's folder; this machine has none.
    winsys::MappedPath m;
    ASSERT_TRUE(winsys::MapPath(u"C:\\ProgramData\\Vudozud", &m));
    std::filesystem::remove_all(m.hostPath);
    Build();
    logic_->SetWindow(nullptr);  // the front-end's binding gives the tracer
    optest::LogProbe log;
    ResetAppDataPermissionsOperation reset(logic_);
    EXPECT_EQ(optest::ThrownCode([&] { Run(reset); }), 0u);
    EXPECT_TRUE(checktest::Contains(log, "does not exist."));
}

TEST_F(ResolveTest, SetUpBuildsTheBundles) {
    logic_ = std::make_shared<checktest::Logic>();
    logic_->SetHttpProxyManagement(std::make_shared<HttpProxyManagement>());
    logic_->SetPackageRepository(repository_);
    logic_->SetSpecification(specification_);
    SetUpOperation setUp(logic_);
    Run(setUp);
    EXPECT_TRUE(logic_->GetAccountManagement());
    SetUpMstOperation setUpMst(logic_);
    Run(setUpMst);
    logic_->UseMstServices();
    EXPECT_TRUE(logic_->GetFipsManagement());
    EXPECT_EQ(setUp.GetName(), "SetUpOperation");
    EXPECT_EQ(setUpMst.GetName(), "SetUpMstOperation");
}

}  // namespace
