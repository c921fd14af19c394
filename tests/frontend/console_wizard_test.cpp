// The console installer's run over doubles of the operations of the layers
// above it: the order of the phases, the judging of issues and the exit
// codes, and the report file.
#include "frontend/console_wizard.h"

#include <functional>
#include <map>

#include "frontend/launch_conditions.h"
#include "support/domain/product_fakes.h"
#include "support/frontend/frontend_test_util.h"
#include "winsys/windows.h"

namespace {

using fronttest::MakeLogic;

// What a double of an operation does when it runs.
struct Behaviour {
    std::vector<EnterpriseInstaller::Issue> issues;
    std::uint32_t failWith = 0;  // 0: succeeds
    bool failWithoutCode = false;
};

class Recorder {
public:
    std::vector<std::string> ran;
    std::map<std::string, Behaviour> behaviours;
};

class DoubleOperation : public EnterpriseInstaller::Operation {
public:
    DoubleOperation(std::string name, Recorder& recorder,
                    std::shared_ptr<TolvInstaller::IssueConsumer> consumer)
        : name_(std::move(name)), recorder_(recorder), consumer_(std::move(consumer)) {}
    std::string GetName() const override { return name_; }
    void Execute(EnterpriseInstaller::OperationHandler&) override {
        recorder_.ran.push_back(name_);
        const Behaviour& b = recorder_.behaviours[name_];
        for (const auto& issue : b.issues) consumer_->Consume(issue);
        if (b.failWithoutCode) throw Common::Error();
        if (b.failWith)
            throw Common::Error::ErrorWithText(Common::ErrorLocation{}, b.failWith, u"It failed.");
    }

private:
    std::string name_;
    Recorder& recorder_;
    std::shared_ptr<TolvInstaller::IssueConsumer> consumer_;
};

const char* const kDoubles[] = {
    "InitializeHttpProxyOperation",
    "InitializeBrandingOperation",
    "ResolveInstallationFilesOperation",
    "DisableUnreachableComponentsOperation",
    "RefineCmdHelpOperation",
    "CheckConcurrentInstallationOperation",
    "CheckRebootPendingOperation",
    "SetUpOperation",
    "ResetAppDataPermissionsOperation",
    "ResolveCacheDirectoryOperation",
    "DisableInaccessibleComponentsOperation",
    "SelectInstalledComponentsOperation",
    "SelectComponentsOperation",
    "CheckHttpProxyOperation",
    "ResolveRegistrationOperation",
    "ResolveServiceAccountOperation",
    "ResolveProductLanguageOperation",
    "CheckZivUserGroupsOnRodcOperation",
    "UpdateDiskUsageOperation",
    "CheckDiskUsageOperation",
    "ResolvePersistentCacheOperation",
    "CheckPersistentCacheOperation",
    "ResolveFipsModeOperation",
    "CheckInstallationOptionsOperation",
    "CheckInstallationOptionsAgainOperation",
    "RollbackSuspendedInstallationOperation",
    "PrepareInstallationFilesOperation",
    "InstallPrerequisiteOperations",
    "InstallMsiOperations",
    "CleanupCacheDirectoriesOperation",
};

std::u16string ProductName(TolvInstaller::InstallerLogicBase&) {
    return u"Vudozud Morvi Protect";
}

class ConsoleWizard : public ::testing::Test {
protected:
    void SetUp() override {
        archive_ = std::make_unique<fronttest::ArchiveScope>(
            std::vector<std::pair<std::string, std::string>>{
                {"msvcr120.dll", ""}, {"libcrypto-3.dll", "crypto"}, {"libssl-3.dll", "ssl"}});
        TolvInstaller::SetProductNameSource(&ProductName);
        for (const char* name : kDoubles) {
            TolvInstaller::SetConsoleOperationFactory(
                name, [this, name](const TolvInstaller::ConsoleOperationArguments& a) {
                    return TolvInstaller::ConsoleOperations{
                        std::make_shared<DoubleOperation>(name, recorder_, a.consumer)};
                });
        }
    }
    void TearDown() override {
        TolvInstaller::ClearConsoleOperationFactories();
        TolvInstaller::SetProductNameSource(nullptr);
        archive_.reset();
        winsys::testing::LoadProfile("");
    }
    unsigned Run(const std::u16string& commandLine) {
        auto logic = MakeLogic(commandLine);
        logic->machine = std::make_shared<fakes::Machine>();
        logic->SetPackageRepository(
            std::make_shared<fakes::Repository>(std::vector<fakes::Repository::PackagePtr>{}));
        fronttest::EditionConsole console(logic);
        return console.Run();
    }
    bool Ran(const std::string& name) const {
        for (const auto& n : recorder_.ran)
            if (n == name) return true;
        return false;
    }

    std::unique_ptr<fronttest::ArchiveScope> archive_;
    Recorder recorder_;
};

EnterpriseInstaller::Issue MakeIssue(std::int32_t severity, std::uint32_t code) {
    return EnterpriseInstaller::Issue(severity, code, u"issue text");
}

TEST_F(ConsoleWizard, AllPhasesInOrder) {
    EXPECT_EQ(Run(u"--quiet"), 0u);
    const std::vector<std::string> expected(std::begin(kDoubles), std::end(kDoubles));
    EXPECT_EQ(recorder_.ran, expected);
}

TEST_F(ConsoleWizard, HelpIsPrintedOnlyForAValidCommandLine) {
    {
        fronttest::LogProbe log;
        EXPECT_EQ(Run(u"--quiet --bogus --help"), TolvInstaller::kErrorInvalidParameters);
        EXPECT_FALSE(log.Contains("---Setup program parameters---"));
        EXPECT_TRUE(log.Contains("Invalid parameters in the command-line."));
    }
    recorder_.ran.clear();
    fronttest::LogProbe log;
    EXPECT_EQ(Run(u"--quiet --help"), 0u);
    EXPECT_TRUE(log.Contains("---Setup program parameters---"));
    EXPECT_TRUE(log.Contains("---HTTP proxy server---"));
    EXPECT_FALSE(Ran("CheckConcurrentInstallationOperation"));
    EXPECT_FALSE(Ran("SetUpOperation"));
}

TEST_F(ConsoleWizard, ExitCodesOfJudgedIssuesAndFailures) {
    using EnterpriseInstaller::kSeverityError;
    using EnterpriseInstaller::kSeverityInformation;
    using EnterpriseInstaller::kSeverityWarning;
    struct Case {
        const char* name;
        const char16_t* commandLine;
        std::string operation;
        Behaviour behaviour;
        unsigned exit;
        const char* notRun;  // an operation after the end
    } cases[] = {
        {"concurrent installation",
         u"--quiet",
         "CheckConcurrentInstallationOperation",
         {{MakeIssue(kSeverityError, 0x0310000A)}},
         0x0310000A,
         "CheckRebootPendingOperation"},
        {"any severity stops at a pending reboot",
         u"--quiet",
         "CheckRebootPendingOperation",
         {{MakeIssue(kSeverityInformation, 0x03100012)}},
         0x03100012,
         "SetUpOperation"},
        {"a version mismatch after a critical issue wins",
         u"--quiet",
         "CheckInstallationOptionsOperation",
         {{MakeIssue(kSeverityError, 0x03100020), MakeIssue(kSeverityWarning, 0x0310000B)}},
         0x0310000B,
         "PrepareInstallationFilesOperation"},
        {"critical installation issue",
         u"--quiet",
         "CheckInstallationOptionsAgainOperation",
         {{MakeIssue(kSeverityWarning, 0x0310001E), MakeIssue(kSeverityError, 0x03100020)}},
         TolvInstaller::kErrorCriticalIssues,
         "PrepareInstallationFilesOperation"},
        {"warnings alone go on",
         u"--quiet",
         "CheckInstallationOptionsOperation",
         {{MakeIssue(kSeverityWarning, 0x0310001E)}},
         0,
         nullptr},
        {"a failed operation gives its code",
         u"--quiet",
         "SelectComponentsOperation",
         {{}, 0x0062759F},
         0x0062759F,
         "CheckHttpProxyOperation"},
        // A reboot request of a package still ends the run (and the
        // package cache is still cleaned).
        {"reboot required",
         u"--quiet",
         "InstallMsiOperations",
         {{}, 0x0062753D},
         0x0062753D,
         nullptr},
        // An error without a code is no success for the calling program.
        {"an error without a record",
         u"--quiet",
         "SetUpOperation",
         {{}, 0, true},
         0x00627530,
         "ResolveCacheDirectoryOperation"},
        {"a failed rollback of a suspended installation goes on",
         u"--quiet",
         "RollbackSuspendedInstallationOperation",
         {{}, 0x02FD0643},
         0,
         nullptr},
        {"the rollback-only run ends with the rollback's code",
         u"--quiet --rollback-suspended-installation",
         "RollbackSuspendedInstallationOperation",
         {{}, 0x02FD0643},
         0x02FD0643,
         "DisableInaccessibleComponentsOperation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.ran.clear();
        recorder_.behaviours.clear();
        recorder_.behaviours[c.operation] = c.behaviour;
        EXPECT_EQ(Run(c.commandLine), c.exit);
        EXPECT_TRUE(Ran(c.operation));
        if (c.notRun) {
            EXPECT_FALSE(Ran(c.notRun));
        } else {
            EXPECT_TRUE(Ran("CleanupCacheDirectoriesOperation"));
        }
    }
}

// A failure anywhere in the install phase ends the run with its code, and
// the package cache is cleaned all the same.
TEST_F(ConsoleWizard, AFailedInstallPhaseStillCleansThePackageCache) {
    for (const char* failing : {"PrepareInstallationFilesOperation",
                                "InstallPrerequisiteOperations", "InstallMsiOperations"}) {
        SCOPED_TRACE(failing);
        recorder_.ran.clear();
        recorder_.behaviours.clear();
        recorder_.behaviours[failing] = {{}, 0x0176001E};
        EXPECT_EQ(Run(u"--quiet"), 0x0176001Eu);
        ASSERT_FALSE(recorder_.ran.empty());
        EXPECT_EQ(recorder_.ran.back(), "CleanupCacheDirectoriesOperation");
        if (std::string(failing) != "InstallMsiOperations") {
            EXPECT_FALSE(Ran("InstallMsiOperations"));
        }
    }
    // A clean-up that fails itself does not hide the installation's error.
    recorder_.ran.clear();
    recorder_.behaviours.clear();
    recorder_.behaviours["InstallMsiOperations"] = {{}, 0x00627585};
    recorder_.behaviours["CleanupCacheDirectoriesOperation"] = {{}, 0x0062759F};
    EXPECT_EQ(Run(u"--quiet"), 0x00627585u);
}

TEST_F(ConsoleWizard, ACriticalLaunchIssueEndsTheReport) {
    winsys::testing::LoadProfile("processor: {architecture: arm}\n");
    EXPECT_EQ(Run(u"--quiet --report-file=C:\\report.txt"), TolvInstaller::kErrorCriticalIssues);
    EXPECT_FALSE(Ran("ResolveInstallationFilesOperation"));
    HANDLE h = CreateFileW(u"C:\\report.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[4096] = {};
    DWORD read = 0;
    ReadFile(h, buffer, sizeof buffer - 1, &read, nullptr);
    CloseHandle(h);
    const std::string report(buffer, read);
    ASSERT_NE(report.rfind("[Result]"), std::string::npos) << report;
    const std::string last = report.substr(report.rfind("[Result]"));
    EXPECT_EQ(last.rfind("[Result] Failed [Code] 6452571 [Description] One or several critical "
                         "issues were found. The installation has been interrupted. - This CPU "
                         "architecture is not supported. You can install Vudozud Morvi Protect",
                         0),
              0u)
        << report;
    EXPECT_NE(report.find("[Initialize]"), std::string::npos) << report;
}

}  // namespace
