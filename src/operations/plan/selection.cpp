/*
 * Decides which components of the specification are selected. One operation marks what the machine
 * already has, either directly or through an older feature that a component replaces, and fails if
 * this installer does not embed such a component. The other applies the user's add and remove
 * lists, or falls back on the preset's defaults and main component. Both write their result into
 * the specification shared through the logic object. User lists are first tried on a copy and then
 * merged, and component groups have to be loaded before any list is expanded.
 */
#include <set>

#include "app/preset.h"
#include "app/unit_filters.h"
#include "core/format.h"
#include "core/messages.h"
#include "domain/experts.h"
#include "domain/feature_product_mapping.h"
#include "domain/memory_specification.h"
#include "domain/system_machine.h"
#include "inspection/issue_text.h"
#include "logic/installer_logic_base.h"
#include "operations/plan_messages.h"
#include "operations/plan_selection.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/select_components_operation");

namespace TolvInstaller {
namespace {

using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::Narrow;
using Unit = std::shared_ptr<EnterpriseInstaller::SpecificationUnit>;

// Returns the error instead of throwing it, so the throw stays visible at the call and the
// location carries the caller's line.
Common::Error UnreachableError(const std::u16string& id, std::uint32_t line) {
    return Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("TolvInstaller::SelectInstalledComponentsOperation::Execute", line),
        kComponentUnreachable,
        Common::FormatW(Common::GetMessageText(PlanMessages::kComponentUnreachable), {id}));
}

// The names of a ',' list, empty items left out.
std::vector<std::u16string> SplitNames(const std::u16string& value) {
    // For "a,,b" start takes the values 0, 2 and 3: "a" is kept, the empty item at 2 is dropped,
    // "b" runs to the end, and start becomes 5, which ends the loop. Spaces are not trimmed, so
    // "a, b" gives " b" as its second name.
    std::vector<std::u16string> names;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t comma = value.find(u',', start);
        if (comma == std::u16string::npos) comma = value.size();
        if (comma > start) names.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

bool HasValue(const Unit& unit, const char* name, const std::u16string& value) {
    // The presence test comes first, so a missing property simply counts as not equal and is not
    // read.
    return unit->HasProperty(name) && unit->GetProperty(name) == value;
}

}  // namespace

// An unreachable component found by the first step throws, and the second step then does not run.
void SelectInstalledComponentsOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    SelectUpgradedComponents();
    SelectReplacedComponents();
}

// Walks the units that the component filter passes for the given installation state and selects
// each one in the live specification. Units selected before a throw stay selected; nothing here
// rolls them back.
void SelectInstalledComponentsOperation::SelectUpgradedComponents() {
    const auto specification = logic_->GetSpecification();
    const auto selection = EnterpriseInstaller::CreateSelection(specification);
    auto installed =
        std::make_shared<EnterpriseInstaller::ComponentFilter>(logic_->GetComponentExpert());
    installed->SetInstallationStateMask(2);
    const auto preset = logic_->GetPreset();
    for (const auto& unit : specification->Select(installed)) {
        const std::u16string id = unit->GetProperty("id");
        // Tested before selecting, because an installed component that this installer does not
        // embed could not be carried over. Stopping here keeps it from being dropped unnoticed.
        if (!preset->IsEmbeddedComponent(id)) {
            LogInformation(
                FormatLine("'{0}' is installed but unreachable in this installer.", {Narrow(id)}));
            throw UnreachableError(id, __LINE__);
        }
        LogInformation(FormatLine("'{0}' selected.", {Narrow(id)}));
        selection->Select(unit);
    }
}

// Follows a chain for every unit that names both a feature and the feature it replaces: the
// package that has the new feature, that package's major upgrade rows, and the related products
// each row covers. A product on which the old feature is installed causes the new component to be
// selected.
void SelectInstalledComponentsOperation::SelectReplacedComponents() {
    const auto specification = logic_->GetSpecification();
    const auto selection = EnterpriseInstaller::CreateSelection(specification);
    auto replacing = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    replacing->RequireProperty("msi.feature");
    replacing->RequireProperty("msi.replacedFeature");
    const auto preset = logic_->GetPreset();
    const auto repository = logic_->GetPackageRepository();
    const auto machine = logic_->GetMachine();
    for (const auto& unit : specification->Select(replacing)) {
        const std::u16string feature = unit->GetProperty("msi.feature");
        const std::u16string replaced = unit->GetProperty("msi.replacedFeature");
        const auto package = repository->GetPackageByFeature(feature);
        // Rows that only detect a product are left out, since such a product is not replaced by
        // the upgrade and its features need no successor.
        auto notDetectOnly = std::make_shared<EnterpriseInstaller::Msi::UpgradeFilter>();
        notDetectOnly->SetExcludedAttributes(2);
        InstSupp::FilteredIterator<EnterpriseInstaller::Msi::MajorUpgrade> rows(
            std::shared_ptr<EnterpriseInstaller::Msi::MajorUpgradeIterator>(
                package->GetMajorUpgrades()),
            notDetectOnly);
        for (; rows.IsValid(); rows.Next()) {
            const EnterpriseInstaller::Msi::MajorUpgrade row = rows.Value();
            auto filter =
                std::make_shared<InstSupp::AndFilter<EnterpriseInstaller::System::ProductPtr>>();
            // Both conditions must hold: the product falls under this upgrade row, and it passes
            // the filter for the replaced feature.
            filter->Add(std::make_shared<EnterpriseInstaller::System::UpgradedProductFilter>(row));
            filter->Add(
                std::make_shared<EnterpriseInstaller::System::FeatureProductFilter>(replaced));
            for (auto products = machine->GetRelatedProducts(row.UpgradeCode, filter);
                 products->IsValid(); products->Next()) {
                const auto product = products->Value();
                // A product that already has the new feature is no case of replacement, and an old
                // feature that is known but not installed gives no reason to select its successor.
                if (product->HasFeature(feature) || !product->IsFeatureInstalled(replaced))
                    continue;
                const std::u16string id = unit->GetProperty("id");
                const std::vector<std::string> args = {Narrow(id), Narrow(replaced),
                                                       Narrow(product->GetName())};
                // Checked only once a matching product is found, so a component missing from this
                // installer does no harm on machines where the old feature is not in use.
                if (!preset->IsEmbeddedComponent(id)) {
                    LogInformation(FormatLine(
                        "'{0}' (feature '{1}' of product '{2}') is installed but unreachable in "
                        "this installer.",
                        args));
                    throw UnreachableError(id, __LINE__);
                }
                LogInformation(FormatLine(
                    "'{0}' selected because feature '{1}' of product '{2}' is installed.", args));
                // The same unit can be selected more than once when several rows or products match
                // it.
                selection->Select(unit);
            }
        }
    }
}

SelectComponentsOperation::SelectComponentsOperation(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)),
      conditions_(std::make_shared<EnterpriseInstaller::DefaultSelectionConditionsFactory>()) {}

// The order sets the priority: a user request settles everything, then a clean machine gets the
// defaults, then an upgrade adds new defaults. Groups come first because the names in a request
// may be group names.
void SelectComponentsOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    LoadComponentGroups();
    if (ApplyUserRequest()) return;
    const auto expert = logic_->GetProductExpert();
    if (expert->IsNothingInstalled()) {
        // The default list alone decides on a clean machine, as this path returns before the
        // mandatory step.
        SelectDefaultComponents();
        return;
    }
    if (expert->IsUpgrade()) SelectNewDefaultComponents();
    SelectMandatoryComponent();
}

void SelectComponentsOperation::LoadComponentGroups() {
    // Starts afresh, so a repeated run does not keep groups from the previous one.
    groups_.clear();
    auto filter = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    filter->RequireProperty("componentGroup.name");
    for (const auto& unit : logic_->GetSpecification()->Select(filter)) {
        // A group without members is still registered, so its name is recognised as a group and
        // not looked up as a component id.
        const std::u16string members = unit->HasProperty("componentGroup.members")
                                           ? unit->GetProperty("componentGroup.members")
                                           : std::u16string();
        groups_.emplace(unit->GetProperty("componentGroup.name"),
                        EnterpriseInstaller::SplitList(members));
    }
}

// Returns true when the selection is settled and Execute must not add defaults. That covers a
// non-empty add or remove list and also a continued run, whose selection is left as it stands.
bool SelectComponentsOperation::ApplyUserRequest() {
    const auto settings = logic_->GetSpecification()->Find(u"intermediateSettings");
    if (!settings) return false;
    if (HasValue(settings, "continue", u"1")) return true;
    const Specification request = MakeRequestSpecification();
    bool requested = false;
    // Additions are applied before removals, so removal wins for a name in both lists: adding
    // "a,b" and removing "b" selects both and then deselects "b".
    for (const auto& [property, select] :
         {std::pair<const char*, bool>{"components.add", true}, {"components.remove", false}}) {
        if (!settings->HasProperty(property)) continue;
        const std::u16string value = settings->GetProperty(property);
        // An empty list counts as no request, so the defaults still apply.
        if (value.empty()) continue;
        requested = true;
        SelectComponentList(request, SplitNames(value), select);
    }
    if (!requested) return false;
    MergeUserSelection(request, HasValue(settings, "components.strictComponentSelection", u"1"));
    return true;
}

// Works on a clone, so the live selection stays untouched until the merge. Disabled units are
// enabled in the clone, which lets the request be recorded in full; whether a unit may really be
// selected is judged later against the live specification.
SelectComponentsOperation::Specification SelectComponentsOperation::MakeRequestSpecification() {
    const Specification copy = EnterpriseInstaller::CloneSpecification(logic_->GetSpecification());
    const auto selection = EnterpriseInstaller::CreateSelection(copy);
    auto disabled = std::make_shared<EnterpriseInstaller::SelectionFilter>(selection);
    disabled->SetDisabled(true);
    for (const auto& unit : copy->Select(disabled)) unit->SetProperty("selection.disabled", u"0");
    return copy;
}

void SelectComponentsOperation::SelectComponentList(const Specification& specification,
                                                    const std::vector<std::u16string>& names,
                                                    bool select) {
    // The set removes duplicates and orders the ids by value, not as the user gave them. With
    // group g = {a, b}, the names "g" and "a" yield just a and b.
    std::set<std::u16string> ids;
    for (const auto& name : names) {
        const auto group = groups_.find(name);
        // Groups are looked up first, so a group name hides a component with the same id.
        if (group == groups_.end()) {
            ids.insert(name);
        } else {
            ids.insert(group->second.begin(), group->second.end());
        }
    }
    const auto selection = EnterpriseInstaller::CreateSelection(specification);
    for (const auto& id : ids) {
        const auto unit = specification->Find(id);
        // Ids the specification does not know are skipped without an error or a log line.
        if (!unit) continue;
        LogInformation(FormatLine(select ? "'{0}' selected." : "'{0}' deselected.", {Narrow(id)}));
        if (select) {
            selection->Select(unit);
        } else {
            selection->Deselect(unit);
        }
    }
}

// Carries the request over in both directions: a unit selected in the copy is selected live, and
// one not selected there is deselected. A throw part way leaves the units merged so far as they
// are.
void SelectComponentsOperation::MergeUserSelection(const Specification& request, bool strict) {
    const Specification live = logic_->GetSpecification();
    const auto requested = EnterpriseInstaller::CreateSelection(request);
    const auto current = EnterpriseInstaller::CreateSelection(live);
    for (const auto& unit :
         request->Select(std::make_shared<EnterpriseInstaller::SelectionFilter>(requested))) {
        const std::u16string id = unit->GetProperty("id");
        const auto liveUnit = live->Get(id);
        const bool selected = requested->IsSelected(unit);
        std::u16string reason;
        // Must ask the live selection, because the disabled marks were cleared in the copy.
        // Without strict mode the conflict is not examined here, and the unit goes straight to
        // Select.
        if (strict && selected && current->IsDisabled(liveUnit, &reason)) {
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("TolvInstaller::SelectComponentsOperation::MergeUserSelection",
                               __LINE__),
                kComponentDisabled,
                Common::FormatW(Common::GetMessageText(PlanMessages::kComponentDisabled),
                                {id, reason}));
        }
        if (selected) {
            current->Select(liveUnit);
        } else {
            current->Deselect(liveUnit);
        }
    }
}

// An empty condition means the component is always a default. All conditions are evaluated before
// the first selection is made, and the shared list routine also expands ids that are group names.
void SelectComponentsOperation::SelectDefaultComponents() {
    std::vector<std::u16string> ids;
    for (const auto& [id, condition] : logic_->GetPreset()->GetComponentChecks())
        if (condition.empty() || EvaluateCondition(condition)) ids.push_back(id);
    SelectComponentList(logic_->GetSpecification(), ids, true);
}

// Offers only components whose feature the installed product does not have. A feature it does have
// is passed over, so this step does not bring back one that was left out earlier.
void SelectComponentsOperation::SelectNewDefaultComponents() {
    const auto product = logic_->GetProductExpert()->GetProduct();
    if (!product) return;
    const auto specification = logic_->GetSpecification();
    const auto selection = EnterpriseInstaller::CreateSelection(specification);
    for (const auto& [id, condition] : logic_->GetPreset()->GetComponentChecks()) {
        const auto unit = specification->Find(id);
        if (!unit || !unit->HasProperty("msi.feature")) continue;
        if (product->HasFeature(unit->GetProperty("msi.feature"))) continue;
        // Evaluated last, so conditions run, and write to the log, only for components that are
        // really new.
        if (!condition.empty() && !EvaluateCondition(condition)) continue;
        LogInformation(FormatLine("'{0}' selected as a default new component.", {Narrow(id)}));
        selection->Select(unit);
    }
}

// Does nothing when the preset names no main component or the specification does not contain it.
void SelectComponentsOperation::SelectMandatoryComponent() {
    const std::u16string id = logic_->GetPreset()->GetMainComponent();
    if (id.empty()) return;
    const auto specification = logic_->GetSpecification();
    const auto unit = specification->Find(id);
    if (!unit) return;
    LogInformation(FormatLine("'{0}' selected as a mandatory component.", {Narrow(id)}));
    EnterpriseInstaller::CreateSelection(specification)->Select(unit);
}

bool SelectComponentsOperation::EvaluateCondition(const std::string& name) {
    const auto condition = conditions_->Create(name);
    if (!condition) {
        LogInformation(FormatLine("Condition '{0}' is not found.", {name}));
        // An unknown condition counts as met, so a misspelled name leaves the component selectable
        // instead of silently dropping it.
        return true;
    }
    const bool value = condition->Evaluate();
    LogInformation(FormatLine("condition: '{0}', value: '{1}'.", {name, value ? "1" : "0"}));
    return value;
}

}  // namespace TolvInstaller
