// The edition's application object: a fresh logic and preset for every
// front-end, and the interactive installation refused with a clear code.
#include "edition/application.h"

#include "app/log_channels.h"
#include "app/options_processor.h"
#include "app/preset.h"
#include "core/text.h"
#include "edition/console_wizard.h"
#include "edition/installer_logic.h"
#include "logging/logging.h"
#include "logging/logging_test_util.h"
#include "operations/operations_test_util.h"
#include "winsys/testing.h"

namespace {

TEST(TolvApplication, EachConsoleFrontEndGetsItsOwnLogicAndPreset) {
    winsys::testing::LoadProfile("");
    const auto application = TolvInstaller::CreateTolvApplication(u"--quiet", nullptr);
    auto* tolv = dynamic_cast<TolvInstaller::TolvApplication*>(application.get());
    ASSERT_TRUE(tolv);

    const auto first = application->CreateConsoleWizard();
    const auto second = application->CreateConsoleWizard();
    ASSERT_TRUE(dynamic_cast<TolvInstaller::TolvConsoleWizard*>(first.get()));
    ASSERT_TRUE(dynamic_cast<TolvInstaller::TolvConsoleWizard*>(second.get()));
    const auto a = std::dynamic_pointer_cast<TolvInstaller::InstallerLogic>(first->GetLogic());
    const auto b = std::dynamic_pointer_cast<TolvInstaller::InstallerLogic>(second->GetLogic());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_NE(a->GetPreset(), b->GetPreset());
    for (const auto& logic : {a, b}) {
        // Bound to its shared owner, over the application's options.
        EXPECT_EQ(logic->shared_from_this(), logic);
        EXPECT_EQ(logic->GetOptionsProcessor(), application->GetOptionsProcessor());
        ASSERT_TRUE(std::dynamic_pointer_cast<TolvInstaller::ZarurOroZorInstallerPreset>(
            logic->GetPreset()));
    }
    // A logic lives as long as the front-end that holds it.
    const std::weak_ptr<TolvInstaller::InstallerLogic> watched = tolv->CreateLogic();
    EXPECT_TRUE(watched.expired());
}

TEST(TolvApplication, TheInteractiveInstallationIsRefused) {
    const auto application = TolvInstaller::CreateTolvApplication(u"", nullptr);
    try {
        application->CreateWizard();
        ADD_FAILURE() << "a wizard was made";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), TolvInstaller::kErrorWizardUnavailable);
        EXPECT_NE(error.ToUtf8String().find(
                      "The interactive installation is not available. Run the installer with "
                      "--quiet."),
                  std::string::npos)
            << error.ToUtf8String();
    }
}

// The whole program entry without `--quiet`: the run ends with the code and
// says why in its log.
TEST(TolvApplication, AProgramRunWithoutQuietEndsWithTheCode) {
    winsys::testing::LoadProfile("");
    Logging::RemoveChannel(Logging::AllChannels());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const std::uint32_t code =
        TolvInstaller::RunInstaller(nullptr, u"", &TolvInstaller::CreateTolvApplication);
    std::string console = ::testing::internal::GetCapturedStdout();
    console += ::testing::internal::GetCapturedStderr();
    Logging::RemoveChannel(Logging::AllChannels());
    EXPECT_EQ(code, TolvInstaller::kErrorWizardUnavailable);
    EXPECT_NE(console.find("The installer is completed with code '" +
                           std::to_string(TolvInstaller::kErrorWizardUnavailable) + "'."),
              std::string::npos)
        << console;
    const std::string log =
        logtest::ReadMachineFile(Core::ConvertToUtf8(TolvInstaller::GetBootstrapperLogPath()));
    EXPECT_NE(log.find("Run the installer with --quiet."), std::string::npos) << log;
}

}  // namespace
