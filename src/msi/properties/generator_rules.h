// The lookups, tests and splits that the property generators share.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "app/services/specification.h"
#include "domain/component_expert.h"
#include "domain/msi_properties.h"

namespace EnterpriseInstaller::MsiRules {

// The units of the package with the id (key "id") or carrying the key.
std::shared_ptr<UnitFilter> PackageUnitWithId(const std::u16string& id,
                                              const std::u16string& packageName);
std::shared_ptr<UnitFilter> PackageUnitWithKey(const std::string& key,
                                               const std::u16string& packageName);
// The filter and the selected state over the specification's selection.
std::shared_ptr<UnitFilter> Selected(const std::shared_ptr<Specification>& specification,
                                     const std::shared_ptr<UnitFilter>& filter);
// The first unit that passes, or empty.
std::shared_ptr<SpecificationUnit> First(const Specification& specification,
                                         const std::shared_ptr<UnitFilter>& filter);

// The component tests of the expert's answers for the unit.
bool ModeTest(ComponentExpert& expert, const std::shared_ptr<SpecificationUnit>& unit);
bool UpgradeTest(ComponentExpert& expert, const std::shared_ptr<SpecificationUnit>& unit);
bool WideUpgradeTest(ComponentExpert& expert, const std::shared_ptr<SpecificationUnit>& unit);

// Whether the unit has the key with exactly this value.
bool HasValue(const SpecificationUnit& unit, const std::string& key, const std::u16string& value);

// A stored "user:password" pair split at its first ':'; false without one.
bool SplitPair(const std::u16string& pair, std::u16string& user, std::u16string& password);

}  // namespace EnterpriseInstaller::MsiRules
