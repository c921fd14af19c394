// The console installer end to end in-process: the real operations of every
// phase over the real logic, on a fresh machine, with a small edition whose
// Tune runs the collected operations. It installs the sample product from a
// folder and ends each launch profile with its exit code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "domain/file_trust.h"
#include "frontend/console_operations.h"
#include "frontend/console_wizard.h"
#include "frontend/launch_conditions.h"
#include "logic/installer_logic_base.h"
#include "operations/logic_services_factory.h"
#include "support/check_result.h"
#include "support/domain/machine_profiles.h"
#include "support/frontend/frontend_test_util.h"
#include "winsys/msi.h"
#include "winsys/registry.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

namespace fs = std::filesystem;

// The edition of the test: nothing of its own in the service bundles.
class EditionLogic : public TolvInstaller::InstallerLogicBase {
protected:
    void OnMstServicesSetUp() override {}
    void OnInstallationServicesSetUp() override {}
};

std::u16string ProductName(TolvInstaller::InstallerLogicBase&) {
    return u"Vudozud Morvi Protect";
}

const char16_t* const kProductCode = u"{FE1F661E-08B4-51C4-8944-8B22E90467BC}";

class ConsoleRun : public ::testing::Test {
protected:
    void SetUp() override {
        archive_ = filestest::ReadFile(WI_CONSOLE_ARCHIVE);
        Common::Detail::SetResourceDirectory(
            Common::OpenZipFile(Common::OpenMemoryInput(archive_.data(), archive_.size())));
        EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
        TolvInstaller::SetLogicServicesFactory(TolvInstaller::CreateLogicServicesFactory());
        TolvInstaller::InstallConsoleOperationFactories();
        TolvInstaller::SetProductNameSource(&ProductName);
    }
    void TearDown() override {
        TolvInstaller::SetProductNameSource(nullptr);
        TolvInstaller::ClearConsoleOperationFactories();
        TolvInstaller::SetLogicServicesFactory(nullptr);
        Common::Detail::SetResourceDirectory(nullptr);
        EnterpriseInstaller::Detail::ResetFileTrustDecision();
    }

    // A fresh machine of the profile that trusts the test CA and holds the
    // sample product's packages in C:\source.
    [[nodiscard]] ::testing::AssertionResult MakeMachine(const std::string& profile) {
        root_ = fs::path(winsys::testing::CreateMachine(profile));
        EnterpriseInstaller::Detail::ResetFileTrustDecision();
        const fs::path store = root_ / "certificates" / "LocalMachine" / "ROOT";
        fs::create_directories(store);
        fs::copy_file(fs::path(WI_TEST_PKI_DIR) / "ca.der", store / "test-ca.der");
        const fs::path source = root_ / "drive_c" / "source";
        fs::create_directories(source);
        for (const auto& entry : fs::directory_iterator(WI_SAMPLE_PACKAGES_DIR))
            fs::copy_file(entry.path(), source / entry.path().filename());
        // The sample packages carry their own version, not the installer's.
        CHECK_OK(
            optest::ImportReg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\Installer\\Debug]\n"
                              "\"AllowAlienInstallationFiles\"=\"1\"\n"));
        return ::testing::AssertionSuccess();
    }

    unsigned Run(const std::u16string& commandLine) {
        auto logic = std::make_shared<EditionLogic>();
        auto processor = std::make_shared<TolvInstaller::OptionsProcessor>(commandLine);
        processor->Add(std::make_shared<TolvInstaller::InstallerOptionsProvider>());
        logic->SetOptionsProcessor(processor);
        logic->SetPreset(std::make_shared<TolvInstaller::ZarurOroZorInstallerPreset>());
        fronttest::EditionConsole console(logic);
        return console.Run();
    }

    std::string archive_;
    fs::path root_;
};

TEST_F(ConsoleRun, InstallsTheSampleProductFromAFolder) {
    ASSERT_TRUE(MakeMachine(""));
    fronttest::LogProbe log;
    EXPECT_EQ(Run(u"--quiet --installation-files=C:\\source --report-file=C:\\report.txt"), 0u);
    EXPECT_EQ(MsiQueryProductStateW(kProductCode), INSTALLSTATE_DEFAULT);
    // The selected features' files, and nothing of the other packages.
    const fs::path bin = root_ / "drive_c" / "Program Files" / "Harvil" / "bin";
    for (const char* file : {"agent.txt", "zarurorozor.txt", "traymonitor.txt"})
        EXPECT_TRUE(fs::is_regular_file(bin / file)) << file;
    EXPECT_FALSE(fs::exists(root_ / "drive_c" / "Program Files (x86)" / "Vudozud"));
    // The packages were copied to the cache directory, installed from it,
    // and the cache removed.
    EXPECT_TRUE(log.Contains("package path: 'C:\\ProgramData\\Vudozud\\InstallationCache\\"));
    EXPECT_TRUE(fs::is_empty(root_ / "drive_c" / "ProgramData" / "Vudozud" / "InstallationCache"));
    const std::string report = filestest::ReadFile(root_ / "drive_c" / "report.txt");
    EXPECT_NE(report.find("[Install] [Progress] 100\r\n"), std::string::npos) << report;
    ASSERT_NE(report.rfind("[Result]"), std::string::npos) << report;
    EXPECT_EQ(report.substr(report.rfind("[Result]")),
              "[Result] Success [Code] 0 [Description] \r\n")
        << report;
}

// Each launch profile ends the real run with its exit code and text, before
// anything is resolved; a machine that may run the installer installs.
TEST_F(ConsoleRun, LaunchProfilesEndWithTheirCodes) {
    const char* const kArm32 = "processor: {architecture: arm}\n";
    const std::u16string kFromFolder = u"--quiet --installation-files=C:\\source";
    struct Case {
        const char* name;
        const char* profile;
        const char* msiDll;  // a fixture in place of the system's msi.dll
        std::u16string commandLine;
        unsigned exit;
        std::vector<std::string> logged;  // in this order
        const char* notLogged;
    } cases[] = {
        {"ARM32",
         kArm32,
         nullptr,
         kFromFolder,
         TolvInstaller::kErrorCriticalIssues,
         {"One or several critical issues were found.",
          "This CPU architecture is not supported. You can install Vudozud Morvi Protect"},
         "Operation 'ResolveInstallationFilesOperation' has started."},
        {"non-administrator",
         profiles::kNonAdministrator,
         nullptr,
         kFromFolder,
         TolvInstaller::kErrorCriticalIssues,
         {"Only administrators can install the product."},
         "Operation 'ResolveInstallationFilesOperation' has started."},
        {"Windows Installer 3.0",
         "",
         "msi-3.0.dll",
         kFromFolder,
         TolvInstaller::kErrorCriticalIssues,
         {"Microsoft Installer 3.1 should be installed."},
         "Operation 'ResolveInstallationFilesOperation' has started."},
        {"Windows Installer 3.1",
         "",
         "msi-3.1.dll",
         kFromFolder,
         0,
         {"InstallMsiOperation"},
         nullptr},
        // Only the phase after the launch conditions asks the service.
        {"another installation running",
         "services: [{name: msiserver, state: running, controls_accepted: 0}]\n",
         nullptr,
         kFromFolder,
         0x0310000A,
         {"Operation 'CheckLaunchConditionsOperation' has been successfully completed.",
          "Another installation is in progress."},
         "InstallationConsoleWizard::Prepare"},
        {"an unknown option",
         "",
         nullptr,
         kFromFolder + u" --bogus --help",
         TolvInstaller::kErrorInvalidParameters,
         {"Invalid parameters in the command-line."},
         "---Setup program parameters---"},
        {"help",
         "",
         nullptr,
         kFromFolder + u" --help",
         0,
         {"---Setup program parameters---", "--report-file=<path>", "---Installation files---",
          "--installation-files=<path/url>\n  URL or file-system path to the installation files.",
          "---HTTP proxy server---", "--http-proxy-address=<host>:<port>"},
         "InstallationConsoleWizard::Prepare"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(MakeMachine(c.profile));
        if (c.msiDll)
            fs::copy_file(fs::path(WI_TEST_DATA) / "pe" / c.msiDll,
                          root_ / "drive_c" / "Windows" / "System32" / "msi.dll",
                          fs::copy_options::overwrite_existing);
        fronttest::LogProbe log;
        EXPECT_EQ(Run(c.commandLine), c.exit);
        std::string text;
        for (const std::string& line : log.Lines()) text += line + "\n";
        std::size_t at = 0;
        for (const std::string& piece : c.logged) {
            const std::size_t found = text.find(piece, at);
            EXPECT_NE(found, std::string::npos) << piece << "\n" << text;
            if (found != std::string::npos) at = found + piece.size();
        }
        if (c.notLogged) {
            EXPECT_EQ(text.find(c.notLogged), std::string::npos) << text;
        }
        EXPECT_EQ(MsiQueryProductStateW(kProductCode) == INSTALLSTATE_DEFAULT,
                  c.exit == 0 && c.msiDll);
    }
}

}  // namespace
