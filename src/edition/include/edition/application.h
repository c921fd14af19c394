// The cloud edition's application object: each front-end it makes gets a
// fresh edition logic with the file-sync agent's preset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/application.h"

namespace TolvInstaller {

class InstallerLogic;

class TolvApplication : public Application {
public:
    TolvApplication(const std::u16string& commandLine, HINSTANCE instance)
        : Application(commandLine, instance) {}
    ~TolvApplication() override;

    // The cloud wizard over a new logic and the edition's batches.
    std::unique_ptr<WizardBase> CreateWizard() override;
    std::unique_ptr<ConsoleWizardBase> CreateConsoleWizard() override;

    // A new logic under its own shared owner, with the application's
    // options processor and a preset of its own.
    std::shared_ptr<InstallerLogic> CreateLogic();
};

std::unique_ptr<Application> CreateTolvApplication(const std::u16string& commandLine,
                                                   HINSTANCE instance);

}  // namespace TolvInstaller
