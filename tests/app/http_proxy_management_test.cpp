#include "app/http_proxy_management.h"

#include <gtest/gtest.h>

#include "app/services/specification.h"
#include "app_test_util.h"

namespace {

using EnterpriseInstaller::SpecificationUnit;

class OneUnitSpecification : public EnterpriseInstaller::Specification {
public:
    explicit OneUnitSpecification(std::shared_ptr<SpecificationUnit> unit)
        : unit_(std::move(unit)) {}
    std::shared_ptr<SpecificationUnit> Find(const std::u16string& name) const override {
        return unit_ && unit_->GetName() == name ? unit_ : nullptr;
    }
    std::vector<std::shared_ptr<SpecificationUnit>> Select(
        const std::shared_ptr<InstSupp::Filter>&) const override {
        return {};
    }

private:
    std::shared_ptr<SpecificationUnit> unit_;
};

TEST(HttpProxyManagement, DefaultsWrittenOnAttach) {
    auto unit = std::make_shared<apptest::TestUnit>(u"httpProxy");
    TolvInstaller::HttpProxyManagement m;
    EXPECT_FALSE(m.IsProxySet());
    EXPECT_TRUE(m.GetUseForInternalCommunications());
    EXPECT_FALSE(m.GetCheckResult());
    m.Attach(std::make_shared<OneUnitSpecification>(unit));
    EXPECT_EQ(unit->GetProperty("settings.mode"), u"none");
    EXPECT_EQ(unit->GetProperty("settings.address"), u":80");
    EXPECT_EQ(unit->GetProperty("settings.login"), u"");
    EXPECT_EQ(unit->GetProperty("settings.useForInternalCommunications"), u"1");
}

TEST(HttpProxyManagement, SettingsWriteThroughAndThePasswordIsHidden) {
    auto unit = std::make_shared<apptest::TestUnit>(u"httpProxy");
    TolvInstaller::HttpProxyManagement m;
    m.SetUseForInternalCommunications(false);
    m.Attach(std::make_shared<OneUnitSpecification>(unit));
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
    EXPECT_TRUE(unit->IsHiddenProperty("settings.password"));
    EXPECT_FALSE(unit->IsHiddenProperty("settings.login"));
}

TEST(HttpProxyManagement, KeepsTheFirstUnitAndLooksAgainWhenNoneWasFound) {
    auto first = std::make_shared<apptest::TestUnit>(u"httpProxy");
    auto second = std::make_shared<apptest::TestUnit>(u"httpProxy");
    TolvInstaller::HttpProxyManagement m;
    m.Attach(std::make_shared<OneUnitSpecification>(nullptr));
    m.Attach(std::make_shared<OneUnitSpecification>(first));
    m.Attach(std::make_shared<OneUnitSpecification>(second));
    m.SetUseForInternalCommunications(false);
    EXPECT_EQ(first->GetProperty("settings.useForInternalCommunications"), u"0");
    EXPECT_TRUE(second->GetPropertyNames().empty());
}

}  // namespace
