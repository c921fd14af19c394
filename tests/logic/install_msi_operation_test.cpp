// The MSI installation operation over the sample packages and the
// stand-in's Windows Installer: modes, the command line and its log lines,
// progress, cancellation, the result codes and the Windows Installer log.
#include "logic/install_msi_operation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/log_channels.h"
#include "core/text.h"
#include "domain/memory_specification.h"
#include "domain/selection_impl.h"
#include "domain/specification_unit_impl.h"
#include "internal/paths.h"
#include "logic/installer_logic_base.h"
#include "msi/simple_db_msi.h"
#include "support/flow/flow_test_util.h"
#include "support/thrown.h"
#include "winsys/file.h"
#include "winsys/msi.h"
#include "winsys/registry.h"
#include "winsys/testing.h"
#include "winsys/testing_msi.h"
#include "winsys/testing_registry.h"

namespace {

using namespace TolvInstaller;
using EnterpriseInstaller::SpecificationUnitImpl;

constexpr const char16_t* kHarvil64Code = u"{FE1F661E-08B4-51C4-8944-8B22E90467BC}";
constexpr const char* kSecret = "s3cret-P4ss";
constexpr const char* kSecretBase64 = "czNjcmV0LVA0c3M=";

class Modes : public EnterpriseInstaller::InstallationModeService {
public:
    std::int32_t GetInstallationMode(const std::u16string& package) override {
        auto found = modes.find(package);
        return found == modes.end() ? 0 : found->second;
    }
    std::map<std::u16string, std::int32_t> modes;
};

// Every component is to be installed (2) or removed (8).
class Expert : public EnterpriseInstaller::ComponentExpert {
public:
    std::uint32_t GetInstallationState(
        const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>&) override {
        return upgrade == 8 ? 2 : 1;
    }
    std::uint32_t GetUpgradeState(
        const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>&) override {
        return upgrade;
    }
    std::uint32_t GetInstallationMode(
        const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>&) override {
        return upgrade == 8 ? 1 : 2;
    }
    std::uint32_t upgrade = 2;
};

// A logic whose specification, experts and installation modes the test
// sets.
class Logic : public InstallerLogicBase {
public:
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> GetComponentExpert() override {
        return expert;
    }
    std::shared_ptr<Expert> expert = std::make_shared<Expert>();
    std::shared_ptr<EnterpriseInstaller::Specification> GetSpecification() override {
        return specification;
    }
    std::shared_ptr<EnterpriseInstaller::InstallationModeService>
    GetComponentInstallationModeService() override {
        return modes;
    }
    std::shared_ptr<EnterpriseInstaller::MemorySpecification> specification =
        std::make_shared<EnterpriseInstaller::MemorySpecification>();
    std::shared_ptr<Modes> modes = std::make_shared<Modes>();

protected:
    void OnMstServicesSetUp() override {}
    void OnInstallationServicesSetUp() override {}
};

// Every stage and position the operation reports; it can cancel the
// operation at an action.
class Progress : public EnterpriseInstaller::ProgressCallback {
public:
    void OnStage(int stage, const std::u16string& title, unsigned) override {
        stages.push_back(std::to_string(stage) + " " + Core::ConvertToUtf8(title));
    }
    void OnProgress(unsigned percent, const std::u16string& detail) override {
        positions.push_back(percent);
        const std::string text = Core::ConvertToUtf8(detail);
        if (!text.empty() && (details.empty() || details.back() != text)) details.push_back(text);
        if (operation && !cancelAt.empty() && text.find(cancelAt) != std::string::npos) {
            operation->Cancel();
            cancelAt.clear();
        }
        if (!throwAt.empty() && text.find(throwAt) != std::string::npos) {
            throwAt.clear();
            throw Common::Error::ErrorWithTextFromLocation(
                Common::MakeErrorLocation("tests/logic/install_msi_operation_test", "OnProgress",
                                          1),
                0x00621234, u"The progress page is gone.");
        }
    }
    std::vector<std::string> stages;
    std::vector<unsigned> positions;
    std::vector<std::string> details;
    std::string cancelAt;
    std::string throwAt;
    EnterpriseInstaller::Operation* operation = nullptr;
};

std::string ReadMachineFile(const std::u16string& path) {
    winsys::MappedPath mapped;
    if (!winsys::MapPath(path, &mapped)) return "";
    std::ifstream in(mapped.hostPath, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log is UTF-16 or UTF-8; drop the zero bytes so that either reads.
    std::string narrow;
    for (char c : bytes)
        if (c) narrow.push_back(c);
    return narrow;
}

bool MachineFileExists(const std::u16string& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsMonotone(const std::vector<unsigned>& positions) {
    for (std::size_t i = 1; i < positions.size(); ++i)
        if (positions[i] < positions[i - 1]) return false;
    return true;
}

class InstallMsiOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
        winsys::testing::LoadProfile("");
        winsys::testing::ResetRegistry();
        winsys::MappedPath drive;
        ASSERT_TRUE(winsys::MapPath(u"C:\\", &drive));
        const std::filesystem::path root = drive.hostPath;
        std::error_code ec;
        for (const char* folder : {"Program Files/Harvil", "Program Files (x86)/Harvil",
                                   "Windows/Installer", "packages", "logs"})
            std::filesystem::remove_all(root / folder, ec);
        // What every machine has: the installer's folder and key.
        std::filesystem::create_directories(root / "Windows" / "Installer");
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer", 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
        RegCloseKey(key);
        CreateDirectoryW(u"C:\\packages", nullptr);
        for (const char* name : {"Harvil64.msi", "Harvil64_rest.cab", "Harvil64_shared.cab"}) {
            winsys::MappedPath m;
            ASSERT_TRUE(winsys::MapPath(u"C:\\packages\\" + Core::WidenUtf8String(name), &m));
            std::filesystem::copy_file(std::string(WI_SAMPLE_PACKAGES_DIR) + "/" + name, m.hostPath,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        SetLogDirectory(u"C:\\logs");
        logic_ = std::make_shared<Logic>();
        auto generators = std::make_shared<SpecificationUnitImpl>();
        generators->SetProperty("id", u"msiPropertiesGenerators");
        generators->SetProperty("generators",
                                u"FEATURES;SUPPRESS_REBOOT;NO_SUCH_GENERATOR;REGISTRATION");
        logic_->specification->Add(generators);
        auto agent = std::make_shared<SpecificationUnitImpl>();
        agent->SetProperty("id", u"agent");
        agent->SetProperty("msi.package", u"Harvil64.msi");
        agent->SetProperty("msi.feature", u"AgentCore");
        agent->SetProperty("registration", u"1");
        agent->SetProperty("selection.state", u"1");
        logic_->specification->Add(agent);
        auto registration = std::make_shared<SpecificationUnitImpl>();
        registration->SetProperty("id", u"registration");
        registration->SetProperty("settings.mode", u"by-credentials");
        registration->SetProperty("settings.address", u"https://cloud.example");
        registration->SetProperty("settings.login", u"user");
        registration->SetProperty("settings.password", Core::WidenUtf8String(kSecret));
        registration->SetProperty("settings.accessToken", u"");
        registration->SetProperty("settings.regToken", u"");
        logic_->specification->Add(registration);
        ASSERT_TRUE(log_.Attach());
    }
    void TearDown() override { log_.Detach(); }

    // Runs an operation for Harvil64.msi in `mode`; its error, or empty.
    Common::Error Run(std::int32_t mode, Progress& progress,
                      const std::u16string& package = u"Harvil64.msi") {
        logic_->modes->modes[package] = mode;
        logic_->expert->upgrade = mode == 5 ? 8 : 2;
        InstallMsiOperation operation(
            logic_, package, u"C:\\packages\\" + package, &progress,
            std::make_shared<ConsoleMessagesCallback>(),
            std::make_shared<EnterpriseInstaller::Msi::NullCancelHandler>());
        progress.operation = &operation;
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        return wi_test::Thrown([&] { operation.Execute(handler); });
    }

    bool Installed() { return MsiQueryProductStateW(kHarvil64Code) == INSTALLSTATE_DEFAULT; }

    bool Logged(const std::string& line) { return log_.Has(line); }

    std::shared_ptr<Logic> logic_;
    flowtest::LogProbe log_;
};

TEST_F(InstallMsiOperationTest, NothingToDoSkipsTheWindowsInstaller) {
    Progress progress;
    EXPECT_FALSE(Run(0, progress));
    EXPECT_TRUE(Logged("package: 'Harvil64.msi'."));
    EXPECT_TRUE(Logged("package path: 'C:\\packages\\Harvil64.msi'."));
    EXPECT_TRUE(Logged("installation mode: 'Installing'."));
    EXPECT_TRUE(Logged("Nothing to install from this package. Skipped."));
    EXPECT_FALSE(Logged("Generating properties..."));
    EXPECT_FALSE(MachineFileExists(u"C:\\logs\\Harvil64.msi.log"));
    EXPECT_TRUE(progress.stages.empty());
    EXPECT_FALSE(Installed());
}

// Install, then remove: monotone progress from 0 to 100 with the action
// texts, the titles of the modes, the command line's log lines with the
// secret masked, and a Windows Installer log rewritten by each run that
// holds no secret.
TEST_F(InstallMsiOperationTest, InstallsAndRemovesTheSamplePackage) {
    Progress install;
    const Common::Error installError = Run(1, install);
    ASSERT_FALSE(installError) << installError.ToUtf8String();
    EXPECT_TRUE(Installed());
    EXPECT_TRUE(MachineFileExists(u"C:\\Program Files\\Harvil\\bin"));
    EXPECT_EQ(install.stages, std::vector<std::string>{"4 Installing"});
    ASSERT_FALSE(install.positions.empty());
    EXPECT_TRUE(IsMonotone(install.positions));
    // The commit phase's reset takes the bar through its last band to 100.
    EXPECT_EQ(install.positions.back(), 100u);
    EXPECT_FALSE(install.details.empty());

    EXPECT_TRUE(Logged("log file path: 'C:\\logs\\Harvil64.msi.log'."));
    EXPECT_TRUE(Logged("Generator 'NO_SUCH_GENERATOR' is not found."));
    EXPECT_TRUE(Logged("name: 'ADDLOCAL', value: 'AgentCore'."));
    EXPECT_TRUE(Logged("name: 'REGISTRATION_PASSWORD_ENCODED', value: '*****'."));
    // The package hides that property itself: no list is added.
    EXPECT_FALSE(Logged("name: 'MsiHiddenProperties'"));
    EXPECT_TRUE(Logged("Running msi..."));
    EXPECT_TRUE(Logged("result: '0'."));
    for (const std::string& line : log_.Lines()) {
        EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
        EXPECT_EQ(line.find(kSecretBase64), std::string::npos) << line;
    }
    const std::string firstLog = ReadMachineFile(u"C:\\logs\\Harvil64.msi.log");
    EXPECT_FALSE(firstLog.empty());

    Progress remove;
    const Common::Error removeError = Run(5, remove);
    ASSERT_FALSE(removeError) << removeError.ToUtf8String();
    EXPECT_FALSE(Installed());
    EXPECT_FALSE(MachineFileExists(u"C:\\Program Files\\Harvil\\bin"));
    EXPECT_EQ(remove.stages, std::vector<std::string>{"4 Uninstalling"});
    EXPECT_TRUE(IsMonotone(remove.positions));
    const std::string secondLog = ReadMachineFile(u"C:\\logs\\Harvil64.msi.log");
    EXPECT_FALSE(secondLog.empty());
    // Rewritten, not appended to.
    EXPECT_NE(secondLog.substr(0, firstLog.size()), firstLog);
    for (const std::string* log : {&firstLog, &secondLog}) {
        EXPECT_EQ(log->find(kSecret), std::string::npos);
        EXPECT_EQ(log->find(kSecretBase64), std::string::npos);
    }
}

// A Windows Installer log that cannot be opened (a folder has its name) is
// a warning with its code and path; the installation goes on without it.
TEST_F(InstallMsiOperationTest, ALogThatCannotBeEnabledIsAWarningAndTheInstallationGoesOn) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\logs\\Harvil64.msi.log", nullptr));
    Progress install;
    const Common::Error error = Run(1, install);
    ASSERT_FALSE(error) << error.ToUtf8String();
    EXPECT_TRUE(Installed());
    EXPECT_TRUE(
        Logged("The Windows Installer log 'C:\\logs\\Harvil64.msi.log' could not be "
               "enabled: '3'."))
        << testing::PrintToString(log_.Lines());
}

// A cancel while the files are copied: the installer rolls back (stage 5,
// the bar runs back), nothing stays installed and the error is the cancel.
TEST_F(InstallMsiOperationTest, CancelDuringInstallFilesRollsBack) {
    Progress progress;
    progress.cancelAt = "InstallFiles";
    const Common::Error error = Run(1, progress);
    EXPECT_EQ(error.GetCode(), 0x00627539u) << error.ToUtf8String();
    EXPECT_EQ(Core::ConvertToUtf8(error.GetText()), "Canceled");
    EXPECT_FALSE(Installed());
    EXPECT_FALSE(MachineFileExists(u"C:\\Program Files\\Harvil"));
    EXPECT_EQ(progress.stages, (std::vector<std::string>{"4 Installing", "5 Rolling back"}));
    EXPECT_TRUE(Logged("result: '1602'."));
}

// The hidden value goes to the Windows Installer as it is; the sample
// package names it in its own "MsiHiddenProperties", so no list is added.
TEST_F(InstallMsiOperationTest, CommandLineCarriesSecretsAndNamesThemHidden) {
    InstallMsiOperation operation(logic_, u"Harvil64.msi", u"C:\\packages\\Harvil64.msi", nullptr,
                                  nullptr, nullptr);
    EXPECT_EQ(Core::ConvertToUtf8(operation.GenerateProperties(u"Harvil64.msi")),
              "ADDLOCAL=\"AgentCore\" REBOOT=\"ReallySuppress\" "
              "REGISTRATION_ADDRESS=\"https://cloud.example\" REGISTRATION_LOGIN=\"user\" "
              "REGISTRATION_PASSWORD_ENCODED=\"czNjcmV0LVA0c3M=\"");
}

// Failures of the installation as the operation reports them.
TEST_F(InstallMsiOperationTest, FailuresBecomeTheInstallersErrors) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::uint32_t code;
        std::string textStart;
    };
    const Case cases[] = {
        {"a write fails for want of space",
         [] { winsys::testing::FailNextCalls("WriteFile", 1, ERROR_DISK_FULL); }, 0x00627585,
         "Error 1307. "},
        {"another installation holds the machine",
         [] { winsys::testing::HoldMsiInstallLock(true); }, 0x0062757A,
         "Another installation is already in progress."},
        {"a custom action reports its error",
         [] { winsys::testing::FailMsiAction(u"InstallFiles", 1722); }, 0x02FD06BA, "Error 1722."},
    };
    for (const Case& c : cases) {
        Progress progress;
        c.arrange();
        const Common::Error error = Run(1, progress);
        winsys::testing::HoldMsiInstallLock(false);
        winsys::testing::ClearFailures();
        EXPECT_EQ(error.GetCode(), c.code) << c.what << ": " << error.ToUtf8String();
        EXPECT_EQ(Core::ConvertToUtf8(error.GetText()).substr(0, c.textStart.size()), c.textStart)
            << c.what;
        EXPECT_FALSE(Installed()) << c.what;
    }
}

// The engine's test package: 1.3.0 upgrades 1.2.3 to one product, 1.2.3
// then fails its launch condition, and 1.2.4 under the product code of
// 1.2.3 is another version of an installed product.
TEST_F(InstallMsiOperationTest, MajorUpgradeDowngradeAndAnotherVersion) {
    for (const char* version : {"1.2.3", "1.3.0", "1.2.4"}) {
        winsys::MappedPath m;
        const std::string name = std::string("engine-") + version + ".msi";
        ASSERT_TRUE(winsys::MapPath(u"C:\\packages\\" + Core::WidenUtf8String(name), &m));
        std::filesystem::copy_file(std::string(WI_ENGINE_PACKAGES) + "/" + name, m.hostPath,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    const char16_t* code123 = u"{5E6F7A80-1111-4A2B-8C3D-000000000123}";
    const char16_t* code130 = u"{5E6F7A80-1111-4A2B-8C3D-000000000130}";
    Progress first;
    ASSERT_FALSE(Run(1, first, u"engine-1.2.3.msi"));
    EXPECT_EQ(MsiQueryProductStateW(code123), INSTALLSTATE_DEFAULT);

    Progress anotherVersion;
    const Common::Error sameCode = Run(1, anotherVersion, u"engine-1.2.4.msi");
    EXPECT_EQ(sameCode.GetCode(), 0x02FE0666u) << sameCode.ToUtf8String();
    EXPECT_EQ(Core::ConvertToUtf8(sameCode.GetText()).rfind("Another version of this product", 0),
              0u);

    Progress upgrade;
    const Common::Error upgradeError = Run(1, upgrade, u"engine-1.3.0.msi");
    ASSERT_FALSE(upgradeError) << upgradeError.ToUtf8String();
    EXPECT_EQ(MsiQueryProductStateW(code123), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiQueryProductStateW(code130), INSTALLSTATE_DEFAULT);
    ASSERT_FALSE(upgrade.positions.empty());
    EXPECT_TRUE(IsMonotone(upgrade.positions));
    EXPECT_EQ(upgrade.stages, std::vector<std::string>{"4 Installing"});

    Progress downgrade;
    const Common::Error downgradeError = Run(1, downgrade, u"engine-1.2.3.msi");
    EXPECT_EQ(downgradeError.GetCode() & 0xFFFF0000u, 0x02FD0000u) << downgradeError.ToUtf8String();
    EXPECT_EQ(Core::ConvertToUtf8(downgradeError.GetText()),
              "A newer version of Engine Sample is already installed.");
    EXPECT_EQ(MsiQueryProductStateW(code130), INSTALLSTATE_DEFAULT);
}

TEST_F(InstallMsiOperationTest, InspectionIssuesAreLoggedInDecimalAndKept) {
    InspectionIssuesConsumer consumer;
    consumer.Consume(EnterpriseInstaller::Issue(4, 0x0310001A, u"x"));
    consumer.Consume(EnterpriseInstaller::Issue(0, 7, u"no severity"));
    EXPECT_TRUE(Logged("The issue: (4, 51380250) x"));
    ASSERT_EQ(consumer.GetAllIssues().size(), 2u);
    EXPECT_EQ(consumer.GetAllIssues()[0].code, 0x0310001Au);
    EXPECT_EQ(consumer.GetAllIssues()[1].text, u"no severity");
}

TEST(InstallationModes, TitlesAndFailureTemplates) {
    const std::pair<std::int32_t, const char*> titles[] = {
        {0, "Installing"}, {1, "Installing"},   {2, "Repairing"}, {3, "Modifying"},
        {4, "Updating"},   {5, "Uninstalling"}, {9, "Installing"}};
    for (const auto& [mode, title] : titles)
        EXPECT_EQ(Core::ConvertToUtf8(GetInstallationModeName(mode)), title) << mode;
    for (std::int32_t mode : {0, 1, 2, 3, 4})
        EXPECT_EQ(Core::ConvertToUtf8(GetInstallationFailureMessage(mode)),
                  "Failed to install the {0}. Result code is '{1}'.");
    EXPECT_EQ(Core::ConvertToUtf8(GetInstallationFailureMessage(5)),
              "Failed to uninstall the {0}. Result code is '{1}'.");
}

TEST(ConsoleMessagesCallback, OutOfDiskSpaceCancelsEverythingElseIsOk) {
    ConsoleMessagesCallback console;
    Common::Error reason;
    EXPECT_EQ(console.OutOfDiskspace(u"Disk C: is full.", reason), 2);
    EXPECT_EQ(reason.GetCode(), 0x00627585u);
    EXPECT_EQ(reason.GetText(), u"Disk C: is full.");
    EXPECT_EQ(console.ShowMessageBox(u"?", 0x24), 1);
    EXPECT_EQ(console.FilesInUse(u"app.exe"), 1);
    EXPECT_EQ(console.NeedInteraction(u"a", u"b", 5), 1);
}

// A listener's exception never reaches the Windows Installer: the
// installation is cancelled and rolled back, and the exception is the
// operation's error.
TEST_F(InstallMsiOperationTest, ListenerExceptionCancelsTheInstallation) {
    Progress progress;
    progress.throwAt = "InstallFiles";
    const Common::Error error = Run(1, progress);
    EXPECT_EQ(error.GetCode(), 0x00621234u) << error.ToUtf8String();
    EXPECT_EQ(Core::ConvertToUtf8(error.GetText()), "The progress page is gone.");
    EXPECT_FALSE(Installed());
}

// A major upgrade ends at 100 wherever the package schedules the removal of
// the older product: before the installation's own script (the bar's
// phases then end one short), inside it, or after it. 0 keeps the
// package's own place, after InstallFinalize.
class MajorUpgradeProgress : public InstallMsiOperationTest,
                             public ::testing::WithParamInterface<int> {};

TEST_P(MajorUpgradeProgress, EndsAt100) {
    for (const char* version : {"1.2.3", "1.3.0"}) {
        winsys::MappedPath m;
        const std::string name = std::string("engine-") + version + ".msi";
        ASSERT_TRUE(winsys::MapPath(u"C:\\packages\\" + Core::WidenUtf8String(name), &m));
        std::filesystem::copy_file(std::string(WI_ENGINE_PACKAGES) + "/" + name, m.hostPath,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    if (GetParam() != 0) {
        SimpleDB::Msi::QueriesFactory database(u"C:\\packages\\engine-1.3.0.msi", false);
        database
            .CreateQuery("UPDATE InstallExecuteSequence SET Sequence = " +
                         std::to_string(GetParam()) + " WHERE Action = 'RemoveExistingProducts'")
            ->Execute();
    }
    Progress first;
    ASSERT_FALSE(Run(1, first, u"engine-1.2.3.msi"));
    Progress upgrade;
    const Common::Error error = Run(1, upgrade, u"engine-1.3.0.msi");
    ASSERT_FALSE(error) << error.ToUtf8String();
    EXPECT_EQ(MsiQueryProductStateW(u"{5E6F7A80-1111-4A2B-8C3D-000000000123}"),
              INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(upgrade.stages, std::vector<std::string>{"4 Installing"});
    ASSERT_FALSE(upgrade.positions.empty());
    EXPECT_TRUE(IsMonotone(upgrade.positions));
    EXPECT_EQ(upgrade.positions.back(), 100u);
}

// After InstallValidate, after InstallInitialize, the package's own place.
INSTANTIATE_TEST_SUITE_P(RemovalPlaces, MajorUpgradeProgress, ::testing::Values(1450, 1501, 0));

}  // namespace
