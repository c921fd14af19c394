#include "operations/product_settings.h"

#include <utility>

#include "core/resource.h"
#include "core/text.h"
#include "logic/installer_logic_base.h"
#include "start/start_log.h"

namespace TolvInstaller {

ProductSettingsImpl::ProductSettingsImpl(const EnterpriseInstaller::Specification& specification)
    : unit_(specification.Get(u"product")) {}

std::u16string ProductSettingsImpl::GetTargetDir() {
    const std::u16string set = unit_->GetProperty("settings.targetDir");
    return set.empty() ? default_ : set;
}

void ProductSettingsImpl::SetTargetDir(const std::u16string& directory) {
    unit_->SetProperty("settings.targetDir", directory);
}

void ProductSettingsImpl::SetDefaultTargetDir(const std::u16string& directory) {
    default_ = directory;
}

ResolveProductLanguageOperation::ResolveProductLanguageOperation(
    std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)) {}

void ResolveProductLanguageOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    const auto unit = logic_->GetSpecification()->Get(u"product");
    if (!unit->HasProperty("settings.language") || unit->GetProperty("settings.language").empty())
        unit->SetProperty("settings.language",
                          Core::WidenUtf8String(Common::GetMessageCatalogueLanguage()));
    Start::Log("resolved product language: '{0}'.",
               {Start::Utf8(unit->GetProperty("settings.language"))});
}

}  // namespace TolvInstaller
