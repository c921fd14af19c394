// Bridge implementation of the specification pieces the application uses
// until the installer domain module supplies them.
#include "app/services/specification.h"

#include "app/message_ids.h"
#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"

WI_SOURCE_FILE("installer/app/services/specification");

namespace EnterpriseInstaller {

namespace {
SelectionCreator g_selectionCreator = nullptr;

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

SpecificationUnit::Property* SpecificationUnit::FindProperty(const std::string& name) {
    for (auto& p : properties_) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

const SpecificationUnit::Property* SpecificationUnit::FindProperty(const std::string& name) const {
    for (const auto& p : properties_) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

bool SpecificationUnit::HasProperty(const std::string& name) const {
    return FindProperty(name) != nullptr;
}

std::u16string SpecificationUnit::GetProperty(const std::string& name) const {
    if (const Property* p = FindProperty(name)) {
        return p->value;
    }
    throw Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("EnterpriseInstaller::SpecificationUnit::GetProperty", __LINE__), 0x006275A0,
        Common::FormatMessage(
            Common::GetMessageText(TolvInstaller::Messages::kSpecificationPropertyNotFound), name));
}

std::vector<std::string> SpecificationUnit::GetPropertyNames() const {
    std::vector<std::string> names;
    names.reserve(properties_.size());
    for (const auto& p : properties_) {
        names.push_back(p.name);
    }
    return names;
}

void SpecificationUnit::SetProperty(const std::string& name, const std::u16string& value) {
    if (Property* p = FindProperty(name)) {
        p->value = value;
    } else {
        properties_.push_back({name, value, false});
    }
}

void SpecificationUnit::SetHiddenProperty(const std::string& name, const std::u16string& value) {
    SetProperty(name, value);
    FindProperty(name)->hidden = true;
}

bool SpecificationUnit::IsHiddenProperty(const std::string& name) const {
    const Property* p = FindProperty(name);
    return p && p->hidden;
}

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

void SetSelectionCreator(SelectionCreator creator) {
    g_selectionCreator = creator;
}

std::shared_ptr<Selection> CreateSelection(const std::shared_ptr<Specification>& specification) {
    if (!g_selectionCreator) {
        throw Common::Error(WI_LOCATION_AT("EnterpriseInstaller::CreateSelection", __LINE__),
                            0x006275A1);
    }
    return g_selectionCreator(specification);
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
