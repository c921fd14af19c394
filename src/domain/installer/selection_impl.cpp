// The component selection and its cascades. Termination: Select sets the
// state before it follows relations and does nothing on a selected unit;
// Deselect clears it first and does nothing on an unselected unit; the
// disable cascade sets the flag first and its queries skip flagged units.
#include "domain/selection_impl.h"

#include "app/unit_filters.h"
#include "core/format.h"
#include "core/messages.h"

// Keeps the selected and disabled states of components as properties of the specification's units.
// Select pulls in what a unit depends on and its supportive extensions. Deselect drops the
// dependants, then the supportive dependencies and the extensions that nothing selected holds any
// longer. Disable deselects first and then flags the unit together with what cannot stand without
// it. A unit lists the ids it depends on or extends; the opposite direction is found by querying
// the specification.
WI_SOURCE_FILE("enterprise/installer/domain/installer/impl/selection_impl");

namespace EnterpriseInstaller {

namespace {

// "1" is selected and "0" is not; a unit without this property takes no part in selection, and the
// queries that go through EnsureSelectable throw on it.
constexpr const char* kState = "selection.state";
constexpr const char* kDisabled = "selection.disabled";
constexpr const char* kReason = "selection.disabled.reason";
// Tested by presence alone, so the value does not matter.
constexpr const char* kSupportive = "selection.supportive";
constexpr const char* kDepends = "selection.depends";
constexpr const char* kExtends = "selection.extends";

// The units whose list property names the unit's id, with the extra
// criteria the caller adds.
std::shared_ptr<PropertyFilter> Listing(const char* property,
                                        const std::shared_ptr<SpecificationUnit>& unit) {
    auto filter = std::make_shared<PropertyFilter>();
    filter->RequireListItem(property, unit->GetProperty("id"));
    return filter;
}

std::vector<std::u16string> ListOf(const std::shared_ptr<SpecificationUnit>& unit,
                                   const char* property) {
    return unit->HasProperty(property) ? SplitList(unit->GetProperty(property))
                                       : std::vector<std::u16string>{};
}

}  // namespace

SelectionImpl::SelectionImpl(std::shared_ptr<Specification> specification)
    : specification_(std::move(specification)) {}

void SelectionImpl::EnsureSelectable(const std::shared_ptr<SpecificationUnit>& unit) const {
    if (!IsSelectable(unit)) {
        throw InternalError(WI_LOCATION_AT("SelectionImpl::EnsureSelectable", __LINE__));
    }
}

bool SelectionImpl::IsSelectable(const std::shared_ptr<SpecificationUnit>& unit) const {
    // A null unit is a programming error here and not merely an unselectable one, hence the
    // exception instead of false.
    if (!unit) throw InternalError(WI_LOCATION_AT("SelectionImpl::IsSelectable", __LINE__));
    return unit->HasProperty(kState);
}

bool SelectionImpl::IsSelected(const std::shared_ptr<SpecificationUnit>& unit) const {
    EnsureSelectable(unit);
    return unit->GetProperty(kState) == u"1";
}

bool SelectionImpl::IsDisabled(const std::shared_ptr<SpecificationUnit>& unit,
                               std::u16string* reason) const {
    EnsureSelectable(unit);
    // The caller's reason string is written only for a disabled unit; when the answer is false it
    // keeps its old content.
    if (!unit->HasProperty(kDisabled) || unit->GetProperty(kDisabled) != u"1") return false;
    if (reason) *reason = unit->HasProperty(kReason) ? unit->GetProperty(kReason) : u"";
    return true;
}

bool SelectionImpl::IsSupportive(const std::shared_ptr<SpecificationUnit>& unit) const {
    EnsureSelectable(unit);
    return unit->HasProperty(kSupportive);
}

// Counts only units that depend on this one. A selected unit that merely extends it does not make
// it needed.
bool SelectionImpl::IsNeededBySelected(const std::shared_ptr<SpecificationUnit>& unit) const {
    auto filter = Listing(kDepends, unit);
    filter->RequireValue(kState, u"1");
    return specification_->Any(filter);
}

template <class Test>
bool SelectionImpl::AnyListed(const std::shared_ptr<SpecificationUnit>& unit, const char* property,
                              Test test) const {
    // Ids the specification does not find are passed over, and a unit without the property gives
    // false.
    for (const auto& id : ListOf(unit, property)) {
        auto listed = specification_->Find(id);
        if (listed && test(listed)) return true;
    }
    return false;
}

void SelectionImpl::Select(const std::shared_ptr<SpecificationUnit>& unit) {
    if (IsSelected(unit) || IsDisabled(unit)) return;
    unit->SetProperty(kState, u"1");
    // Dependencies are followed whether supportive or not. An id that is not found is skipped, but
    // a unit that is found must be selectable, or the nested call throws.
    for (const auto& id : ListOf(unit, kDepends)) {
        if (auto dependency = specification_->Find(id)) Select(dependency);
    }
    auto extensions = Listing(kExtends, unit);
    // Only supportive extensions come along by themselves; an ordinary one waits for its own
    // Select.
    extensions->RequireProperty(kSupportive);
    extensions->RequireValue(kState, u"0");
    for (const auto& extension : specification_->Select(extensions)) Select(extension);
}

void SelectionImpl::Deselect(const std::shared_ptr<SpecificationUnit>& unit) {
    if (!IsSelected(unit)) return;
    unit->SetProperty(kState, u"0");

    auto dependants = Listing(kDepends, unit);
    dependants->RequireValue(kState, u"1");
    for (const auto& dependant : specification_->Select(dependants)) Deselect(dependant);

    // The unit's state is already "0", so it no longer counts as needing its dependencies.
    // Example: A and C both depend on the supportive B. Deselecting A keeps B, because C is still
    // selected; deselecting C afterwards finds no selected dependant, and B goes as well. A
    // dependency that is not supportive stays selected.
    for (const auto& id : ListOf(unit, kDepends)) {
        auto dependency = specification_->Find(id);
        if (dependency && IsSelected(dependency) && IsSupportive(dependency) &&
            !IsNeededBySelected(dependency)) {
            Deselect(dependency);
        }
    }

    auto extensions = Listing(kExtends, unit);
    extensions->RequireValue(kState, u"1");
    // An extension of several units stays while one of them is selected. If X extends A and B,
    // deselecting A keeps X; deselecting B then drops X, unless a selected unit depends on it.
    for (const auto& extension : specification_->Select(extensions)) {
        const bool extendsSelected =
            AnyListed(extension, kExtends, [this](const auto& u) { return IsSelected(u); });
        if (!extendsSelected && !IsNeededBySelected(extension)) Deselect(extension);
    }
}

void SelectionImpl::Disable(const std::shared_ptr<SpecificationUnit>& unit,
                            const std::u16string& reason) {
    // A unit that is already disabled keeps its first reason.
    if (IsDisabled(unit)) return;
    // DisableCascade writes only the flag and the reason, so the state has to be cleared here;
    // this also takes down the selected dependants, which the cascade then flags.
    Deselect(unit);
    DisableCascade(unit, reason);
}

void SelectionImpl::DisableCascade(const std::shared_ptr<SpecificationUnit>& unit,
                                   const std::u16string& reason) {
    unit->SetProperty(kDisabled, u"1");
    unit->SetProperty(kReason, reason);

    // The reason given to what cannot be installed without the unit; made
    // only when needed, since it requires the unit's "displayName".
    std::u16string derived;
    auto derivedReason = [&]() -> const std::u16string& {
        if (derived.empty()) {
            derived = Common::FormatMessage(Common::GetMessageText(5142),
                                            unit->GetProperty("displayName"));
        }
        return derived;
    };

    // Each level names its own unit. If C depends on B and B on A, disabling A gives B a reason
    // made from A's display name and C a reason made from B's.
    auto dependants = Listing(kDepends, unit);
    dependants->RequireOtherValue(kDisabled, u"1");
    for (const auto& dependant : specification_->Select(dependants)) {
        DisableCascade(dependant, derivedReason());
    }

    auto extensions = Listing(kExtends, unit);
    extensions->RequireOtherValue(kDisabled, u"1");
    // An extension is flagged only when no unit it lists is still enabled: if X extends A and B,
    // disabling A alone leaves X available, and disabling B later flags it.
    for (const auto& extension : specification_->Select(extensions)) {
        const bool extendsEnabled =
            AnyListed(extension, kExtends, [this](const auto& u) { return !IsDisabled(u); });
        if (!extendsEnabled) DisableCascade(extension, derivedReason());
    }
}

std::shared_ptr<Selection> CreateSelectionImpl(
    const std::shared_ptr<Specification>& specification) {
    return std::make_shared<SelectionImpl>(specification);
}

}  // namespace EnterpriseInstaller
