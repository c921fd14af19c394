// The edition console over the real operation makers and settings
// services: the sample product from a folder, resolved, set up and tuned
// with a registration by token.
#include "app/options_processor.h"
#include "app/system_utilities.h"
#include "cloud/vumo_management.h"
#include "edition/application.h"
#include "edition/console_wizard.h"
#include "edition/installer_logic.h"
#include "edition_test_util.h"
#include "frontend/console_operations.h"
#include "operations/logic_services_factory.h"
#include "support/check_result.h"
#include "support/operations/start_test_util.h"

namespace {

// The console with the phases that need the OpenSSL files, the stand-in's
// installer service or the packages' installation doing nothing.
class ThroughTune : public TolvInstaller::TolvConsoleWizard {
public:
    using TolvConsoleWizard::TolvConsoleWizard;
    void InitializeOpenssl() override {}
    void CheckLaunchConditions() override {}
    void CheckConcurrentInstallation() override {}
    void CheckRebootPending() override {}
    void RollbackSuspendedInstallation(bool) override {}
    void CheckInstallationOpportunity() override {}
    void Install() override {}
};

std::shared_ptr<TolvInstaller::Branding> NeutralBranding() {
    return std::make_shared<editiontest::FixedBranding>();
}

[[nodiscard]] ::testing::AssertionResult Replace(std::string& text, const std::string& from,
                                                 const std::string& to) {
    const auto at = text.find(from);
    CHECK_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    return ::testing::AssertionSuccess();
}

// The sample product with the file-sync agent registering itself, so that
// the command line decides its registration (the product carries no
// credentials of its own).
[[nodiscard]] ::testing::AssertionResult MakeRegisterable(std::string& resources) {
    CHECK_OK(Replace(
        resources, "<field name=\"id\" value=\"zarurOroZor\"/>",
        "<field name=\"id\" value=\"zarurOroZor\"/><field name=\"registration\" value=\"1\"/>"));
    CHECK_OK(Replace(resources, "<field name=\"settings.mode\" value=\"none\"/>",
                     "<field name=\"settings.mode\" value=\"\"/>"));
    return ::testing::AssertionSuccess();
}

class TolvConsoleRun : public ::testing::Test {
protected:
    void SetUp() override {
        EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
        TolvInstaller::SetLogicServicesFactory(TolvInstaller::CreateLogicServicesFactory());
        TolvInstaller::InstallConsoleOperationFactories();
        TolvInstaller::SetBrandingCreators({nullptr, &NeutralBranding});
        winsys::testing::CreateMachine("");
        auto files = starttest::ProductFiles(Core::ConvertToUtf8(GetInstallerVersion()));
        ASSERT_EQ(files.front().first, "resource.xml");
        ASSERT_TRUE(MakeRegisterable(files.front().second));
        starttest::WriteProduct("product", files);
        auto entries = files;
        entries.emplace_back("cert_bundle.pem", "PEM");
        archive_ = std::make_unique<starttest::ArchiveScope>(entries);
    }
    void TearDown() override {
        archive_.reset();
        TolvInstaller::SetBrandingCreators({});
        TolvInstaller::ClearConsoleOperationFactories();
        TolvInstaller::SetLogicServicesFactory(nullptr);
        winsys::testing::LoadProfile("");
        winsys::testing::ResetRegistry();
    }

    // The exit code of the run; the logic is kept.
    unsigned Run(const std::u16string& commandLine) {
        TolvInstaller::TolvApplication application(commandLine, nullptr);
        application.GetOptionsProcessor()->Add(
            std::make_shared<TolvInstaller::InstallerOptionsProvider>());
        logic_ = application.CreateLogic();
        return ThroughTune(logic_).Run();
    }

    std::unique_ptr<starttest::ArchiveScope> archive_;
    std::shared_ptr<TolvInstaller::InstallerLogic> logic_;
};

TEST_F(TolvConsoleRun, ATokenRegistrationIsTunedWithTheRealOperations) {
    fronttest::LogProbe log;
    ASSERT_EQ(Run(u"--quiet --installation-files=C:\\product "
                  u"--reg-address=https://dc.cloud.example --reg-token=t0ken"),
              0u)
        << starttest::Joined(log.Lines());

    const auto lines = log.Lines();
    std::vector<std::string> tune;
    for (auto line = std::find(lines.begin(), lines.end(), "InstallationConsoleWizard::Tune");
         line != lines.end(); ++line) {
        if (*line == "TolvConsoleWizard::Tune" || line->find("' has started.") != std::string::npos)
            tune.push_back(*line);
    }
    std::vector<std::string> expected = {"TolvConsoleWizard::Tune"};
    for (const char* name :
         {"DisableInaccessibleComponentsOperation", "SelectInstalledComponentsOperation",
          "SelectComponentsOperation", "CheckHttpProxyOperation", "ResolveRegistrationOperation",
          "ResolveServiceAccountOperation", "ResolveProductLanguageOperation",
          // The user-group check logs under its base class's name.
          "CheckUserGroupsOnRodcOperation", "ResolveBrandingOperation",
          "ResolveRegistrationAddressOperation", "ResolveFssOnbordingAutoStartOperation",
          "CheckCloudRegistrationOperation"})
        expected.push_back(std::string("Operation '") + name + "' has started.");
    EXPECT_EQ(tune, expected) << starttest::Joined(lines);
    for (const char* line :
         {"mode: 'by-token'.", "address: 'https://dc.cloud.example'.",
          "A registration token is not validated. Skipped", "fss onboarding auto start: '0'."})
        EXPECT_TRUE(starttest::Contains(lines, line)) << line;

    // The registration model is the one over the installation bundle that
    // the set-up operation built.
    const auto model = logic_->GetVumoManagement();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->GetMode(), TolvInstaller::ByToken);
    EXPECT_EQ(model->GetDcAddress(), "https://dc.cloud.example");
    EXPECT_FALSE(model->GetValidationError().GetCode());
}

TEST_F(TolvConsoleRun, WithoutTheManagementServiceAddressTheRunEndsWithTheChecksCode) {
    fronttest::LogProbe log;
    EXPECT_EQ(Run(u"--quiet --installation-files=C:\\product "
                  u"--reg-token=t0ken"),
              0x00627569u)
        << starttest::Joined(log.Lines());
    EXPECT_TRUE(
        starttest::Contains(log.Lines(), "Operation 'CheckCloudRegistrationOperation' failed."));
}

}  // namespace
