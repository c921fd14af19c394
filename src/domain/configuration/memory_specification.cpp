// The specification held in memory and its deep copy.
#include "domain/memory_specification.h"

#include "core/format.h"
#include "core/messages.h"
#include "domain/specification_unit_impl.h"

WI_SOURCE_FILE("enterprise/installer/domain/configuration/memory_specification");

namespace EnterpriseInstaller {

// The index maps an id to a position in the unit list, so it holds only while units are neither
// removed nor reordered. An unknown id gives null here and an exception in Get.
std::shared_ptr<SpecificationUnit> MemorySpecification::Find(const std::u16string& id) const {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : units_[it->second];
}

std::vector<std::shared_ptr<SpecificationUnit>> MemorySpecification::Select(
    const std::shared_ptr<UnitFilter>& filter) const {
    // No filter means every unit, in the order of adding. The list is a copy but the units are
    // shared, so changes to them show in the specification.
    if (!filter) return units_;
    std::vector<std::shared_ptr<SpecificationUnit>> out;
    for (const auto& unit : units_) {
        if (filter->Matches(unit)) out.push_back(unit);
    }
    return out;
}

std::shared_ptr<SpecificationUnit> MemorySpecification::Get(const std::u16string& id) const {
    if (auto unit = Find(id)) return unit;
    throw Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("MemorySpecification::Get", __LINE__), kComponentNotFound,
        Common::FormatMessage(Common::GetMessageText(5141), id));
}

bool MemorySpecification::Any(const std::shared_ptr<UnitFilter>& filter) const {
    // Unlike Select, which takes a null filter as "all", this treats it as a programming error.
    if (!filter) throw InternalError(WI_LOCATION_AT("MemorySpecification::Any", __LINE__));
    for (const auto& unit : units_) {
        if (filter->Matches(unit)) return true;
    }
    return false;
}

void MemorySpecification::Add(const std::shared_ptr<SpecificationUnit>& unit) {
    if (!unit) throw InternalError(WI_LOCATION_AT("MemorySpecification::Add", __LINE__));
    // The id is read once, so changing the property later leaves the unit indexed under its old
    // id.
    const std::u16string id = unit->GetProperty("id");
    // The size before the append is the position the unit will get: the third unit is indexed as
    // 2. A duplicate id inserts nothing and throws with both containers unchanged.
    if (!index_.emplace(id, units_.size()).second) {
        throw InternalError(WI_LOCATION_AT("MemorySpecification::Add", __LINE__));
    }
    // If the append fails, the new index entry would point past the end of the list, so it is
    // taken back.
    try {
        units_.push_back(unit);
    } catch (...) {
        index_.erase(id);
        throw;
    }
}

std::shared_ptr<Specification> CloneSpecification(const std::shared_ptr<Specification>& source) {
    auto copy = std::make_shared<MemorySpecification>();
    for (const auto& unit : source->Select(nullptr)) {
        auto clone = std::make_shared<SpecificationUnitImpl>();
        for (const auto& name : unit->GetPropertyNames()) {
            clone->SetProperty(name, unit->GetProperty(name));
            clone->SetPropertyAttributes(name, unit->GetPropertyAttributes(name));
        }
        // Added only once its properties are copied, because Add reads the id from the clone.
        copy->Add(clone);
    }
    return copy;
}

}  // namespace EnterpriseInstaller
