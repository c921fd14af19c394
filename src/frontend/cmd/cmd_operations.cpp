#include "frontend/cmd_operations.h"

#include <set>

#include "app/option_checks.h"
#include "app/options_processor.h"
#include "app/services/specification.h"
#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "frontend/messages.h"
#include "logic/installer_logic_base.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/cmd_operations");

namespace TolvInstaller {

namespace {

[[noreturn]] void ThrowSettingsNotFound(const std::string& key, std::uint32_t line) {
    throw Common::Error::ErrorWithText(
        WI_LOCATION_AT("ApplyCmdOperation::Execute", line), kErrorSettingsNotFound,
        Common::FormatMessage(Common::GetMessageText(FrontendMessages::kSettingsNotFound), key)
            .c_str());
}

}  // namespace

ApplyCmdOperation::ApplyCmdOperation(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)) {}

void ApplyCmdOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    const std::shared_ptr<OptionsProcessor> processor = logic_->GetOptionsProcessor();
    const std::shared_ptr<EnterpriseInstaller::Specification> specification =
        logic_->GetSpecification();
    for (const OptionDescriptor& option : processor->GetOptions()) {
        if (option.property.empty() || !processor->HasOption(option.name)) continue;
        const std::size_t dot = option.property.find('.');
        if (dot == std::string::npos) ThrowSettingsNotFound(option.property, __LINE__);
        const std::u16string unitId = Core::ConvertFromUtf8(option.property.substr(0, dot));
        const std::string property = option.property.substr(dot + 1);
        const std::shared_ptr<EnterpriseInstaller::SpecificationUnit> unit =
            specification->Find(unitId);
        if (!unit || !unit->HasProperty(property)) ThrowSettingsNotFound(option.property, __LINE__);
        unit->SetProperty(property, option.takesValue ? processor->GetOption(option.name) : u"1");
    }
}

InitializeCmdOperation::InitializeCmdOperation(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)) {}

void InitializeCmdOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    logic_->GetOptionsProcessor()->Add(
        std::make_shared<SettingsOptionsProvider>(logic_->GetSpecification()));
}

VerifyCmdOperation::VerifyCmdOperation(std::shared_ptr<InstallerLogicBase> logic,
                                       std::shared_ptr<IssueConsumer> consumer)
    : logic_(std::move(logic)), consumer_(std::move(consumer)) {}

void VerifyCmdOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    const std::shared_ptr<OptionsProcessor> processor = logic_->GetOptionsProcessor();
    auto factory = std::make_shared<OptionsChecksFactory>(processor, logic_->GetSpecification());
    if (auto check = factory->Create("UNRECOGNIZED_OPTIONS")) check->Run(*consumer_);
    std::set<std::string> names;
    for (const OptionDescriptor& option : processor->GetOptions()) {
        if (!option.check.empty() && processor->HasOption(option.name)) names.insert(option.check);
    }
    for (const std::string& name : names) {
        if (auto check = factory->Create(name)) check->Run(*consumer_);
    }
}

}  // namespace TolvInstaller
