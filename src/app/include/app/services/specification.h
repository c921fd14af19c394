// The specification of a run: named units of string properties, the
// filter and iterator templates of every query over them, the list syntax
// of their values and the selection state of the components. The installer
// domain supplies the specification and, through the creator installed
// below, its selection.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace InstSupp {

// Accepts or rejects one element; held through shared pointers.
template <class T>
class Filter {
public:
    Filter() = default;
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    virtual ~Filter() = default;
    virtual bool Matches(const T& element) const = 0;
};

// True when every member is: asked in the order of Add, false at the first
// member that rejects; true without members.
template <class T>
class AndFilter : public Filter<T> {
public:
    void Add(std::shared_ptr<Filter<T>> member) { members_.push_back(std::move(member)); }
    bool Matches(const T& element) const override {
        for (const auto& m : members_)
            if (!m->Matches(element)) return false;
        return true;
    }

private:
    std::vector<std::shared_ptr<Filter<T>>> members_;
};

// True at the first member that accepts; false without members.
template <class T>
class OrFilter : public Filter<T> {
public:
    void Add(std::shared_ptr<Filter<T>> member) { members_.push_back(std::move(member)); }
    bool Matches(const T& element) const override {
        for (const auto& m : members_)
            if (m->Matches(element)) return true;
        return false;
    }

private:
    std::vector<std::shared_ptr<Filter<T>>> members_;
};

template <class T>
class EmptyFilter : public Filter<T> {
public:
    bool Matches(const T&) const override { return true; }
};

// A caller loops: while IsValid, use Value, then Next.
template <class T>
class Iterator {
public:
    Iterator() = default;
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;
    virtual ~Iterator() = default;
    virtual void Next() = 0;
    virtual T Value() const = 0;
    virtual bool IsValid() const = 0;
};

// The elements of the inner iterator that the filter accepts.
template <class T>
class FilteredIterator : public Iterator<T> {
public:
    FilteredIterator(std::shared_ptr<Iterator<T>> inner, std::shared_ptr<Filter<T>> filter)
        : inner_(std::move(inner)), filter_(std::move(filter)) {
        Skip();
    }
    void Next() override {
        inner_->Next();
        Skip();
    }
    T Value() const override { return inner_->Value(); }
    bool IsValid() const override { return inner_->IsValid(); }

private:
    void Skip() {
        while (inner_->IsValid() && !filter_->Matches(inner_->Value())) inner_->Next();
    }
    std::shared_ptr<Iterator<T>> inner_;
    std::shared_ptr<Filter<T>> filter_;
};

// Value past the end: "An internal error." with this code.
constexpr std::uint32_t kIteratorPastEnd = 0x02E80001;
[[noreturn]] void ThrowIteratorPastEnd();

// Walks a shared container, which lives as long as the iterator.
template <class C>
class StlContainerIterator : public Iterator<typename C::value_type> {
public:
    explicit StlContainerIterator(std::shared_ptr<C> container)
        : container_(std::move(container)), position_(container_->begin()) {}
    void Next() override { ++position_; }
    typename C::value_type Value() const override {
        if (position_ == container_->end()) ThrowIteratorPastEnd();
        return *position_;
    }
    bool IsValid() const override { return position_ != container_->end(); }

private:
    std::shared_ptr<C> container_;
    typename C::const_iterator position_;
};

}  // namespace InstSupp

namespace EnterpriseInstaller {

// Per-property attributes ("hidden", the "arch" and "osGen" that selected it).
using PropertyAttributes = std::map<std::string, std::u16string>;

// The error codes of units and specifications.
constexpr std::uint32_t kPropertyNotFound = 0x006275A0;
constexpr std::uint32_t kNoSelectionCreator = 0x006275A1;
constexpr std::uint32_t kComponentNotFound = 0x006275A2;
constexpr std::uint32_t kInternalError = 0x00624E20;

// "Property '{0}' is not found." with the name.
Common::Error PropertyNotFoundError(const Common::ErrorLocation& location, const std::string& name);
// "An internal error."
Common::Error InternalError(const Common::ErrorLocation& location);

// One unit: properties by name (8-bit, ascending byte order), each a UTF-16
// value with its attribute map.
class SpecificationUnit {
public:
    SpecificationUnit() = default;
    SpecificationUnit(const SpecificationUnit&) = delete;
    SpecificationUnit& operator=(const SpecificationUnit&) = delete;
    virtual ~SpecificationUnit() = default;

    virtual std::vector<std::string> GetPropertyNames() const = 0;
    virtual bool HasProperty(const std::string& name) const = 0;
    // Throws PropertyNotFoundError when the unit has no such property.
    virtual std::u16string GetProperty(const std::string& name) const = 0;
    // Creates the property with no attributes; an existing one keeps them.
    virtual void SetProperty(const std::string& name, const std::u16string& value) = 0;
    // Throws PropertyNotFoundError when the unit has no such property.
    virtual PropertyAttributes GetPropertyAttributes(const std::string& name) const = 0;
    // Replaces the map; a missing property is created with an empty value.
    virtual void SetPropertyAttributes(const std::string& name,
                                       const PropertyAttributes& attributes) = 0;
};

using UnitFilter = InstSupp::Filter<std::shared_ptr<SpecificationUnit>>;

// True for a setting whose name says it holds a secret, whatever the
// product data marks: a "settings." property whose last part ends in
// "password", "token" or "secret" (any case), or is "clientId".
bool IsSecretSetting(const std::string& name);
// True when the property carries the attribute "hidden", or is a secret by
// its name: a secret, which whatever shows, stores or passes on the value
// must mask.
bool IsHiddenProperty(const SpecificationUnit& unit, const std::string& name);
// Sets the value and adds "hidden" = "1" to the property's attributes.
void SetHiddenProperty(SpecificationUnit& unit, const std::string& name,
                       const std::u16string& value);

class Specification {
public:
    Specification() = default;
    Specification(const Specification&) = delete;
    Specification& operator=(const Specification&) = delete;
    virtual ~Specification() = default;

    // The unit whose "id" equals the id exactly, or empty.
    virtual std::shared_ptr<SpecificationUnit> Find(const std::u16string& id) const = 0;
    // The units that pass the filter, in the order of Add; an empty filter
    // selects all.
    virtual std::vector<std::shared_ptr<SpecificationUnit>> Select(
        const std::shared_ptr<UnitFilter>& filter) const = 0;
    // Like Find; throws "A component with ID '{0}' is not found in the
    // repository." when there is none.
    virtual std::shared_ptr<SpecificationUnit> Get(const std::u16string& id) const = 0;
    // Whether some unit passes the filter, which must be present.
    virtual bool Any(const std::shared_ptr<UnitFilter>& filter) const = 0;
    // Adds the unit under its "id"; a duplicate id throws "An internal
    // error." and adds nothing.
    virtual void Add(const std::shared_ptr<SpecificationUnit>& unit) = 0;
};

// The items of a ';' list, in order: "\;" stands for ';' and "\\" for '\'
// inside an item; any other '\' stays.
std::vector<std::u16string> SplitList(const std::u16string& value);

// Select, deselect and disable units with their cascades; every state
// lives in the units' properties.
class Selection {
public:
    Selection() = default;
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    virtual ~Selection() = default;
    virtual void Select(const std::shared_ptr<SpecificationUnit>& unit) = 0;
    virtual void Deselect(const std::shared_ptr<SpecificationUnit>& unit) = 0;
    virtual void Disable(const std::shared_ptr<SpecificationUnit>& unit,
                         const std::u16string& reason) = 0;
    virtual bool IsSelectable(const std::shared_ptr<SpecificationUnit>& unit) const = 0;
    virtual bool IsSelected(const std::shared_ptr<SpecificationUnit>& unit) const = 0;
    virtual bool IsDisabled(const std::shared_ptr<SpecificationUnit>& unit,
                            std::u16string* reason = nullptr) const = 0;
    virtual bool IsSupportive(const std::shared_ptr<SpecificationUnit>& unit) const = 0;
};

// Makes the selection of a specification through the installed creator;
// throws Common::Error kNoSelectionCreator when none is installed.
using SelectionCreator = std::shared_ptr<Selection> (*)(const std::shared_ptr<Specification>&);
void SetSelectionCreator(SelectionCreator creator);
std::shared_ptr<Selection> CreateSelection(const std::shared_ptr<Specification>& specification);

}  // namespace EnterpriseInstaller

namespace InstSupp {
// An empty And filter and an Empty filter over units.
std::shared_ptr<AndFilter<std::shared_ptr<EnterpriseInstaller::SpecificationUnit>>>
CreateAndFilter();
std::shared_ptr<EnterpriseInstaller::UnitFilter> CreateEmptyFilter();
}  // namespace InstSupp
