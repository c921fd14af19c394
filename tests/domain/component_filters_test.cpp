// The unit filters over the component expert: the inner filter decides
// first, then the expert's answer must carry bit 2.
#include <gtest/gtest.h>

#include "app/unit_filters.h"
#include "domain/component_expert.h"
#include "domain/specification_unit_impl.h"

namespace {

using EnterpriseInstaller::SpecificationUnit;

class AnswerExpert : public EnterpriseInstaller::ComponentExpert {
public:
    std::uint32_t answer = 0;
    int asked = 0;
    std::uint32_t GetInstallationState(const std::shared_ptr<SpecificationUnit>&) override {
        return 0;
    }
    std::uint32_t GetUpgradeState(const std::shared_ptr<SpecificationUnit>&) override {
        ++asked;
        return answer;
    }
    std::uint32_t GetInstallationMode(const std::shared_ptr<SpecificationUnit>&) override {
        ++asked;
        return answer;
    }
};

TEST(ComponentFilters, InnerFilterThenBitTwo) {
    auto expert = std::make_shared<AnswerExpert>();
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    unit->SetProperty("registration", u"1");
    auto absent = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    absent->RequireProperty("missing");
    for (auto make : {&EnterpriseInstaller::MakeUpgradeStateFilter,
                      &EnterpriseInstaller::MakeInstallationModeFilter}) {
        expert->asked = 0;
        EXPECT_FALSE(make(expert, absent)->Matches(unit));
        EXPECT_EQ(expert->asked, 0);
        const std::pair<std::uint32_t, bool> answers[] = {
            {1, false}, {2, true}, {4, false}, {6, true}, {8, false}};
        for (const auto& [answer, passes] : answers) {
            expert->answer = answer;
            EXPECT_EQ(make(expert, nullptr)->Matches(unit), passes) << answer;
        }
    }
}

}  // namespace
