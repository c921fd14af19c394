// A unit held in memory: one ordered map from property name to value and
// attribute map.
#pragma once

#include <map>

#include "app/services/specification.h"

namespace EnterpriseInstaller {

class SpecificationUnitImpl : public SpecificationUnit {
public:
    std::vector<std::string> GetPropertyNames() const override;
    bool HasProperty(const std::string& name) const override;
    std::u16string GetProperty(const std::string& name) const override;
    void SetProperty(const std::string& name, const std::u16string& value) override;
    PropertyAttributes GetPropertyAttributes(const std::string& name) const override;
    void SetPropertyAttributes(const std::string& name,
                               const PropertyAttributes& attributes) override;

private:
    struct Property {
        std::u16string value;
        PropertyAttributes attributes;
    };
    const Property& At(const std::string& name) const;

    std::map<std::string, Property> properties_;
};

}  // namespace EnterpriseInstaller
