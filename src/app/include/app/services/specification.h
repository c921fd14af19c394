// The specification of a run as the installer application uses it: named
// units of properties, unit filters and the selection state of the
// components. The installer domain supplies the specification and, through
// the creator installed below, its selection.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace EnterpriseInstaller {
class SpecificationUnit;
}

namespace InstSupp {

// Accepts or rejects one unit.
class Filter {
public:
    Filter() = default;
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    virtual ~Filter() = default;
    virtual bool Test(const EnterpriseInstaller::SpecificationUnit& unit) const = 0;
};

}  // namespace InstSupp

namespace EnterpriseInstaller {

// One unit: properties (narrow name, wide value) in the unit's order. A
// property can be marked hidden: it holds a secret, and whatever shows or
// passes on the unit's values (logs, MSI properties) must mask it.
class SpecificationUnit {
public:
    SpecificationUnit() = default;
    SpecificationUnit(const SpecificationUnit&) = delete;
    SpecificationUnit& operator=(const SpecificationUnit&) = delete;
    virtual ~SpecificationUnit() = default;

    virtual const std::u16string& GetName() const = 0;
    virtual bool HasProperty(const std::string& name) const = 0;
    // Throws Common::Error when the unit has no such property.
    virtual std::u16string GetProperty(const std::string& name) const = 0;
    virtual std::vector<std::string> GetPropertyNames() const = 0;
    virtual void SetProperty(const std::string& name, const std::u16string& value) = 0;
    // Sets the property and marks it hidden.
    virtual void SetHiddenProperty(const std::string& name, const std::u16string& value) = 0;
    virtual bool IsHiddenProperty(const std::string& name) const = 0;
};

class Specification {
public:
    Specification() = default;
    Specification(const Specification&) = delete;
    Specification& operator=(const Specification&) = delete;
    virtual ~Specification() = default;

    // The unit of that name, or empty.
    virtual std::shared_ptr<SpecificationUnit> Find(const std::u16string& name) const = 0;
    // The units that pass the filter, in the specification's order.
    virtual std::vector<std::shared_ptr<SpecificationUnit>> Select(
        const std::shared_ptr<InstSupp::Filter>& filter) const = 0;
};

// The selection state of the specification's components.
class Selection {
public:
    Selection() = default;
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    virtual ~Selection() = default;
    virtual bool TakesPartInSelection(const SpecificationUnit& unit) const = 0;
    virtual bool IsSelected(const SpecificationUnit& unit) const = 0;
    virtual bool IsDisabled(const SpecificationUnit& unit) const = 0;
    virtual bool IsSupportive(const SpecificationUnit& unit) const = 0;
};

// Makes the selection of a specification through the installed creator;
// throws Common::Error 0x006275A1 when none is installed.
using SelectionCreator = std::shared_ptr<Selection> (*)(const std::shared_ptr<Specification>&);
void SetSelectionCreator(SelectionCreator creator);
std::shared_ptr<Selection> CreateSelection(const std::shared_ptr<Specification>& specification);

}  // namespace EnterpriseInstaller
