#include "domain/feature_msi_properties.h"

#include <gtest/gtest.h>

#include <map>

#include "domain_test_util.h"

namespace {

using EnterpriseInstaller::MsiProperties;
using EnterpriseInstaller::MsiProperty;
using EnterpriseInstaller::SpecificationUnit;

// Answers per feature: {installation state, upgrade state}.
class FeatureExpert : public EnterpriseInstaller::ComponentExpert {
public:
    explicit FeatureExpert(std::map<std::u16string, std::pair<int, int>> states)
        : states_(std::move(states)) {}
    std::uint32_t GetInstallationState(const std::shared_ptr<SpecificationUnit>& unit) override {
        return states_.at(unit->GetProperty("msi.feature")).first;
    }
    std::uint32_t GetUpgradeState(const std::shared_ptr<SpecificationUnit>& unit) override {
        return states_.at(unit->GetProperty("msi.feature")).second;
    }
    std::uint32_t GetInstallationMode(const std::shared_ptr<SpecificationUnit>&) override {
        return 0;
    }

private:
    std::map<std::u16string, std::pair<int, int>> states_;
};

TEST(FeaturesMsiProperties, DecisionsBecomeFeatureProperties) {
    constexpr std::pair<int, int> kNew{1, 2}, kUpgraded{2, 4}, kRemoved{2, 8}, kKept{2, 1},
        kAbsent{1, 1};
    struct Case {
        const char* name;
        std::vector<std::pair<const char16_t*, std::pair<int, int>>> features;
        MsiProperties expected;
    } cases[] = {
        {"all new", {{u"A", kNew}, {u"B", kNew}}, {MsiProperty(u"ADDLOCAL", u"A,B", false)}},
        {"all removed",
         {{u"A", kRemoved}, {u"B", kRemoved}, {u"C", kAbsent}},
         {MsiProperty(u"REMOVE", u"ALL", false)}},
        {"some removed, one kept",
         {{u"A", kRemoved}, {u"B", kKept}, {u"C", kRemoved}},
         {MsiProperty(u"REMOVE", u"A,C", false)}},
        {"nothing changes",
         {{u"A", kKept}, {u"B", kAbsent}, {u"C", kKept}},
         {MsiProperty(u"REINSTALL", u"A,C", false)}},
        {"an upgrade counts as added",
         {{u"A", kKept}, {u"B", kUpgraded}},
         {MsiProperty(u"ADDLOCAL", u"B", false)}},
        {"added and removed",
         {{u"A", kNew}, {u"B", kRemoved}},
         {MsiProperty(u"ADDLOCAL", u"A", false), MsiProperty(u"REMOVE", u"B", false)}},
        {"nothing installed or selected", {{u"A", kAbsent}}, {}},
    };
    for (const auto& c : cases) {
        auto spec = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        std::map<std::u16string, std::pair<int, int>> states;
        for (const auto& [feature, state] : c.features) {
            spec->Add(domaintest::Unit(
                {{"id", feature}, {"msi.feature", feature}, {"msi.package", u"a.msi"}}));
            states[feature] = state;
        }
        spec->Add(domaintest::Unit(
            {{"id", u"elsewhere"}, {"msi.feature", u"X"}, {"msi.package", u"b.msi"}}));
        spec->Add(domaintest::Unit({{"id", u"no feature"}, {"msi.package", u"a.msi"}}));
        EnterpriseInstaller::FeaturesMsiPropertiesGenerator generator(
            spec, std::make_shared<FeatureExpert>(states));
        EXPECT_EQ(generator.Generate(u"a.msi"), c.expected) << c.name;
        EXPECT_EQ(generator.Generate(u"A.MSI"), MsiProperties{}) << c.name;
    }
}

TEST(SuppressRebootMsiProperties, AlwaysReallySuppress) {
    EnterpriseInstaller::SuppressRebootMsiPropertiesGenerator generator;
    EXPECT_EQ(generator.Generate(u""),
              (MsiProperties{MsiProperty(u"REBOOT", u"ReallySuppress", false)}));
}

}  // namespace
