#include <map>

#include "app/preset.h"
#include "app/unit_filters.h"
#include "core/messages.h"
#include "domain/memory_inspector_repository.h"
#include "domain/system_machine.h"
#include "inspection/issue_text.h"
#include "logic/installer_logic_base.h"
#include "operations/exchange_inspectors.h"
#include "operations/hyperv_check.h"
#include "operations/inspectors.h"
#include "operations/plan_disabling.h"
#include "operations/plan_messages.h"
#include "operations/system_inspectors.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/disable_components_operation");

namespace TolvInstaller {
namespace {

using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::Narrow;
using InspectorPtr = std::shared_ptr<EnterpriseInstaller::Inspector>;

class ProductAdapter : public EnterpriseInstaller::InstalledProduct {
public:
    explicit ProductAdapter(EnterpriseInstaller::System::ProductPtr product)
        : product_(std::move(product)) {}
    bool IsFeatureInstalled(const std::u16string& feature) const override {
        return product_->IsFeatureInstalled(feature);
    }

private:
    EnterpriseInstaller::System::ProductPtr product_;
};

}  // namespace

std::vector<std::shared_ptr<EnterpriseInstaller::InstalledProduct>>
MachineInstalledProducts::GetRelatedProducts(const std::u16string& upgradeCode) const {
    std::vector<std::shared_ptr<EnterpriseInstaller::InstalledProduct>> products;
    for (auto it = machine_->GetRelatedProducts(
             upgradeCode,
             std::make_shared<InstSupp::EmptyFilter<EnterpriseInstaller::System::ProductPtr>>());
         it->IsValid(); it->Next())
        products.push_back(std::make_shared<ProductAdapter>(it->Value()));
    return products;
}

InspectorPtr CreateInspector(InstallerLogicBase& logic, const std::u16string& name) {
    using namespace EnterpriseInstaller;
    static const std::map<std::u16string, InspectorPtr (*)(InstallerLogicBase&)> kCreators = {
        {u"HYPERV",
         [](InstallerLogicBase&) -> InspectorPtr { return std::make_shared<HyperVInspector>(); }},
        {u"SQL",
         [](InstallerLogicBase&) -> InspectorPtr { return std::make_shared<SqlInspector>(); }},
        {u"EXCHANGE",
         [](InstallerLogicBase&) -> InspectorPtr { return std::make_shared<ExchangeInspector>(); }},
        {u"ACTIVE_DIRECTORY",
         [](InstallerLogicBase&) -> InspectorPtr {
             return std::make_shared<ActiveDirectoryInspector>();
         }},
        {u"OFFICE_365",
         [](InstallerLogicBase&) -> InspectorPtr {
             return std::make_shared<Office365Inspector>();
         }},
        {u"ESX",
         [](InstallerLogicBase&) -> InspectorPtr { return std::make_shared<EsxInspector>(); }},
        {u"WMI_SERVICE",
         [](InstallerLogicBase& l) -> InspectorPtr {
             return std::make_shared<WmiServiceInspector>(l.GetSpecification());
         }},
        {u"WINDOWS7_SP1",
         [](InstallerLogicBase&) -> InspectorPtr {
             return std::make_shared<Windows7Sp1Inspector>();
         }},
        {u"WINDOWS8_1",
         [](InstallerLogicBase&) -> InspectorPtr {
             return std::make_shared<Windows81Inspector>();
         }},
        {u"VC_REDIST_2022",
         [](InstallerLogicBase&) -> InspectorPtr {
             return std::make_shared<VcRedist2022Inspector>();
         }},
        {u"TRAY_MONITOR",
         [](InstallerLogicBase&) -> InspectorPtr {
             return std::make_shared<TrayMonitorInspector>();
         }},
        {u"KESTRIX",
         [](InstallerLogicBase& l) -> InspectorPtr {
             return std::make_shared<KestrixInspector>(
                 std::make_shared<MachineInstalledProducts>(l.GetMachine()));
         }},
        {u"MOBILE_BACKUP",
         [](InstallerLogicBase&) -> InspectorPtr {
             return std::make_shared<MobileBackupInspector>();
         }},
    };
    const auto found = kCreators.find(name);
    return found == kCreators.end() ? nullptr : found->second(logic);
}

void Disabler::Consume(const EnterpriseInstaller::Issue& issue) {
    if (issue.severity != EnterpriseInstaller::kSeverityError) return;
    LogInformation(FormatLine("disabled issue: '{0}'.", {Narrow(issue.text)}));
    selection_->Disable(unit_, issue.text);
    *disabled_ = true;
}

void DisableInaccessibleComponentsOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    const auto specification = logic_->GetSpecification();
    const auto selection = EnterpriseInstaller::CreateSelection(specification);
    auto candidates = InstSupp::CreateAndFilter();
    auto withChecks = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    withChecks->RequireProperty("selection.disabled.checks");
    candidates->Add(withChecks);
    auto enabled = std::make_shared<EnterpriseInstaller::SelectionFilter>(selection);
    enabled->SetDisabled(false);
    candidates->Add(enabled);
    EnterpriseInstaller::MemoryInspectorRepository repository;
    for (const auto& unit : specification->Select(candidates)) {
        bool disabled = false;
        Disabler disabler(unit, selection, &disabled);
        const std::string id = Narrow(unit->GetProperty("id"));
        for (const auto& check :
             EnterpriseInstaller::SplitList(unit->GetProperty("selection.disabled.checks"))) {
            LogInformation(FormatLine("component: '{0}', check: '{1}'.", {id, Narrow(check)}));
            if (!repository.Contains(check)) {
                auto inspector = creator_(*logic_, check);
                if (!inspector) {
                    LogInformation("Invalid check name.");
                    continue;
                }
                repository.Add(check, std::move(inspector));
            }
            repository.GetById(check)->Inspect(disabler);
            if (disabled) break;
        }
    }
}

void DisableUnreachableComponentsOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    const auto preset = logic_->GetPreset();
    if (preset->GetEmbeddedComponents().empty()) return;
    const auto specification = logic_->GetSpecification();
    const auto selection = EnterpriseInstaller::CreateSelection(specification);
    auto components = std::make_shared<
        InstSupp::OrFilter<std::shared_ptr<EnterpriseInstaller::SpecificationUnit>>>();
    for (const char* property : {"msi.feature", "exe.files"}) {
        auto filter = std::make_shared<EnterpriseInstaller::PropertyFilter>();
        filter->RequireProperty(property);
        components->Add(filter);
    }
    const std::u16string reason = Common::GetMessageText(PlanMessages::kUnreachableReason);
    for (const auto& unit : specification->Select(components)) {
        const std::u16string id = unit->GetProperty("id");
        if (preset->IsEmbeddedComponent(id)) continue;
        selection->Disable(unit, reason);
        LogInformation(
            FormatLine("component: '{0}', disabled issue: '{1}'", {Narrow(id), Narrow(reason)}));
    }
}

}  // namespace TolvInstaller
