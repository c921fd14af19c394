#include "edition/application.h"

#include "app/preset.h"
#include "core/error.h"
#include "core/messages.h"
#include "edition/console_wizard.h"
#include "edition/installer_logic.h"
#include "edition/messages.h"

WI_SOURCE_FILE("enterprise/installer/applications/tolv/application");

namespace TolvInstaller {

TolvApplication::~TolvApplication() = default;

std::shared_ptr<InstallerLogic> TolvApplication::CreateLogic() {
    auto logic = std::make_shared<InstallerLogic>();
    logic->SetOptionsProcessor(GetOptionsProcessor());
    logic->SetPreset(std::make_shared<ZarurOroZorInstallerPreset>());
    return logic;
}

std::unique_ptr<WizardBase> TolvApplication::CreateWizard() {
    throw Common::Error::ErrorWithText(
        WI_LOCATION_AT("TolvInstaller::TolvApplication::CreateWizard", __LINE__),
        kErrorWizardUnavailable, Common::GetMessageText(EditionMessages::kWizardUnavailable));
}

std::unique_ptr<ConsoleWizardBase> TolvApplication::CreateConsoleWizard() {
    return std::make_unique<TolvConsoleWizard>(CreateLogic());
}

std::unique_ptr<Application> CreateTolvApplication(const std::u16string& commandLine,
                                                   HINSTANCE instance) {
    return std::make_unique<TolvApplication>(commandLine, instance);
}

}  // namespace TolvInstaller
