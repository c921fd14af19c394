// Filters of specification units by their properties and by the
// selection state of the components.
#include "app/unit_filters.h"

#include <algorithm>

namespace EnterpriseInstaller {

void PropertyFilter::RequireProperty(const std::string& name) {
    required_.push_back(name);
}
void PropertyFilter::RequireValue(const std::string& name, const std::u16string& value) {
    values_.emplace_back(name, value);
}
void PropertyFilter::RequireOtherValue(const std::string& name, const std::u16string& value) {
    otherValues_.emplace_back(name, value);
}
void PropertyFilter::RequireListItem(const std::string& name, const std::u16string& item) {
    listItems_.emplace_back(name, item);
}

bool PropertyFilter::Matches(const std::shared_ptr<SpecificationUnit>& unit) const {
    for (const auto& n : required_) {
        if (!unit->HasProperty(n)) return false;
    }
    for (const auto& [n, v] : values_) {
        if (!unit->HasProperty(n) || unit->GetProperty(n) != v) return false;
    }
    for (const auto& [n, v] : otherValues_) {
        if (unit->HasProperty(n) && unit->GetProperty(n) == v) return false;
    }
    for (const auto& [n, v] : listItems_) {
        if (!unit->HasProperty(n)) return false;
        const auto items = SplitList(unit->GetProperty(n));
        if (std::find(items.begin(), items.end(), v) == items.end()) return false;
    }
    return true;
}

bool SelectionFilter::Matches(const std::shared_ptr<SpecificationUnit>& unit) const {
    if (!selection_->IsSelectable(unit)) return false;
    if (selected_ >= 0 && selection_->IsSelected(unit) != (selected_ == 1)) return false;
    if (disabled_ >= 0 && selection_->IsDisabled(unit) != (disabled_ == 1)) return false;
    if (supportive_ >= 0 && selection_->IsSupportive(unit) != (supportive_ == 1)) return false;
    return true;
}

}  // namespace EnterpriseInstaller
