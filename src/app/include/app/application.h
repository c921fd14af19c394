// The application object and its run sequence, and the body of the
// program entry.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/services/installer_services.h"
#include "winsys/base.h"

namespace TolvInstaller {

class OptionsProcessor;

// The exit code after a standard exception, and the cancel code looked for
// in the error of a failed wizard run.
constexpr std::uint32_t kExitStandardException = 0x00627530;
constexpr std::uint32_t kErrorCanceled = 0x00627539;
// The exit code of a run without --quiet where nobody can see the wizard.
constexpr std::uint32_t kErrorWizardNeedsDisplay = 0x006275C1;

class Application {
public:
    Application(const std::u16string& commandLine, HINSTANCE instance);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    virtual ~Application();

    // Each returns a new front-end bound to a new installer logic.
    virtual std::unique_ptr<WizardBase> CreateWizard() = 0;
    virtual std::unique_ptr<ConsoleWizardBase> CreateConsoleWizard() = 0;

    // Runs the installer and returns the exit code; lets no Common::Error
    // or standard exception escape.
    std::uint32_t Run();

    std::shared_ptr<OptionsProcessor> GetOptionsProcessor() const { return processor_; }
    HINSTANCE GetInstance() const { return instance_; }

private:
    std::uint32_t RunFrontEnd(bool gui);

    std::shared_ptr<OptionsProcessor> processor_;
    HINSTANCE instance_;
};

using ApplicationFactory =
    std::function<std::unique_ptr<Application>(const std::u16string&, HINSTANCE)>;

// The program entry's work: the console channel, the start line, the
// application from the factory, its run and the completion line on the
// console channel. Returns the exit code.
std::uint32_t RunInstaller(HINSTANCE instance, const char16_t* commandLine,
                           const ApplicationFactory& createApplication);

}  // namespace TolvInstaller
