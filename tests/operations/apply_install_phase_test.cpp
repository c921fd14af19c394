// The install phase end to end: the sample product's packages downloaded
// from a local server into a registered cache directory, checked, installed
// in name order and the cache removed; and the download's own endings
// against a server that fails or tampers on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/log_channels.h"
#include "domain/cache_directory.h"
#include "domain/file_trust.h"
#include "domain/selection_impl.h"
#include "domain/web_installation_files.h"
#include "fs/file_utils.h"
#include "logic/install_msi_operation.h"
#include "msi/sqlite_package.h"
#include "operations/install_phase.h"
#include "support/check_result.h"
#include "support/domain/web_servers.h"
#include "support/operations/apply_test_util.h"
#include "support/operations/operations_test_util.h"
#include "winsys/registry.h"
#include "winsys/testing_registry.h"

namespace {

using namespace TolvInstaller;
using applytest::AddUnit;
namespace fs = std::filesystem;

class InstallEverything : public EnterpriseInstaller::InstallationModeService {
public:
    std::int32_t GetInstallationMode(const std::u16string&) override { return kModeInstall; }
};

// A logic with a fixed installation mode and the repository of the test.
class PhaseLogic : public applytest::TestLogic {
public:
    std::shared_ptr<EnterpriseInstaller::InstallationModeService>
    GetComponentInstallationModeService() override {
        return modes;
    }
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> GetPackageRepository() override {
        return repository;
    }
    std::shared_ptr<EnterpriseInstaller::InstallationModeService> modes =
        std::make_shared<InstallEverything>();
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> repository;
};

class NoRetry : public EnterpriseInstaller::QueryRetry {
public:
    bool ShouldRetry(const std::string&, const Common::Error&) override { return false; }
};

const char* const kPackages[] = {"Harvil.msi",          "Harvil.msi.db",    "Harvil_shared.cab",
                                 "Harvil_rest.cab",     "Harvil64.msi",     "Harvil64.msi.db",
                                 "Harvil64_shared.cab", "Harvil64_rest.cab"};

class InstallPhaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
        EnterpriseInstaller::Detail::ResetFileTrustDecision();
        winsys::testing::ResetRegistry();
        const fs::path store =
            fs::path(std::getenv("WINSYS_ROOT")) / "certificates" / "LocalMachine" / "ROOT";
        fs::create_directories(store);
        fs::copy_file(fs::path(WI_TEST_PKI_DIR) / "ca.der", store / "test-ca.der",
                      fs::copy_options::overwrite_existing);
        served_ = webtest::TempFolder("wi-phase-");
        for (const char* name : kPackages)
            fs::copy_file(fs::path(WI_SAMPLE_PACKAGES_DIR) / name, served_ / name);
        SetLogDirectory(u"C:\\Phase Logs");
        specification_ = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        AddUnit(*specification_, u"msiPropertiesGenerators", {{"generators", u""}});
        // Listed 64-bit first: the packages install in name order. A
        // selected unit that requires the installation files brings every
        // cabinet of the packages.
        AddUnit(*specification_, u"agent64",
                {{"selection.state", u"1"},
                 {"msi.package", u"Harvil64.msi"},
                 {"msi.feature", u"Agent"},
                 {"requiresInstallationFiles", u"1"}});
        AddUnit(
            *specification_, u"agent32",
            {{"selection.state", u"1"}, {"msi.package", u"Harvil.msi"}, {"msi.feature", u"Agent"}});
        // The packages install all their features, whose files lie in both
        // external cabinets: a selected unit per feature brings both.
        for (const char16_t* feature : {u"Sulvane", u"AgentCore", u"ZarurOroZor", u"SiemLog"})
            for (const char16_t* package : {u"Harvil.msi", u"Harvil64.msi"})
                AddUnit(*specification_, std::u16string(package) + u"." + feature,
                        {{"selection.state", u"1"},
                         {"msi.package", package},
                         {"msi.feature", feature}});
        logic_ = std::make_shared<PhaseLogic>();
        logic_->SetSpecification(specification_);
    }
    void TearDown() override {
        fs::remove_all(served_);
        fs::remove_all(fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / "ProgramData" /
                       "Vudozud");
        winsys::testing::ResetRegistry();
    }
    void UseServer(const std::string& baseUrl, const std::u16string& cache) {
        files_ = std::make_shared<EnterpriseInstaller::WebInstallationFiles>(
            Core::ConvertFromUtf8(baseUrl), std::string(),
            std::make_shared<Network::HttpProxySettings>(), std::make_shared<NoRetry>());
        logic_->SetInstallationFiles(files_);
        logic_->repository =
            EnterpriseInstaller::Msi::CreatePackageRepository(*files_, *specification_, nullptr);
        AddUnit(*specification_, u"installationFiles",
                {{"settings.cacheDirectory", cache},
                 {"settings.skipFileTrustVerification", u"0"},
                 {"settings.attemptsNumber", u"1"}});
    }
    [[nodiscard]] ::testing::AssertionResult InstallFromNginx();
    [[nodiscard]] ::testing::AssertionResult DownloadEndings();
    static std::uint32_t OnWorker(EnterpriseInstaller::Operation& operation) {
        applytest::NullHandler handler;
        try {
            operation.Execute(handler);
        } catch (const Common::Error& e) {
            ADD_FAILURE() << operation.GetName() << ": " << e.ToUtf8String();
            return e.GetCode();
        }
        return 0;
    }

    fs::path served_;
    std::shared_ptr<EnterpriseInstaller::MemorySpecification> specification_;
    std::shared_ptr<PhaseLogic> logic_;
    std::shared_ptr<EnterpriseInstaller::WebInstallationFiles> files_;
    EnterpriseInstaller::NullProgressCallback progress_;
};

// The bodies run on a worker thread, as the wizard's batches do: the file
// layer's shell set-up joins the first thread that needs it to the
// process's multithreaded apartment for good, which other tests of the
// program expect of no thread of theirs.
void OnThread(const std::function<void()>& body) {
    std::thread worker(body);
    worker.join();
}

TEST_F(InstallPhaseTest, InstallsTheSampleProductFromNginxInNameOrder) {
    OnThread([this] { EXPECT_TRUE(InstallFromNginx()); });
}

[[nodiscard]] ::testing::AssertionResult InstallPhaseTest::InstallFromNginx() {
    webtest::Nginx nginx(served_);
    CHECK_TRUE(nginx.Ready());
    std::u16string cache;
    {
        EnterpriseInstaller::CacheDirectory directory(u"C:\\Install Cache", u"run 1");
        cache = directory.GetPath();
    }
    UseServer(nginx.Url("/files/"), cache);
    optest::LogProbe log;

    PrepareInstallationFilesOperation prepare(logic_, &progress_);
    CHECK_EQ(OnWorker(prepare), 0u);
    for (const char* name : {"Harvil.msi", "Harvil64.msi", "Harvil64_shared.cab"})
        EXPECT_TRUE(FileUtils::FileExist(cache + Core::ConvertFromUtf8(name))) << name;

    OperationList installs =
        CreateInstallMsiOperations(logic_, &progress_, std::make_shared<ConsoleMessagesCallback>(),
                                   std::make_shared<EnterpriseInstaller::Msi::NullCancelHandler>());
    CHECK_EQ(installs.size(), 2u);
    for (const auto& operation : installs) CHECK_EQ(OnWorker(*operation), 0u);
    const std::vector<std::string> lines = log.Lines();
    auto first = std::find(lines.begin(), lines.end(), "package: 'Harvil.msi'.");
    auto second = std::find(lines.begin(), lines.end(), "package: 'Harvil64.msi'.");
    CHECK_NE(first, lines.end());
    CHECK_NE(second, lines.end());
    EXPECT_LT(first, second);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "result: '0'."), 2);

    CleanupCacheDirectoriesOperation cleanup;
    EXPECT_EQ(OnWorker(cleanup), 0u);
    EXPECT_FALSE(FileUtils::DirectoryExist(cache));
    DWORD size = 0;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Installer", u"CacheDirectories",
                           RRF_RT_ANY, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    return ::testing::AssertionSuccess();
}

// The flaky server of the download endings.
class FlakyServer {
public:
    FlakyServer(const fs::path& root, const std::vector<std::string>& options) {
        port_ = webtest::FreePort();
        std::vector<std::string> argv = {"python3",     WI_FLAKY_SERVER, "--root",
                                         root.string(), "--port",        std::to_string(port_)};
        argv.insert(argv.end(), options.begin(), options.end());
        process_.Start(argv, root.parent_path() / (root.filename().string() + ".log"));
        ready_ = webtest::WaitForPort(port_);
    }
    bool Ready() const { return ready_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int port_ = 0;
    bool ready_ = false;
    webtest::Process process_;
};

TEST_F(InstallPhaseTest, DownloadEndings) {
    OnThread([this] { EXPECT_TRUE(DownloadEndings()); });
}

[[nodiscard]] ::testing::AssertionResult InstallPhaseTest::DownloadEndings() {
    struct Case {
        std::vector<std::string> options;
        bool waits;
    } cases[] = {
        {{"--fail-gets", "1"}, true},
        {{"--tamper", "Harvil64.msi"}, false},
    };
    for (const Case& c : cases) {
        FlakyServer server(served_, c.options);
        CHECK_TRUE(server.Ready());
        specification_ = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        AddUnit(*specification_, u"agent64",
                {{"selection.state", u"1"},
                 {"msi.package", u"Harvil64.msi"},
                 {"msi.feature", u"Agent"}});
        logic_->SetSpecification(specification_);
        UseServer(server.Url(), u"C:\\Flaky Cache");
        optest::LogProbe log;
        winsys::testing::UseVirtualClock(true, 1000);
        const ULONGLONG before = GetTickCount64();
        {
            applytest::PauseDriver pauses;
            PrepareInstallationFilesOperation prepare(logic_, &progress_);
            EXPECT_EQ(OnWorker(prepare), 0u);
        }
        const ULONGLONG elapsed = GetTickCount64() - before;
        winsys::testing::UseVirtualClock(false);
        const std::vector<std::string> lines = log.Lines();
        auto waiting = std::find(lines.begin(), lines.end(), "Waiting for 12 s.");
        auto reattempt = std::find(lines.begin(), lines.end(), "Reattempt: 1.");
        EXPECT_NE(reattempt, lines.end()) << c.options[0];
        EXPECT_EQ(waiting != lines.end(), c.waits) << c.options[0];
        if (c.waits) {
            EXPECT_LT(waiting, reattempt);
            EXPECT_GE(elapsed, 12000u);
        } else {
            EXPECT_LT(elapsed, 12000u);
        }
        EXPECT_TRUE(FileUtils::FileExist(u"C:\\Flaky Cache\\Harvil64.msi"));
        fs::remove_all(fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / "Flaky Cache");
    }
    return ::testing::AssertionSuccess();
}

}  // namespace
