// The launch conditions on machine profiles, and the product version on
// disk against the registry.
#include "frontend/launch_conditions.h"

#include "domain/domain_inspectors.h"
#include "fs/file_utils.h"
#include "support/check_result.h"
#include "support/domain/machine_profiles.h"
#include "support/domain/product_fakes.h"
#include "support/frontend/frontend_test_util.h"
#include "winsys/testing_service.h"
#include "winsys/windows.h"

namespace {

using fronttest::MakeLogic;
using Codes = std::vector<std::uint32_t>;

using profiles::kNonAdministrator;

const char* kInstallationRunning =
    "services: [{name: msiserver, state: running, controls_accepted: 0}]\n";

std::u16string ProductName(TolvInstaller::InstallerLogicBase&) {
    return u"Vudozud Morvi Protect";
}

std::vector<EnterpriseInstaller::Issue> LaunchIssues(const std::u16string& commandLine) {
    auto logic = MakeLogic(commandLine);
    auto issues = std::make_shared<fronttest::Issues>();
    TolvInstaller::CheckLaunchConditionsOperation operation(logic, nullptr, issues);
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    operation.Execute(handler);
    return issues->list;
}

Codes Blocking(const std::vector<EnterpriseInstaller::Issue>& issues) {
    Codes codes;
    for (const auto& i : issues)
        if (i.severity == EnterpriseInstaller::kSeverityError) codes.push_back(i.code);
    return codes;
}

class LaunchConditions : public ::testing::Test {
protected:
    void SetUp() override { TolvInstaller::SetProductNameSource(&ProductName); }
    void TearDown() override {
        TolvInstaller::SetProductNameSource(nullptr);
        winsys::testing::LoadProfile("");
    }
};

TEST_F(LaunchConditions, ProfilesThatMayNotRunTheInstaller) {
    struct Case {
        const char* profile;
        const char16_t* commandLine;
        Codes blocking;
    } cases[] = {
        {"", u"--quiet", {}},
        {"processor: {architecture: arm}\n",
         u"--quiet",
         {TolvInstaller::kIssueUnsupportedArchitecture}},
        {"processor: {architecture: arm64}\n", u"--quiet", {}},
        {kNonAdministrator, u"--quiet", {EnterpriseInstaller::kIssueNotAdministrator}},
        {"windows: {major: 5, minor: 1, build: 2600, service_pack_major: 2, product_type: "
         "workstation}\nprocess: {bits: 32}\nprocessor: {architecture: x86}\n",
         u"--quiet",
         {EnterpriseInstaller::kIssueWindowsVersion}},
        {"windows: {major: 6, minor: 0, build: 6002, product_type: workstation}\n",
         u"--quiet",
         {EnterpriseInstaller::kIssueWindowsVista}},
        {"windows: {major: 6, minor: 0, build: 6002, product_type: server}\n", u"--quiet", {}},
        // Unattended runs leave the concurrent installation to a later phase.
        {kInstallationRunning, u"--quiet", {}},
        {kInstallationRunning, u"", {TolvInstaller::kIssueConcurrentInstallation}},
        {"services: [{name: msiserver, state: running}]\n", u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        winsys::testing::LoadProfile(c.profile);
        EXPECT_EQ(Blocking(LaunchIssues(c.commandLine)), c.blocking);
    }
}

TEST_F(LaunchConditions, OnlyInteractiveRunsAskTheInstallerService) {
    winsys::testing::LoadProfile(kInstallationRunning);
    const auto opened = [] {
        for (const auto& call : winsys::testing::ServiceCalls())
            if (call == "OpenServiceW") return true;
        return false;
    };
    winsys::testing::ClearServiceCalls();
    LaunchIssues(u"--quiet");
    EXPECT_FALSE(opened());
    LaunchIssues(u"");
    EXPECT_TRUE(opened());
}

TEST_F(LaunchConditions, TheArchitectureIssueNamesTheProduct) {
    winsys::testing::LoadProfile("processor: {architecture: arm}\n");
    fronttest::LogProbe log;
    const auto issues = LaunchIssues(u"--quiet");
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].text,
              u"This CPU architecture is not supported. You can install Vudozud Morvi Protect "
              u"only on machines with x86, x64 and arm64 processors.");
    EXPECT_TRUE(log.Has("architecture=''."));
}

const char16_t* const kUpgradeCode = u"{AAAAAAAA-0000-0000-0000-000000000001}";

[[nodiscard]] ::testing::AssertionResult WriteVersionFile(const std::string& text) {
    const std::u16string folder = FileUtils::QueryDirectoryFullPathByID(4);
    CreateDirectoryW(folder.c_str(), nullptr);
    HANDLE h = CreateFileW((folder + u"\\Quessel_version.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
    return ::testing::AssertionSuccess();
}

TEST(ProductInfoInspector, VersionFileAgainstTheInstalledProduct) {
    const std::string longLine = "MAJOR=" + std::string(5000, '2') + "\n";
    struct Case {
        const char* name;
        const char* installed;  // null: no product installed
        std::string file;       // empty: no file
        Codes codes;
    } cases[] = {
        {"same", "24.12.5", "MAJOR=24\nMINOR=12\nPATCH=9\nBUILD=5\n", {}},
        {"crlf", "24.12.5", "MAJOR=24\r\nMINOR=12\r\nPATCH=9\r\nBUILD=5\r\n", {}},
        {"no final line end", "24.12.5", "MAJOR=24\nMINOR=12\nPATCH=9\nBUILD=5", {}},
        {"other build",
         "24.12.5",
         "MAJOR=24\nMINOR=12\nPATCH=5\nBUILD=6\n",
         {TolvInstaller::kIssueVersionMismatch}},
        {"other major",
         "24.12.5",
         "MAJOR=25\nMINOR=12\nPATCH=9\nBUILD=5\n",
         {TolvInstaller::kIssueVersionMismatch}},
        {"three lines", "24.12.5", "MAJOR=24\nMINOR=12\nPATCH=9\n", {}},
        {"no equals sign", "24.12.5", "MAJOR=24\nMINOR 12\nPATCH=9\nBUILD=5\n", {}},
        {"not a number", "24.12.5", "MAJOR=24\nMINOR=twelve\nPATCH=9\nBUILD=5\n", {}},
        {"too long a line", "24.12.5", longLine + "MINOR=12\nPATCH=9\nBUILD=5\n", {}},
        {"no file", "24.12.5", "", {}},
        {"not installed", nullptr, "MAJOR=25\nMINOR=1\nPATCH=1\nBUILD=1\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path =
            FileUtils::QueryDirectoryFullPathByID(4) + u"\\Quessel_version.txt";
        DeleteFileW(path.c_str());
        if (!c.file.empty()) {
            ASSERT_TRUE(WriteVersionFile(c.file));
        }
        auto logic = MakeLogic(u"--quiet");
        auto machine = std::make_shared<fakes::Machine>();
        if (c.installed)
            machine->Add(kUpgradeCode, std::make_shared<fakes::Product>(u"Agent", c.installed));
        logic->machine = machine;
        fronttest::LogProbe log;
        TolvInstaller::ProductInfoInspector inspector(logic);
        fronttest::Issues issues;
        inspector.Inspect(issues);
        EXPECT_EQ(issues.Codes(), c.codes);
        for (const auto& issue : issues.list)
            EXPECT_EQ(issue.severity, EnterpriseInstaller::kSeverityWarning);
        // Without an installed product the file is not read.
        EXPECT_EQ(log.Contains("version file path:"), c.installed != nullptr);
    }
}

}  // namespace
