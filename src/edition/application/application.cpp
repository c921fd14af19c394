/*
 * Assembles the edition's front-ends from their parts. CreateLogic prepares the logic, and the
 * graphical wizard shares that one object with the executor of its batches, so both work on the
 * same state; the console wizard gets its logic directly.
 */
#include "edition/application.h"

#include "app/preset.h"
#include "edition/console_wizard.h"
#include "edition/installer_logic.h"
#include "edition/wizard/executor.h"
#include "edition/wizard/tolv_wizard.h"

namespace TolvInstaller {

TolvApplication::~TolvApplication() = default;

std::shared_ptr<InstallerLogic> TolvApplication::CreateLogic() {
    auto logic = std::make_shared<InstallerLogic>();
    logic->SetOptionsProcessor(GetOptionsProcessor());
    logic->SetPreset(std::make_shared<ZarurOroZorInstallerPreset>());
    return logic;
}

std::unique_ptr<WizardBase> TolvApplication::CreateWizard() {
    std::shared_ptr<InstallerLogic> logic = CreateLogic();
    // The executor must take its copy of the pointer before the wizard's construction moves it
    // away below; in the other order it would receive null.
    auto batches =
        std::make_unique<ExecutorBatches>(std::make_unique<InstallerLogicExecutor>(logic));
    return std::make_unique<TolvWizard>(std::move(logic), std::move(batches));
}

std::unique_ptr<ConsoleWizardBase> TolvApplication::CreateConsoleWizard() {
    return std::make_unique<TolvConsoleWizard>(CreateLogic());
}

std::unique_ptr<Application> CreateTolvApplication(const std::u16string& commandLine,
                                                   HINSTANCE instance) {
    return std::make_unique<TolvApplication>(commandLine, instance);
}

}  // namespace TolvInstaller
