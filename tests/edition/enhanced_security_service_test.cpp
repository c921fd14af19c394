// The compliance-mode password page over the agent-core service's client
// and the fake service: the password is judged and stored there, and only
// there.
#include <gtest/gtest.h>

#include "agentcore/enhanced_security.h"
#include "edition/wizard/enhanced_security_page.h"
#include "edition_pages_host.h"
#include "support/agentcore/agentcore_fixture.h"
#include "support/frontend/frontend_test_util.h"
#include "winsys/testing_ui.h"

namespace {

using namespace editionpages;
using TolvInstaller::PageEnhancedSecurityMode;

// The replies of a registered agent; the enhanced-security paths answer
// by the service's own rules.
constexpr char kRegisteredAgent[] = R"({"/api/agent/v1/registration": [{"body":
  "{\"cloud\":true,\"server\":\"https://srv\",\"tenantId\":\"\",\"tenantUUID\":\"\"}"}]})";

class EditionPagesComplianceService : public EditionPages {
protected:
    void SetUp() override {
        EditionPages::SetUp();
        const std::string home = "C:\\agent_compliance_page";
        CreateDirectoryA(home.c_str(), nullptr);
        Pdx::Settings().SetHomeOverride(home);
        Pdx::Settings().defaultRequestTimeoutMs = 0;
        Pdx::Settings().SetDefaultUnitName({});
        EnhancedSecurity::SetEnhancedSecurityApiFactory(
            &EnhancedSecurity::CreateEnhancedSecurityApiImpl);
        Build(u"");
    }
    void TearDown() override {
        EnhancedSecurity::SetEnhancedSecurityApiFactory(nullptr);
        Pdx::Settings().SetHomeOverride({});
        EditionPages::TearDown();
    }
    fronttest::LogProbe log_;
};

TEST_F(EditionPagesComplianceService, ThePasswordIsJudgedAndStoredByTheServiceOnly) {
    agentcore_test::FakeService service(
        agentcore_test::FakeService::Options{"", kRegisteredAgent, "", true, {}});
    const std::string password = "Correct-Horse-42";
    Host<PageEnhancedSecurityMode>(
        [&](PageDialog& d) {
            auto* page = new PageEnhancedSecurityMode(&d, editionLogic_);
            d.handler = page;
            return page;
        },
        {[&](PageEnhancedSecurityMode& page, PageDialog& d) {
            page.Show();
            HWND edit = page.GetPasswordBox()->GetEditBox()->GetControlWindow();
            SetFocus(edit);
            winsys::testing::TypeText(Core::WidenUtf8String(password));
            d.Pump();
            ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
            ASSERT_TRUE(page.GetButton(TolvInstaller::kComplianceDoneCommand)->IsEnabled());
            EXPECT_EQ(page.GetComplexityMeter()->GetLevel(), 2);
            ClickOn(d, page.GetButton(TolvInstaller::kComplianceDoneCommand));
            ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
            EXPECT_EQ(std::count(d.commands.begin(), d.commands.end(),
                                 TolvInstaller::kComplianceDoneCommand),
                      1);
            EXPECT_FALSE(page.GetErrorLabel()->IsVisible());
        }});
    int judged = 0;
    std::string stored;
    for (const picojson::value& r : agentcore_test::Recorded(service)) {
        const std::string path = r.get("path").get<std::string>();
        if (path == "/api/ziv/local_encryption/validate_password") ++judged;
        if (path == "/api/ziv/local_encryption") stored = r.get("body").get<std::string>();
    }
    EXPECT_GE(judged, 1);
    EXPECT_NE(stored.find("\"password\" : \"" + password + "\""), std::string::npos) << stored;
    for (const std::string& line : log_.Lines())
        EXPECT_EQ(line.find(password), std::string::npos) << line;
}

}  // namespace
