// Restoring the Windows Installer cached package of an installed product:
// from the product's local copy, else from the download server (nginx on
// 127.0.0.1), and only a package signed by the maker.
#include "frontend/restore_cached_packages.h"

#include "domain/file_trust.h"
#include "fs/file_utils.h"
#include "platform/reg_key.h"
#include "support/check_result.h"
#include "support/domain/files_test_util.h"
#include "support/domain/product_fakes.h"
#include "support/domain/web_servers.h"
#include "support/frontend/frontend_test_util.h"

namespace {

using namespace filestest;
using fronttest::MakeLogic;
using webtest::Nginx;
using webtest::TempFolder;

const char16_t* const kUpgradeCode = u"{BBBBBBBB-0000-0000-0000-000000000002}";
const char16_t* const kCached = u"C:\\Windows\\Installer\\1a2b3c.msi";

fs::path Fixture(const char* name) {
    return fs::path(WI_TRUST_FIXTURES) / name;
}

[[nodiscard]] ::testing::AssertionResult SetDebugValue(const char16_t* name,
                                                       const std::string& value) {
    CHECK_FALSE(Common::RegistryWriteVariant(
                    HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Installer\\Debug", name,
                    Common::RegValueVariant(Core::ConvertFromUtf8(value)), false)
                    .IsSet());
    return ::testing::AssertionSuccess();
}

class RestoreCachedPackages : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::UseVirtualClock(true);
        const fs::path store = MachineRoot() / "certificates" / "LocalMachine" / "ROOT";
        fs::create_directories(store);
        fs::copy_file(fs::path(WI_TEST_PKI_DIR) / "ca.der", store / "test-ca.der",
                      fs::copy_options::overwrite_existing);
        EnterpriseInstaller::Detail::ResetFileTrustDecision();
        // The run's CA bundle is the test authority's.
        archive_ = std::make_unique<fronttest::ArchiveScope>(
            std::vector<std::pair<std::string, std::string>>{
                {"cert_bundle.pem", ReadFile(fs::path(WI_TEST_PKI_DIR) / "ca.pem")}});
        served_ = TempFolder("wi-restore-");
        nginx_ = std::make_unique<Nginx>(served_);
        ASSERT_TRUE(nginx_->Ready());
        ASSERT_TRUE(
            SetDebugValue(u"WebInstallationFiles",
                          nginx_->Url("/files/new/{version}/{bitness}/windows_{generation}")));
        ASSERT_TRUE(SetDebugValue(u"OldWebInstallationFiles",
                                  nginx_->Url("/files/old/{version}/{bitness}")));
        fs::create_directories(HostPath("Windows/Installer"));
        fs::remove(HostPath("Windows/Installer/1a2b3c.msi"));
        fs::remove_all(HostPath("ProgramData/Vudozud/Installer"));
        fs::create_directories(HostPath("ProgramData/Vudozud/Installer"));
    }
    void TearDown() override {
        nginx_.reset();
        archive_.reset();
        fs::remove_all(served_);
        winsys::testing::UseVirtualClock(false);
    }
    void Serve(const std::string& relative, const fs::path& from) {
        fs::create_directories((served_ / relative).parent_path());
        fs::copy_file(from, served_ / relative, fs::copy_options::overwrite_existing);
    }
    void Local(const fs::path& from) {
        fs::copy_file(from, HostPath("ProgramData/Vudozud/Installer/Agent.msi"),
                      fs::copy_options::overwrite_existing);
    }
    // Runs the operation for one installed product; its error code.
    std::uint32_t Run(const char* version, const std::u16string& cached = kCached) {
        auto logic = MakeLogic(u"--quiet");
        auto machine = std::make_shared<fakes::Machine>();
        machine->Add(kUpgradeCode, std::make_shared<fakes::Product>(u"Agent", version, cached));
        // A second product of the same upgrade code is not looked at.
        machine->Add(kUpgradeCode,
                     std::make_shared<fakes::Product>(u"Agent", version, u"C:\\other.msi"));
        logic->machine = machine;
        logic->SetPackageRepository(
            std::make_shared<fakes::Repository>(std::vector<fakes::Repository::PackagePtr>{
                std::make_shared<fakes::Package>(u"Agent.msi", kUpgradeCode, version)}));
        TolvInstaller::RestoreCachedPackagesOperation operation(logic);
        return fronttest::Execute(operation, error_);
    }
    std::string Restored() { return ReadFile(HostPath("Windows/Installer/1a2b3c.msi")); }

    std::unique_ptr<fronttest::ArchiveScope> archive_;
    fs::path served_;
    std::unique_ptr<Nginx> nginx_;
    Common::Error error_;
};

TEST_F(RestoreCachedPackages, APresentOrUnnamedCachedPackageIsLeftAlone) {
    WriteFile(HostPath("Windows/Installer/1a2b3c.msi"), "kept");
    EXPECT_EQ(Run("1.0.0"), 0u);
    EXPECT_EQ(Restored(), "kept");
    EXPECT_EQ(Run("1.0.0", u""), 0u);
    EXPECT_EQ(nginx_->AccessLog(), "");
}

TEST_F(RestoreCachedPackages, FromTheLocalCopyOfTheSameVersion) {
    Local(Fixture("msi-signed.msi"));
    EXPECT_EQ(Run("1.0.0"), 0u);
    EXPECT_EQ(Restored(), ReadFile(Fixture("msi-signed.msi")));
    EXPECT_EQ(nginx_->AccessLog(), "");
}

// A local copy that is not the maker's signed package never enters the
// cache, whatever version it claims.
TEST_F(RestoreCachedPackages, AnUnsignedLocalCopyIsNotCopied) {
    Local(Fixture("msi-unsigned.msi"));
    Serve("old/1.0.0/x64/Agent.msi", Fixture("msi-signed.msi"));
    EXPECT_EQ(Run("1.0.0"), 0u);
    EXPECT_EQ(Restored(), ReadFile(Fixture("msi-signed.msi")));
}

TEST_F(RestoreCachedPackages, FromTheServerWhenTheLocalCopyDoesNotServe) {
    struct Case {
        const char* name;
        const char* local;  // null: none
    } cases[] = {
        {"no local copy", nullptr},
        {"another version", "msi-signed.msi"},
        {"not a package", "cab-signed.cab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(HostPath("Windows/Installer/1a2b3c.msi"));
        fs::remove(HostPath("ProgramData/Vudozud/Installer/Agent.msi"));
        if (c.local) Local(Fixture(c.local));
        // The installed version 1.0.0.7 is older than 24.12: the old template.
        Serve("old/1.0.0.7/x64/Agent.msi", Fixture("msi-signed.msi"));
        EXPECT_EQ(Run("1.0.0.7"), 0u);
        EXPECT_EQ(Restored(), ReadFile(Fixture("msi-signed.msi")));
    }
}

TEST_F(RestoreCachedPackages, AFailedDownloadLeavesNoFileAndNamesWhatToFetch) {
    Serve("old/1.0.0.7/x64/Agent.msi", Fixture("msi-unsigned.msi"));
    Serve("new/24.12.0.1/x64/windows_modern/Agent.msi", Fixture("msi-foreign.msi"));
    struct Case {
        const char* version;
        const char* url;
    } cases[] = {
        {"1.0.0.9", "/files/old/1.0.0.9/x64/Agent.msi"},                     // 404
        {"1.0.0.7", "/files/old/1.0.0.7/x64/Agent.msi"},                     // unsigned
        {"24.12.0.1", "/files/new/24.12.0.1/x64/windows_modern/Agent.msi"},  // foreign
        {"25.1.0.0", "/files/new/25.1.0.0/x64/windows_modern/Agent.msi"},    // 404
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(Run(c.version), TolvInstaller::kErrorCachedPackageNotRestored);
        const std::string text = Core::ConvertToUtf8(error_.GetText());
        EXPECT_EQ(text.rfind("The file 'C:\\Windows\\Installer\\1a2b3c.msi' that is required for "
                             "agent installation was not found.",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find("<url=\"" + nginx_->Url(c.url) +
                            "\">installation file</url>, rename "
                            "it to '1a2b3c.msi', and then copy it to 'C:\\Windows\\Installer'"),
                  std::string::npos)
            << text;
        EXPECT_TRUE(fs::is_empty(HostPath("Windows/Installer")));
    }
}

}  // namespace
