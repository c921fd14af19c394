// The specification held in memory: the units in the order of Add and an
// ordered index from id to position.
#pragma once

#include <map>

#include "app/services/specification.h"

namespace EnterpriseInstaller {

class MemorySpecification : public Specification {
public:
    std::shared_ptr<SpecificationUnit> Find(const std::u16string& id) const override;
    std::vector<std::shared_ptr<SpecificationUnit>> Select(
        const std::shared_ptr<UnitFilter>& filter) const override;
    std::shared_ptr<SpecificationUnit> Get(const std::u16string& id) const override;
    bool Any(const std::shared_ptr<UnitFilter>& filter) const override;
    void Add(const std::shared_ptr<SpecificationUnit>& unit) override;

private:
    std::map<std::u16string, std::size_t> index_;
    std::vector<std::shared_ptr<SpecificationUnit>> units_;
};

// A deep copy: new units with the same values and attribute maps, so the
// selection state of either side no longer reaches the other.
std::shared_ptr<Specification> CloneSpecification(const std::shared_ptr<Specification>& source);

}  // namespace EnterpriseInstaller
