#include "app/unit_filters.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/app/app_test_util.h"

namespace {

using EnterpriseInstaller::PropertyFilter;
using EnterpriseInstaller::SpecificationUnit;
using Unit = std::shared_ptr<SpecificationUnit>;

Unit Make(std::initializer_list<std::pair<const char*, const char16_t*>> properties) {
    auto unit = std::make_shared<apptest::TestUnit>();
    for (const auto& [n, v] : properties) unit->SetProperty(n, v);
    return unit;
}

TEST(PropertyFilter, EachCriterionAgainstUnits) {
    const Unit none = Make({});
    const Unit disabled0 = Make({{"selection.disabled", u"0"}});
    const Unit disabled1 = Make({{"selection.disabled", u"1"}});
    const Unit both = Make({{"selection.depends", u"agentCore;agent"}});
    const Unit coreOnly = Make({{"selection.depends", u"agentCore"}});
    const Unit escaped = Make({{"selection.depends", u"x\\;agent"}});

    PropertyFilter empty;
    EXPECT_TRUE(empty.Matches(none));

    PropertyFilter other;
    other.RequireOtherValue("selection.disabled", u"1");
    EXPECT_TRUE(other.Matches(none));
    EXPECT_TRUE(other.Matches(disabled0));
    EXPECT_FALSE(other.Matches(disabled1));

    PropertyFilter item;
    item.RequireListItem("selection.depends", u"agent");
    EXPECT_TRUE(item.Matches(both));
    EXPECT_FALSE(item.Matches(coreOnly));
    EXPECT_FALSE(item.Matches(none));
    EXPECT_FALSE(item.Matches(escaped));

    PropertyFilter value;
    value.RequireValue("selection.disabled", u"1");
    EXPECT_FALSE(value.Matches(none));
    EXPECT_FALSE(value.Matches(disabled0));
    EXPECT_TRUE(value.Matches(disabled1));

    PropertyFilter required;
    required.RequireProperty("selection.disabled");
    required.RequireOtherValue("selection.disabled", u"0");
    EXPECT_FALSE(required.Matches(none));
    EXPECT_FALSE(required.Matches(disabled0));
    EXPECT_TRUE(required.Matches(disabled1));
}

TEST(UnitFilters, CombinatorsWithoutMembers) {
    const Unit unit = Make({});
    EXPECT_TRUE(InstSupp::CreateAndFilter()->Matches(unit));
    EXPECT_TRUE(InstSupp::CreateEmptyFilter()->Matches(unit));
    InstSupp::OrFilter<Unit> orFilter;
    EXPECT_FALSE(orFilter.Matches(unit));
    orFilter.Add(InstSupp::CreateEmptyFilter());
    EXPECT_TRUE(orFilter.Matches(unit));

    auto andFilter = InstSupp::CreateAndFilter();
    auto reject = std::make_shared<PropertyFilter>();
    reject->RequireProperty("missing");
    andFilter->Add(InstSupp::CreateEmptyFilter());
    andFilter->Add(reject);
    EXPECT_FALSE(andFilter->Matches(unit));
}

class Odd : public InstSupp::Filter<int> {
public:
    bool Matches(const int& v) const override { return v % 2 != 0; }
};

TEST(FilteredIterator, SkipsRejectedElementsAndEndsAtTheContainer) {
    auto numbers = std::make_shared<std::vector<int>>(std::vector<int>{2, 3, 4, 5, 6});
    auto inner = std::make_shared<InstSupp::StlContainerIterator<std::vector<int>>>(numbers);
    InstSupp::FilteredIterator<int> it(inner, std::make_shared<Odd>());
    std::vector<int> seen;
    for (; it.IsValid(); it.Next()) seen.push_back(it.Value());
    EXPECT_EQ(seen, (std::vector<int>{3, 5}));
    try {
        inner->Value();
        FAIL() << "no error past the end";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), InstSupp::kIteratorPastEnd);
        EXPECT_EQ(e.GetText(), u"An internal error.");
    }

    auto evens = std::make_shared<std::vector<int>>(std::vector<int>{2, 4});
    InstSupp::FilteredIterator<int> none(
        std::make_shared<InstSupp::StlContainerIterator<std::vector<int>>>(evens),
        std::make_shared<Odd>());
    EXPECT_FALSE(none.IsValid());
}

}  // namespace
