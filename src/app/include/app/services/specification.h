// The specification of a run as the installer application uses it: named
// units of properties, unit filters and the selection state of the
// components. The installer domain module (src/domain) owns these; they
// live here until that module is built, and its implementation supplies
// the specification and the selection.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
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
    explicit SpecificationUnit(std::u16string name = {}) : name_(std::move(name)) {}
    SpecificationUnit(const SpecificationUnit&) = delete;
    SpecificationUnit& operator=(const SpecificationUnit&) = delete;
    virtual ~SpecificationUnit() = default;

    const std::u16string& GetName() const { return name_; }
    bool HasProperty(const std::string& name) const;
    // Throws Common::Error when the unit has no such property.
    std::u16string GetProperty(const std::string& name) const;
    std::vector<std::string> GetPropertyNames() const;
    void SetProperty(const std::string& name, const std::u16string& value);
    void SetHiddenProperty(const std::string& name, const std::u16string& value);
    bool IsHiddenProperty(const std::string& name) const;

private:
    struct Property {
        std::string name;
        std::u16string value;
        bool hidden = false;
    };
    Property* FindProperty(const std::string& name);
    const Property* FindProperty(const std::string& name) const;

    std::u16string name_;
    std::vector<Property> properties_;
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

// A unit passes when it has every required property, none of the
// excluded ones, the required values, not the other values, and holds the
// list items (';'-separated), tested in that order.
class PropertyFilter : public InstSupp::Filter {
public:
    void RequireValue(const std::string& name, const std::u16string& value);
    void RequireOtherValue(const std::string& name, const std::u16string& value);
    void RequireListItem(const std::string& name, const std::u16string& value);
    void RequireProperty(const std::string& name);
    void ExcludeProperty(const std::string& name);
    bool Test(const SpecificationUnit& unit) const override;

private:
    std::vector<std::pair<std::string, std::u16string>> values_;
    std::vector<std::pair<std::string, std::u16string>> otherValues_;
    std::vector<std::pair<std::string, std::u16string>> listItems_;
    std::vector<std::string> required_;
    std::vector<std::string> excluded_;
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

// Makes the selection of a specification through the creator the domain
// module installs; throws Common::Error when none is installed.
using SelectionCreator = std::shared_ptr<Selection> (*)(const std::shared_ptr<Specification>&);
void SetSelectionCreator(SelectionCreator creator);
std::shared_ptr<Selection> CreateSelection(const std::shared_ptr<Specification>& specification);

// Passes the units that take part in selection and meet every criterion
// that was set.
class SelectionFilter : public InstSupp::Filter {
public:
    explicit SelectionFilter(std::shared_ptr<Selection> selection)
        : selection_(std::move(selection)) {}
    void SetSelected(bool value) { selected_ = value ? 1 : 0; }
    void SetDisabled(bool value) { disabled_ = value ? 1 : 0; }
    void SetSupportive(bool value) { supportive_ = value ? 1 : 0; }
    bool Test(const SpecificationUnit& unit) const override;

private:
    std::shared_ptr<Selection> selection_;
    int selected_ = -1;
    int disabled_ = -1;
    int supportive_ = -1;
};

}  // namespace EnterpriseInstaller
