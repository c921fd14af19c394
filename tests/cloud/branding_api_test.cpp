// The branding client: a full reply through the fake service, the statuses,
// the reply shapes it refuses, and trust without a CA file.
#include "cloud/branding_api.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/cloud/management_fixture.h"
#include "support/thrown.h"
#include "support/winsys/cert_fixture.h"

namespace {

using namespace cloudtest;

// A complete reply with the given members replaced (JSON texts).
std::string Reply(const std::string& scheme = "\"dark\"", const std::string& help = "\"https://h\"",
                  const std::string& logo = "\"AP8=\"", const std::string& settings = "") {
    const std::string element = R"({"data": {"agent_name": "Agent \u00e9", "logo": )" + logo + "}}";
    return R"({"branding_info": {"color_scheme": )" + scheme + R"(, "help_url": )" + help +
           R"(}, "branding_settings": )" + (settings.empty() ? "[" + element + "]" : settings) +
           "}";
}

std::string Quoted(const std::string& text) {
    Json::Value value(text);
    return Json::writeString(Json::StreamWriterBuilder(), value);
}

class Branding : public ManagementSuite {
protected:
    void TearDown() override { cert_fixture::ClearStores(); }

    static std::unique_ptr<EnterpriseInstaller::BrandingApi> Fetch(
        const std::string& reply, const std::string& caFile = MachineCaFile()) {
        service_->Script(
            R"({"routes": {"GET /api/presentation/v1/branding-settings/brand%201%2fx": [)" + reply +
            "]}}");
        return EnterpriseInstaller::CreateBrandingApi(service_->Url(), caFile, {}, "brand 1/x");
    }
    static Common::Error FetchFailure(const std::string& reply) {
        return wi_test::Thrown([&] { Fetch(reply); });
    }
};

TEST_F(Branding, AFullReplyGivesEveryValue) {
    const std::string logo = "\"iVBO\\r\\nRw0K\\nGgo=\"";
    const auto api =
        Fetch(R"({"body": )" + Quoted(Reply("\"dark\"", "\"https://help\"", logo)) + "}");
    EXPECT_EQ(api->GetAgentName(), u"Agent \u00e9");
    EXPECT_EQ(api->GetMainBrandColor(), 0xFF171721u);
    EXPECT_EQ(api->GetLogo(),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    EXPECT_EQ(api->GetHelpUrl(), u"https://help");
    EXPECT_EQ(service_->Requests().back()["headers"].isMember("Authorization"), false);
}

TEST_F(Branding, StatusesOutsideSuccessFail) {
    Common::Error e = FetchFailure(R"({"status": 204})");
    EXPECT_EQ(e.GetCode(), 0x02F10009u);
    e = FetchFailure(R"({"status": 404, "body": )" + Quoted(Reply()) + "}");
    EXPECT_EQ(e.GetCode(), 0x02F10008u);
    EXPECT_EQ(Core::ConvertToUtf8(e.GetText()),
              "Failed to receive branding information from server. Http status: '404'.");
}

TEST(BrandingReply, ShapesAndValues) {
    struct Case {
        std::string body;
        std::uint32_t code;
    };
    const std::string element = R"({"data": {"agent_name": "a", "logo": ""}})";
    const Case cases[] = {
        {Reply("\"Dark\""), 0x02F1000B},
        {Reply("\"dark\"", "\"h\"", "\"@@\""), 0x02F1000A},
        {Reply("\"dark\"", "\"h\"", "\"AP8\""), 0x02F1000A},
        {Reply("\"dark\"", "\"h\"", "\"AP8=\"", "[" + element + "," + element + "]"), 0x02F10004},
        {Reply("\"dark\"", "\"h\"", "\"AP8=\"", "[]"), 0x02F10004},
        {Reply("\"dark\"", "\"h\"", "\"AP8=\"", "[5]"), 0x02F10004},
        {Reply("\"dark\"", "\"h\"", "\"AP8=\"", R"([{"data": []}])"), 0x02F10004},
        {Reply("\"dark\"", "\"h\"", "\"AP8=\"", R"({"data": {}})"), 0x02F10004},
        {Reply("{\"a\": 1}"), 0x02F10006},
        {Reply("\"dark\"", "[1]"), 0x02F10006},
        {R"({"branding_info": {"help_url": ""}, "branding_settings": []})", 0x02F10005},
        {R"({"branding_info": []})", 0x02F10004},
        {"[1, 2]", 0x02F10004},
        {"\"text\"", 0x02F10004},
        {"{not json", 0x00AC0004},
        // Nesting past the reader's limit, at the top and inside a member.
        {std::string(1000, '['), 0x00AC0004},
        {"{\"branding_info\": " + std::string(1000, '{'), 0x00AC0004},
        {"", 0x02F10009},
    };
    for (const Case& c : cases) {
        try {
            EnterpriseInstaller::BrandingApiImpl api(c.body);
            ADD_FAILURE() << c.body;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.body << "\n" << e.ToUtf8String();
        }
    }
    EXPECT_EQ(EnterpriseInstaller::BrandingApiImpl(Reply("\"dark\"", "null")).GetHelpUrl(), u"");
    EXPECT_EQ(EnterpriseInstaller::BrandingApiImpl(Reply("\"dark\"", "5")).GetHelpUrl(), u"5");
    EXPECT_EQ(EnterpriseInstaller::BrandingApiImpl(Reply("\"yellow\"")).GetMainBrandColor(),
              0xFFFADB1Fu);
    EXPECT_EQ(EnterpriseInstaller::ColorSchemes().size(), 21u);
}

TEST_F(Branding, WithoutACaFileTheMachineStoresDecide) {
    const std::string reply = R"({"body": )" + Quoted(Reply()) + "}";
    try {
        Fetch(reply, "");
        ADD_FAILURE() << "an unknown issuer was trusted";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x02470001u) << e.ToUtf8String();
    }
    cert_fixture::Put("ROOT", "test-ca.cer", Bytes(PkiFile("ca.der")));
    EXPECT_EQ(Fetch(reply, "")->GetMainBrandColor(), 0xFF171721u);
}

}  // namespace
