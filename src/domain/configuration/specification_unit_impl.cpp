// A unit held in memory.
#include "domain/specification_unit_impl.h"

WI_SOURCE_FILE("enterprise/installer/domain/configuration/specification_unit_impl");

namespace EnterpriseInstaller {

// The value and attribute getters both read through here, so an unknown name throws instead of
// giving an empty result. Callers that cannot be sure of a property ask HasProperty first.
const SpecificationUnitImpl::Property& SpecificationUnitImpl::At(const std::string& name) const {
    auto it = properties_.find(name);
    if (it == properties_.end()) {
        throw PropertyNotFoundError(WI_LOCATION_AT("SpecificationUnitImpl::At", __LINE__), name);
    }
    return it->second;
}

std::vector<std::string> SpecificationUnitImpl::GetPropertyNames() const {
    std::vector<std::string> names;
    names.reserve(properties_.size());
    for (const auto& [name, property] : properties_) names.push_back(name);
    return names;
}

bool SpecificationUnitImpl::HasProperty(const std::string& name) const {
    return properties_.count(name) != 0;
}

std::u16string SpecificationUnitImpl::GetProperty(const std::string& name) const {
    return At(name).value;
}

void SpecificationUnitImpl::SetProperty(const std::string& name, const std::u16string& value) {
    // Creates the property when it is new; on an existing one only the value changes and the
    // attributes stay.
    properties_[name].value = value;
}

PropertyAttributes SpecificationUnitImpl::GetPropertyAttributes(const std::string& name) const {
    return At(name).attributes;
}

void SpecificationUnitImpl::SetPropertyAttributes(const std::string& name,
                                                  const PropertyAttributes& attributes) {
    // Also creates a missing property, with an empty value, so HasProperty is true afterwards. The
    // two setters can therefore be called in either order.
    properties_[name].attributes = attributes;
}

}  // namespace EnterpriseInstaller
