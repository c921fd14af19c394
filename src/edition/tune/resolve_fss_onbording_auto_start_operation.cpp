#include "edition/resolve_fss_onbording_auto_start_operation.h"

#include <utility>

#include "app/options_processor.h"
#include "app/services/specification.h"
#include "core/format.h"
#include "logging/logging.h"
#include "logic/installer_logic_base.h"

namespace TolvInstaller {

namespace {

void LogInformation(const std::string& text) {
    Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
}

}  // namespace

ResolveFssOnbordingAutoStartOperation::ResolveFssOnbordingAutoStartOperation(
    std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)) {}

void ResolveFssOnbordingAutoStartOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    const auto unit = logic_->GetSpecification()->Find(u"zarurOroZor");
    if (!unit) return;
    const auto options = logic_->GetOptionsProcessor();
    // The option has already written its value into the setting.
    if (options->HasOption("fss-onboarding-auto-start")) {
        LogInformation("The option is specified in the command line. Skipped.");
        return;
    }
    const bool autoStart = !options->HasOption("quiet");
    unit->SetProperty("settings.onboardingAutoStart", autoStart ? u"1" : u"0");
    LogInformation(Common::Format("fss onboarding auto start: '{0}'.", {autoStart ? "1" : "0"}));
}

}  // namespace TolvInstaller
