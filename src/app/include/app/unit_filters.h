// Filters of specification units by their properties and by the
// selection state of the components.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/services/specification.h"

namespace EnterpriseInstaller {

// A unit passes when it has every required property, the required values,
// not the other values, and holds the list items (SplitList), tested in
// that order. Comparisons are exact over UTF-16 code units.
class PropertyFilter : public UnitFilter {
public:
    void RequireProperty(const std::string& name);
    void RequireValue(const std::string& name, const std::u16string& value);
    void RequireOtherValue(const std::string& name, const std::u16string& value);
    void RequireListItem(const std::string& name, const std::u16string& item);
    bool Matches(const std::shared_ptr<SpecificationUnit>& unit) const override;

private:
    std::vector<std::string> required_;
    std::vector<std::pair<std::string, std::u16string>> values_;
    std::vector<std::pair<std::string, std::u16string>> otherValues_;
    std::vector<std::pair<std::string, std::u16string>> listItems_;
};

// Passes the selectable units that meet every criterion that was set.
class SelectionFilter : public UnitFilter {
public:
    explicit SelectionFilter(std::shared_ptr<Selection> selection)
        : selection_(std::move(selection)) {}
    void SetSelected(bool value) { selected_ = value ? 1 : 0; }
    void SetDisabled(bool value) { disabled_ = value ? 1 : 0; }
    void SetSupportive(bool value) { supportive_ = value ? 1 : 0; }
    bool Matches(const std::shared_ptr<SpecificationUnit>& unit) const override;

private:
    std::shared_ptr<Selection> selection_;
    int selected_ = -1;
    int disabled_ = -1;
    int supportive_ = -1;
};

}  // namespace EnterpriseInstaller
