// The edition's application object: a fresh logic and preset for every
// front-end, the console front-end and the cloud wizard.
#include "edition/application.h"

#include "app/log_channels.h"
#include "app/options_processor.h"
#include "app/preset.h"
#include "core/text.h"
#include "edition/console_wizard.h"
#include "edition/installer_logic.h"
#include "edition/wizard/executor.h"
#include "edition/wizard/tolv_wizard.h"
#include "logging/logging.h"
#include "support/logging/logging_test_util.h"
#include "support/operations/operations_test_util.h"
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

TEST(TolvApplication, TheWizardIsTheCloudWizardOverANewLogicOfItsOwn) {
    const auto application = TolvInstaller::CreateTolvApplication(u"", nullptr);
    const std::unique_ptr<TolvInstaller::WizardBase> first = application->CreateWizard();
    const std::unique_ptr<TolvInstaller::WizardBase> second = application->CreateWizard();
    auto* a = dynamic_cast<TolvInstaller::TolvWizard*>(first.get());
    auto* b = dynamic_cast<TolvInstaller::TolvWizard*>(second.get());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->GetLogic(), b->GetLogic());
    ASSERT_TRUE(std::dynamic_pointer_cast<TolvInstaller::InstallerLogic>(a->GetLogic()));
    EXPECT_EQ(a->GetLogic()->GetOptionsProcessor(), application->GetOptionsProcessor());
    EXPECT_TRUE(std::dynamic_pointer_cast<TolvInstaller::ZarurOroZorInstallerPreset>(
        a->GetLogic()->GetPreset()));
    // Its batches are the edition's executor.
    auto* batches = dynamic_cast<TolvInstaller::ExecutorBatches*>(&a->GetBatches());
    ASSERT_NE(batches, nullptr);
    EXPECT_NE(dynamic_cast<TolvInstaller::InstallerLogicExecutor*>(&batches->GetExecutor()),
              nullptr);
}

}  // namespace
