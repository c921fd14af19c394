#include <gtest/gtest.h>

#include "app/unit_filters.h"
#include "core/text.h"
#include "domain/selection_impl.h"
#include "domain_test_util.h"

namespace {

using domaintest::ErrorText;
using domaintest::Unit;
using EnterpriseInstaller::MemorySpecification;
using EnterpriseInstaller::PropertyFilter;
using EnterpriseInstaller::SplitList;
using List = std::vector<std::u16string>;

TEST(SpecificationUnitImpl, NamesAscendAndAttributesSurviveSetProperty) {
    auto unit = Unit({{"settings.login", u"l"}, {"id", u"registration"}, {"displayName", u"R"}});
    EXPECT_EQ(unit->GetPropertyNames(),
              (std::vector<std::string>{"displayName", "id", "settings.login"}));
    unit->SetPropertyAttributes("settings.login", {{"hidden", u"1"}});
    unit->SetProperty("settings.login", u"m");
    EXPECT_EQ(unit->GetPropertyAttributes("settings.login").at("hidden"), u"1");
    EXPECT_EQ(unit->GetProperty("settings.login"), u"m");

    unit->SetPropertyAttributes("new", {{"arch", u"x64"}});
    EXPECT_EQ(unit->GetProperty("new"), u"");
    EXPECT_EQ(ErrorText([&] { unit->GetProperty("missing"); }),
              u"Property 'missing' is not found.");
    EXPECT_EQ(ErrorText([&] { unit->GetPropertyAttributes("missing"); }),
              u"Property 'missing' is not found.");
}

TEST(MemorySpecification, KeepsTheOrderOfAddAndFindsExactIds) {
    MemorySpecification spec;
    spec.Add(Unit({{"id", u"zeta"}}));
    spec.Add(Unit({{"id", u"agentCore"}}));
    spec.Add(Unit({{"id", u"alpha"}}));
    List ids;
    for (const auto& u : spec.Select(nullptr)) ids.push_back(u->GetProperty("id"));
    EXPECT_EQ(ids, (List{u"zeta", u"agentCore", u"alpha"}));

    EXPECT_TRUE(spec.Find(u"agentCore"));
    EXPECT_FALSE(spec.Find(u"AgentCore"));
    EXPECT_EQ(ErrorText([&] { spec.Get(u"AgentCore"); }),
              u"A component with ID 'AgentCore' is not found in the repository.");
    EXPECT_EQ(spec.Get(u"alpha"), spec.Find(u"alpha"));
}

TEST(MemorySpecification, ADuplicateOrMissingIdAddsNothing) {
    MemorySpecification spec;
    auto first = Unit({{"id", u"registration"}});
    spec.Add(first);
    EXPECT_EQ(ErrorText([&] { spec.Add(Unit({{"id", u"registration"}})); }), u"An internal error.");
    EXPECT_EQ(ErrorText([&] {
                  spec.Add(Unit({{"displayName", u"x"}}));
              }),
              u"Property 'id' is not found.");
    ASSERT_EQ(spec.Select(nullptr).size(), 1u);
    EXPECT_EQ(spec.Find(u"registration"), first);
}

TEST(MemorySpecification, AnyNeedsAFilter) {
    MemorySpecification spec;
    spec.Add(Unit({{"id", u"a"}, {"k", u"1"}}));
    auto filter = std::make_shared<PropertyFilter>();
    filter->RequireValue("k", u"1");
    EXPECT_TRUE(spec.Any(filter));
    filter->RequireValue("k", u"2");
    EXPECT_FALSE(spec.Any(filter));
    EXPECT_EQ(ErrorText([&] { spec.Any(nullptr); }), u"An internal error.");
}

TEST(CloneSpecification, CopiesValuesAndAttributesAndSharesNoUnit) {
    auto source = std::make_shared<MemorySpecification>();
    auto unit = Unit({{"id", u"agent"}, {"selection.state", u"0"}, {"settings.password", u"pw"}});
    unit->SetPropertyAttributes("settings.password", {{"hidden", u"1"}});
    source->Add(unit);
    source->Add(Unit({{"id", u"product"}}));

    auto clone = EnterpriseInstaller::CloneSpecification(source);
    EnterpriseInstaller::SelectionImpl(source).Select(unit);
    auto copy = clone->Get(u"agent");
    EXPECT_NE(copy, unit);
    EXPECT_EQ(copy->GetProperty("selection.state"), u"0");
    EXPECT_EQ(copy->GetProperty("settings.password"), u"pw");
    EXPECT_EQ(copy->GetPropertyAttributes("settings.password"),
              (EnterpriseInstaller::PropertyAttributes{{"hidden", u"1"}}));
    EXPECT_EQ(clone->Select(nullptr).size(), 2u);
}

TEST(SplitList, ItemsAreUnescaped) {
    struct Case {
        std::u16string text;
        List items;
    } cases[] = {
        {u"a\\;b;c", {u"a;b", u"c"}},
        {u"agentForWindows;trayMonitor", {u"agentForWindows", u"trayMonitor"}},
        {u"one", {u"one"}},
        {u"a\\\\;b", {u"a\\", u"b"}},
        {u"a\\b", {u"a\\b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitList(c.text), c.items) << Core::ConvertToUtf8(c.text);
    }
}

}  // namespace
