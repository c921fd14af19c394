// Shared pieces of the domain tests: units made from property lists.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "domain/memory_specification.h"
#include "domain/specification_unit_impl.h"

namespace domaintest {

inline std::shared_ptr<EnterpriseInstaller::SpecificationUnitImpl> Unit(
    std::initializer_list<std::pair<const char*, const char16_t*>> properties) {
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    for (const auto& [name, value] : properties) unit->SetProperty(name, value);
    return unit;
}

// The text of a Common::Error thrown by the call, or "no error".
template <class F>
std::u16string ErrorText(F&& call) {
    try {
        call();
    } catch (const Common::Error& e) {
        return e.GetText();
    }
    return u"no error";
}

}  // namespace domaintest
