#include "operations/refine_cmd_help.h"

#include <utility>

#include "app/services/specification.h"
#include "app/unit_filters.h"
#include "core/format.h"
#include "core/messages.h"
#include "logic/installer_logic_base.h"

namespace TolvInstaller {

namespace {

constexpr std::uint32_t kMsgSupportedGroups = 5177;

std::u16string Line(const std::u16string& id, const std::u16string& text) {
    return Common::FormatMessage(std::u16string(u"\n      {0} - {1}"), id, text);
}

std::u16string Property(const EnterpriseInstaller::SpecificationUnit& unit, const char* name) {
    return unit.HasProperty(name) ? unit.GetProperty(name) : std::u16string();
}

}  // namespace

RefineCmdHelpOperation::RefineCmdHelpOperation(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)) {}

void RefineCmdHelpOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    const auto specification = logic_->GetSpecification();
    const auto options = specification->Find(u"componentsOptions");
    if (!options) return;
    std::u16string description = options->GetProperty("add-components.description");

    auto filter = std::make_shared<EnterpriseInstaller::SelectionFilter>(
        EnterpriseInstaller::CreateSelection(specification));
    filter->SetSupportive(false);
    for (const auto& unit : specification->Select(filter))
        description += Line(Property(*unit, "id"), Property(*unit, "displayName"));

    bool heading = false;
    for (const auto& unit : specification->Select(nullptr)) {
        if (!unit->HasProperty("componentGroup.name")) continue;
        if (!heading) {
            description += u"\n\n";
            description += Common::GetMessageText(kMsgSupportedGroups);
            heading = true;
        }
        description += Line(unit->GetProperty("componentGroup.name"),
                            Property(*unit, "componentGroup.description"));
    }
    options->SetProperty("add-components.description", description);
}

}  // namespace TolvInstaller
