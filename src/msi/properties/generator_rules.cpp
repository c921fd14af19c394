/*
 * Builds the filters that pick a package's units from the specification and reads the answers that
 * decide whether a property is generated. A generator usually makes a package filter, may narrow
 * it to selected units, takes the first match and then tests that unit. No state is kept between
 * calls, and a lookup without a match gives a null pointer that the caller must check before using
 * the unit.
 */
#include "properties/generator_rules.h"

#include "app/unit_filters.h"

namespace EnterpriseInstaller::MsiRules {

std::shared_ptr<UnitFilter> PackageUnitWithId(const std::u16string& id,
                                              const std::u16string& packageName) {
    auto filter = std::make_shared<PropertyFilter>();
    filter->RequireValue("id", id);
    filter->RequireValue("msi.package", packageName);
    return filter;
}

std::shared_ptr<UnitFilter> PackageUnitWithKey(const std::string& key,
                                               const std::u16string& packageName) {
    auto filter = std::make_shared<PropertyFilter>();
    filter->RequireProperty(key);
    filter->RequireValue("msi.package", packageName);
    return filter;
}

std::shared_ptr<UnitFilter> Selected(const std::shared_ptr<Specification>& specification,
                                     const std::shared_ptr<UnitFilter>& filter) {
    // The selection is created anew on each call, so a filter belongs to the specification it was
    // built with.
    auto selected = std::make_shared<SelectionFilter>(CreateSelection(specification));
    selected->SetSelected(true);
    auto both = InstSupp::CreateAndFilter();
    both->Add(filter);
    both->Add(selected);
    return both;
}

std::shared_ptr<SpecificationUnit> First(const Specification& specification,
                                         const std::shared_ptr<UnitFilter>& filter) {
    const auto units = specification.Select(filter);
    return units.empty() ? nullptr : units.front();
}

bool ModeTest(ComponentExpert& expert, const std::shared_ptr<SpecificationUnit>& unit) {
    return expert.GetInstallationMode(unit) == 2;
}

bool UpgradeTest(ComponentExpert& expert, const std::shared_ptr<SpecificationUnit>& unit) {
    return expert.GetUpgradeState(unit) == 2;
}

// Accepts state 4 besides the state 2 that UpgradeTest requires.
bool WideUpgradeTest(ComponentExpert& expert, const std::shared_ptr<SpecificationUnit>& unit) {
    const std::uint32_t state = expert.GetUpgradeState(unit);
    return state == 2 || state == 4;
}

bool HasValue(const SpecificationUnit& unit, const std::string& key, const std::u16string& value) {
    // The key is tested first so that a missing key is never taken for one with an empty value.
    return unit.HasProperty(key) && unit.GetProperty(key) == value;
}

// Later colons stay in the password: "bob:a:b" gives "bob" and "a:b". Without a colon both outputs
// keep what they held, so the caller must look at the result first.
bool SplitPair(const std::u16string& pair, std::u16string& user, std::u16string& password) {
    const auto colon = pair.find(u':');
    if (colon == std::u16string::npos) return false;
    user = pair.substr(0, colon);
    password = pair.substr(colon + 1);
    return true;
}

}  // namespace EnterpriseInstaller::MsiRules
