// Unit filters over the component expert's answers.
#include "domain/component_expert.h"

namespace EnterpriseInstaller {
namespace {

using Query = std::uint32_t (ComponentExpert::*)(const std::shared_ptr<SpecificationUnit>&);

// Passes a unit that the inner filter passes (asked first) and whose
// answer to the expert's query has every bit of the mask.
class ComponentStateFilter : public UnitFilter {
public:
    ComponentStateFilter(std::shared_ptr<ComponentExpert> expert, std::shared_ptr<UnitFilter> inner,
                         Query query, std::uint32_t mask)
        : expert_(std::move(expert)), inner_(std::move(inner)), query_(query), mask_(mask) {}
    bool Matches(const std::shared_ptr<SpecificationUnit>& unit) const override {
        if (inner_ && !inner_->Matches(unit)) return false;
        return (((*expert_).*query_)(unit)&mask_) == mask_;
    }

private:
    std::shared_ptr<ComponentExpert> expert_;
    std::shared_ptr<UnitFilter> inner_;
    Query query_;
    std::uint32_t mask_;
};

}  // namespace

std::shared_ptr<UnitFilter> MakeUpgradeStateFilter(std::shared_ptr<ComponentExpert> expert,
                                                   std::shared_ptr<UnitFilter> filter) {
    return std::make_shared<ComponentStateFilter>(std::move(expert), std::move(filter),
                                                  &ComponentExpert::GetUpgradeState, 2);
}

std::shared_ptr<UnitFilter> MakeInstallationModeFilter(std::shared_ptr<ComponentExpert> expert,
                                                       std::shared_ptr<UnitFilter> filter) {
    return std::make_shared<ComponentStateFilter>(std::move(expert), std::move(filter),
                                                  &ComponentExpert::GetInstallationMode, 2);
}

}  // namespace EnterpriseInstaller
