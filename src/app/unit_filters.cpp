// Filters of specification units by their properties and by the
// selection state of the components.
#include "app/unit_filters.h"

namespace EnterpriseInstaller {

namespace {

bool HoldsListItem(const std::u16string& list, const std::u16string& item) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = list.find(u';', start);
        if (list.compare(start, end == std::u16string::npos ? std::u16string::npos : end - start,
                         item) == 0) {
            return true;
        }
        if (end == std::u16string::npos) {
            return false;
        }
        start = end + 1;
    }
}
}  // namespace

void PropertyFilter::RequireValue(const std::string& name, const std::u16string& value) {
    values_.emplace_back(name, value);
}
void PropertyFilter::RequireOtherValue(const std::string& name, const std::u16string& value) {
    otherValues_.emplace_back(name, value);
}
void PropertyFilter::RequireListItem(const std::string& name, const std::u16string& value) {
    listItems_.emplace_back(name, value);
}
void PropertyFilter::RequireProperty(const std::string& name) {
    required_.push_back(name);
}
void PropertyFilter::ExcludeProperty(const std::string& name) {
    excluded_.push_back(name);
}

bool PropertyFilter::Test(const SpecificationUnit& unit) const {
    for (const auto& n : required_) {
        if (!unit.HasProperty(n)) {
            return false;
        }
    }
    for (const auto& n : excluded_) {
        if (unit.HasProperty(n)) {
            return false;
        }
    }
    for (const auto& [n, v] : values_) {
        if (!unit.HasProperty(n) || unit.GetProperty(n) != v) {
            return false;
        }
    }
    for (const auto& [n, v] : otherValues_) {
        if (unit.HasProperty(n) && unit.GetProperty(n) == v) {
            return false;
        }
    }
    for (const auto& [n, v] : listItems_) {
        if (!unit.HasProperty(n) || !HoldsListItem(unit.GetProperty(n), v)) {
            return false;
        }
    }
    return true;
}

bool SelectionFilter::Test(const SpecificationUnit& unit) const {
    if (!selection_ || !selection_->TakesPartInSelection(unit)) {
        return false;
    }
    if (selected_ >= 0 && selection_->IsSelected(unit) != (selected_ == 1)) {
        return false;
    }
    if (disabled_ >= 0 && selection_->IsDisabled(unit) != (disabled_ == 1)) {
        return false;
    }
    if (supportive_ >= 0 && selection_->IsSupportive(unit) != (supportive_ == 1)) {
        return false;
    }
    return true;
}

}  // namespace EnterpriseInstaller
