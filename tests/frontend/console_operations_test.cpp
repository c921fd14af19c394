// The makers of the console installer's operations: one for every name the
// phases ask for, each building its operation class over the arguments of
// its phase.
#include "frontend/console_operations.h"

#include "frontend/console_wizard.h"
#include "operations/check_operations.h"
#include "support/domain/product_fakes.h"
#include "support/frontend/frontend_test_util.h"

namespace {

using TolvInstaller::ConsoleOperationArguments;
using TolvInstaller::MakeConsoleOperations;

class ConsoleOperations : public ::testing::Test {
protected:
    void SetUp() override {
        TolvInstaller::InstallConsoleOperationFactories();
        logic_ = fronttest::MakeLogic(u"--quiet");
        logic_->machine = std::make_shared<fakes::Machine>();
        logic_->GetSpecification()
            ->Get(u"installationFiles")
            ->SetProperty("settings.cacheDirectory", u"C:\\cache\\");
        logic_->SetPackageRepository(
            std::make_shared<fakes::Repository>(std::vector<fakes::Repository::PackagePtr>{}));
        arguments_.logic = logic_;
        arguments_.progress = &progress_;
        arguments_.consumer = std::make_shared<fronttest::Issues>();
    }
    void TearDown() override { TolvInstaller::ClearConsoleOperationFactories(); }

    std::shared_ptr<fronttest::TestLogic> logic_;
    EnterpriseInstaller::NullProgressCallback progress_;
    ConsoleOperationArguments arguments_;
};

// Every name the phases of the console installer pass to AddOperations,
// and whether its maker makes exactly one operation of that class.
const struct {
    const char* name;
    bool single;
} kPhaseOperations[] = {
    {"InitializeHttpProxyOperation", true},
    {"InitializeBrandingOperation", true},
    {"ResolveInstallationFilesOperation", true},
    {"DisableUnreachableComponentsOperation", true},
    {"RefineCmdHelpOperation", true},
    {"CheckConcurrentInstallationOperation", true},
    {"CheckRebootPendingOperation", true},
    {"SetUpOperation", true},
    {"ResetAppDataPermissionsOperation", true},
    {"ResolveCacheDirectoryOperation", true},
    {"RollbackSuspendedInstallationOperation", true},
    {"DisableInaccessibleComponentsOperation", true},
    {"SelectInstalledComponentsOperation", true},
    {"SelectComponentsOperation", true},
    {"CheckHttpProxyOperation", true},
    {"ResolveRegistrationOperation", true},
    {"ResolveServiceAccountOperation", true},
    {"ResolveProductLanguageOperation", true},
    {"CheckZivUserGroupsOnRodcOperation", false},  // named after its base class
    {"UpdateDiskUsageOperation", true},
    {"CheckDiskUsageOperation", true},
    {"ResolvePersistentCacheOperation", true},
    {"CheckPersistentCacheOperation", true},
    {"ResolveFipsModeOperation", true},
    {"CheckInstallationOptionsOperation", true},
    {"CheckInstallationOptionsAgainOperation", true},
    {"PrepareInstallationFilesOperation", true},
    {"InstallPrerequisiteOperations", false},
    {"InstallMsiOperations", false},
    {"CleanupCacheDirectoriesOperation", true},
};

TEST_F(ConsoleOperations, EveryPhaseOperationHasAMakerOfItsClass) {
    // Installing twice leaves the same makers.
    TolvInstaller::InstallConsoleOperationFactories();
    for (const auto& c : kPhaseOperations) {
        SCOPED_TRACE(c.name);
        TolvInstaller::ConsoleOperations made;
        ASSERT_NO_THROW(made = MakeConsoleOperations(c.name, arguments_));
        if (!c.single) continue;
        ASSERT_EQ(made.size(), 1u);
        ASSERT_TRUE(made.front());
        EXPECT_EQ(made.front()->GetName(), c.name);
    }
}

TEST_F(ConsoleOperations, MakersPassThePhasesArguments) {
    // The user-group check is the one of the agent core.
    const auto groups = MakeConsoleOperations("CheckZivUserGroupsOnRodcOperation", arguments_);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_NE(dynamic_cast<TolvInstaller::CheckZivUserGroupsOnRodcOperation*>(groups.front().get()),
              nullptr);
    // The phases' critical flag reaches the checks that have one.
    for (const char* name : {"CheckHttpProxyOperation", "CheckZivUserGroupsOnRodcOperation",
                             "CheckPersistentCacheOperation"}) {
        for (bool critical : {false, true}) {
            SCOPED_TRACE(std::string(name) + (critical ? " critical" : ""));
            arguments_.critical = critical;
            const auto made = MakeConsoleOperations(name, arguments_);
            ASSERT_EQ(made.size(), 1u);
            const auto* unsafe =
                dynamic_cast<EnterpriseInstaller::UnsafeOperation*>(made.front().get());
            ASSERT_NE(unsafe, nullptr);
            EXPECT_EQ(unsafe->IsCritical(), critical);
        }
    }
    // Without packages and prerequisites the two lists are empty.
    EXPECT_TRUE(MakeConsoleOperations("InstallMsiOperations", arguments_).empty());
    EXPECT_TRUE(MakeConsoleOperations("InstallPrerequisiteOperations", arguments_).empty());
}

TEST_F(ConsoleOperations, ACheckWithoutItsIssueCollectorIsRefused) {
    arguments_.consumer.reset();
    for (const char* name :
         {"CheckConcurrentInstallationOperation", "CheckRebootPendingOperation",
          "CheckInstallationOptionsOperation", "CheckInstallationOptionsAgainOperation"}) {
        SCOPED_TRACE(name);
        try {
            MakeConsoleOperations(name, arguments_);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), 0x00624E20u);
        }
    }
    EXPECT_THROW(MakeConsoleOperations("NoSuchOperation", arguments_), Common::Error);
}

}  // namespace
