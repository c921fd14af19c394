#include "app/http_proxy_management.h"

#include <gtest/gtest.h>

#include "app/services/specification.h"
#include "support/app/app_test_util.h"

namespace {

using EnterpriseInstaller::SpecificationUnit;

// The specification of one unit (or none), found by the unit's name.
std::shared_ptr<apptest::TestSpecification> OneUnitSpecification(
    const std::shared_ptr<apptest::TestUnit>& unit) {
    auto spec = std::make_shared<apptest::TestSpecification>();
    if (unit) spec->Put(unit);
    return spec;
}

TEST(HttpProxyManagement, DefaultsWrittenOnAttach) {
    auto unit = std::make_shared<apptest::TestUnit>(u"httpProxy");
    TolvInstaller::HttpProxyManagement m;
    EXPECT_FALSE(m.IsProxySet());
    EXPECT_TRUE(m.GetUseForInternalCommunications());
    EXPECT_FALSE(m.GetCheckResult());
    m.Attach(OneUnitSpecification(unit));
    EXPECT_EQ(unit->GetProperty("settings.mode"), u"none");
    EXPECT_EQ(unit->GetProperty("settings.address"), u":80");
    EXPECT_EQ(unit->GetProperty("settings.login"), u"");
    EXPECT_EQ(unit->GetProperty("settings.useForInternalCommunications"), u"1");
}

TEST(HttpProxyManagement, SettingsWriteThroughAndThePasswordIsHidden) {
    auto unit = std::make_shared<apptest::TestUnit>(u"httpProxy");
    TolvInstaller::HttpProxyManagement m;
    m.SetUseForInternalCommunications(false);
    m.Attach(OneUnitSpecification(unit));
    EXPECT_EQ(unit->GetProperty("settings.useForInternalCommunications"), u"0");
    Network::HttpProxySettings s;
    s.host = "proxy.example";
    s.port = 3128;
    s.login = "u\xc3\xa9";
    s.password = "pw";
    m.SetSettings(s);
    EXPECT_TRUE(m.IsProxySet());
    EXPECT_EQ(m.GetSettings()->port, 3128);
    EXPECT_EQ(unit->GetProperty("settings.mode"), u"custom");
    EXPECT_EQ(unit->GetProperty("settings.address"), u"proxy.example:3128");
    EXPECT_EQ(unit->GetProperty("settings.login"), u"u\u00e9");
    EXPECT_EQ(unit->GetProperty("settings.password"), u"pw");
    EXPECT_TRUE(EnterpriseInstaller::IsHiddenProperty(*unit, "settings.password"));
    EXPECT_FALSE(EnterpriseInstaller::IsHiddenProperty(*unit, "settings.login"));
}

TEST(HttpProxyManagement, KeepsTheFirstUnitAndLooksAgainWhenNoneWasFound) {
    auto first = std::make_shared<apptest::TestUnit>(u"httpProxy");
    auto second = std::make_shared<apptest::TestUnit>(u"httpProxy");
    TolvInstaller::HttpProxyManagement m;
    m.Attach(OneUnitSpecification(nullptr));
    m.Attach(OneUnitSpecification(first));
    m.Attach(OneUnitSpecification(second));
    m.SetUseForInternalCommunications(false);
    EXPECT_EQ(first->GetProperty("settings.useForInternalCommunications"), u"0");
    EXPECT_TRUE(second->GetPropertyNames().empty());
}

}  // namespace
