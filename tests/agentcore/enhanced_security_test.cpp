// The enhanced-security client over the fake agent-core service, and the
// registration model's compliance question answered through it.
#include "agentcore/enhanced_security.h"

#include <gtest/gtest.h>

#include "cloud/vumo_management.h"
#include "core/text.h"
#include "support/cloud/management_fixture.h"
#include "support/thrown.h"
#include "wrapper_fixture.h"

namespace {

using namespace agentcore_test;
using EnhancedSecurity::EnhancedSecurityApiImpl;

// The script of a registered agent plus `replies` (JSON members).
std::string Script(const std::string& replies, bool registered = true) {
    std::string script = R"({"/api/agent/v1/registration": [{"body":
      "{\"cloud\":true,\"server\":\")" +
                         std::string(registered ? "https://srv" : "") +
                         R"(\",\"tenantId\":\"\",\"tenantUUID\":\"\"}"}])";
    if (!replies.empty()) script += ", " + replies;
    return script + "}";
}

std::string Reply(int status, const std::string& body) {
    std::string escaped;
    for (char c : body) {
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return R"([{"status": )" + std::to_string(status) + R"(, "body": ")" + escaped + R"("}])";
}

int ZivRequests(const FakeService& service) {
    int n = 0;
    for (const picojson::value& r : Recorded(service))
        if (r.get("path").get<std::string>().rfind("/api/ziv/", 0) == 0) ++n;
    return n;
}

class EnhancedSecurityClient : public WrapperTest {
protected:
    std::unique_ptr<FakeService> Start(const std::string& script,
                                       std::vector<std::string> extra = {}) {
        return std::make_unique<FakeService>(FakeService::Options{"", script, "", true, extra});
    }
};

TEST_F(EnhancedSecurityClient, ComplianceModeOfARegisteredAgent) {
    auto service = Start(Script(""), {"--enhanced-security", "on"});
    EnhancedSecurityApiImpl api;
    EXPECT_TRUE(api.IsEnhancedSecurityEnabled());
    EXPECT_TRUE(api.IsEnhancedSecurityEnabled());  // the client is kept
    EXPECT_EQ(ZivRequests(*service), 2);
}

TEST_F(EnhancedSecurityClient, UnregisteredAgentAsksNothing) {
    auto service = Start(Script("", false), {"--enhanced-security", "on"});
    EnhancedSecurityApiImpl api;
    EXPECT_FALSE(api.IsEnhancedSecurityEnabled());
    EXPECT_EQ(ZivRequests(*service), 0);
}

TEST_F(EnhancedSecurityClient, EnabledMemberConvertsOrIsUnexpected) {
    struct Case {
        int status;
        const char* body;
        int result;  // 1 true, 0 false, else the error code
    };
    const Case cases[] = {
        {200, R"({"enabled": null})", 0},
        {200, R"({"enabled": 1})", 1},
        {200, R"({"enabled": false})", 0},
        {200, R"({"enabled": "x"})", 0x02E70001},
        {200, R"({"enabled": [true]})", 0x02E70001},
        {200, R"({})", 0x02E70001},
        {200, R"([true])", 0x02E70001},
        {204, "", 0x02E70001},
        {200, "{not json", 0x00AC0004},
        {403, "no", 0x02E70002},
    };
    for (const Case& c : cases) {
        auto service = Start(
            Script(R"("/api/ziv/tenant_settings/enhanced_security": )" + Reply(c.status, c.body)));
        EnhancedSecurityApiImpl api;
        int result;
        try {
            result = api.IsEnhancedSecurityEnabled() ? 1 : 0;
        } catch (const Common::Error& e) {
            result = static_cast<int>(e.GetCode());
            if (e.GetCode() >> 16 == 0x02E7) {
                EXPECT_STREQ(e.GetString("request"), "/api/ziv/tenant_settings/enhanced_security");
                EXPECT_EQ(e.GetNumber("code"), static_cast<std::uint64_t>(c.status));
                EXPECT_STREQ(e.GetString("response"), c.body);
            }
        }
        EXPECT_EQ(result, c.result) << c.status << " " << c.body;
    }
}

TEST_F(EnhancedSecurityClient, PasswordJudgementOfTheService) {
    auto service = Start(Script(""));
    EnhancedSecurityApiImpl api;
    EnhancedSecurity::PasswordValidation v = api.ValidatePassword(u"abcdefgh");
    EXPECT_FALSE(v.valid);
    EXPECT_EQ(v.complexity, EnhancedSecurity::Weak);
    EXPECT_TRUE(v.upperCaseLetterIsAbsent && v.base10DigitIsAbsent && v.nonAlphaNumericIsAbsent);
    EXPECT_FALSE(v.shortPassword || v.lowerCaseLetterIsAbsent);
    v = api.ValidatePassword(u"Str0ng-p\u00e4ss");
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(v.complexity, EnhancedSecurity::Strong);
    // The body is the styled JSON object of the password (jsoncpp writes
    // characters beyond ASCII as escapes).
    picojson::value sent;
    for (const picojson::value& r : Recorded(*service))
        if (r.get("path").get<std::string>() == "/api/ziv/local_encryption/validate_password")
            sent = r;
    EXPECT_EQ(sent.get("body").get<std::string>(),
              "{\n   \"password\" : \"Str0ng-p\\u00e4ss\"\n}\n");
}

TEST_F(EnhancedSecurityClient, WeaknessesAndComplexityAreExact) {
    struct Case {
        const char* body;
        std::uint32_t code;  // 0: accepted
        const char* text;
    };
    const Case cases[] = {
        {R"({"is_password_valid": false, "complexity": "satisfactory",
             "weaknesses": ["shortPassword", "base10DigitIsAbsent"]})",
         0, ""},
        {R"({"is_password_valid": true, "complexity": "strong", "weaknesses": []})", 0, ""},
        {R"({"is_password_valid": true, "complexity": "strong", "weaknesses": ["foo"]})",
         0x02E70003, "Received unknown value 'foo' for tag 'weaknesses'."},
        {R"({"is_password_valid": true, "complexity": "Strong", "weaknesses": []})", 0x02E70003,
         "Received unknown value 'Strong' for tag 'complexity'."},
        {R"({"is_password_valid": true, "complexity": "strong", "weaknesses": [1]})", 0x02E70003,
         "Received unknown value '1' for tag 'weaknesses'."},
        {R"({"is_password_valid": true, "complexity": "strong", "weaknesses": [[]]})", 0x02E70001,
         "Received unexpected response from server."},
        {R"({"is_password_valid": true, "complexity": "strong", "weaknesses": "shortPassword"})",
         0x02E70001, "Received unexpected response from server."},
        {R"({"is_password_valid": "yes", "complexity": "strong", "weaknesses": []})", 0x02E70001,
         "Received unexpected response from server."},
        {R"({"is_password_valid": true, "weaknesses": []})", 0x02E70001,
         "Received unexpected response from server."},
        {R"({"is_password_valid": true, "complexity": {}, "weaknesses": []})", 0x02E70001,
         "Received unexpected response from server."},
    };
    for (const Case& c : cases) {
        auto service = Start(
            Script(R"("/api/ziv/local_encryption/validate_password": )" + Reply(200, c.body)));
        EnhancedSecurityApiImpl api;
        try {
            const EnhancedSecurity::PasswordValidation v = api.ValidatePassword(u"pw");
            EXPECT_EQ(c.code, 0u) << c.body;
            if (std::string(c.body).find("shortPassword") != std::string::npos) {
                EXPECT_TRUE(v.shortPassword && v.base10DigitIsAbsent);
                EXPECT_FALSE(v.upperCaseLetterIsAbsent || v.lowerCaseLetterIsAbsent ||
                             v.nonAlphaNumericIsAbsent);
                EXPECT_EQ(v.complexity, EnhancedSecurity::Satisfactory);
                EXPECT_FALSE(v.valid);
            }
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.body;
            EXPECT_EQ(Core::ConvertToUtf8(e.GetText()), c.text) << c.body;
        }
    }
}

TEST_F(EnhancedSecurityClient, SetPasswordTakesAnySuccess) {
    for (int status : {200, 201, 204, 299}) {
        auto service =
            Start(Script(R"("/api/ziv/local_encryption": )" + Reply(status, "whatever")));
        EnhancedSecurityApiImpl api;
        EXPECT_NO_THROW(api.SetPassword(u"pw")) << status;
    }
    auto service = Start(Script(R"("/api/ziv/local_encryption": )" + Reply(403, "denied")));
    EnhancedSecurityApiImpl api;
    try {
        api.SetPassword(u"pw");
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x02E70002u);
        EXPECT_EQ(e.GetText(), u"Connection failed.");
        EXPECT_EQ(e.GetParamNames(), "request,code,response,$module");
        EXPECT_STREQ(e.GetString("request"), "/api/ziv/local_encryption");
        EXPECT_EQ(e.GetNumber("code"), 403u);
        EXPECT_STREQ(e.GetString("response"), "denied");
    }
    // The fake's own handler stores a well-formed body.
    auto plain = Start(Script(""));
    EnhancedSecurityApiImpl other;
    EXPECT_NO_THROW(other.SetPassword(u"pw"));
}

TEST_F(EnhancedSecurityClient, PasswordsReachNoLog) {
    const std::string password = "S3cret-Vault!";
    WrapperLog log(1);
    LogCapture library(Pdx::kLogDebug);
    auto service = Start(Script(""));
    {
        EnhancedSecurityApiImpl api;
        api.SetPassword(Core::ConvertFromUtf8(password));
        api.ValidatePassword(Core::ConvertFromUtf8(password));
    }
    EXPECT_GT(log.Lines().size(), 0u);
    EXPECT_EQ(log.All().find(password), std::string::npos) << log.All();
    EXPECT_EQ(library.All().find(password), std::string::npos) << library.All();
}

TEST_F(EnhancedSecurityClient, ComplianceQueryOfTheRegistrationModel) {
    cloudtest::LogProbe log;
    ASSERT_TRUE(log.Attach());
    cloudtest::TestLogic logic;
    EnhancedSecurity::SetEnhancedSecurityApiFactory(
        &EnhancedSecurity::CreateEnhancedSecurityApiImpl);
    {
        auto service = Start(Script("", false));
        EXPECT_FALSE(logic.model->IsComplianceModeEnabled());
        EXPECT_NE(log.All().find("compliance mode: '0'."), std::string::npos) << log.All();
    }
    // The service is down: false, and one record of the failure.
    EXPECT_FALSE(logic.model->IsComplianceModeEnabled());
    int failures = 0;
    for (const std::string& line : log.Lines())
        if (line.find("Failed to get Compliance mode:\n'") != std::string::npos) ++failures;
    EXPECT_EQ(failures, 1) << log.All();
    EnhancedSecurity::SetEnhancedSecurityApiFactory(nullptr);
}

// The readers of the replies on their own: each value, and each refusal's
// code, by status and body.
TEST(EnhancedSecurityReplies, ValuesAndRefusals) {
    auto reply = [](std::int32_t status, const std::string& body) {
        Http::TransportResult r;
        r.status = status;
        r.body.assign(body.begin(), body.end());
        return r;
    };
    EXPECT_TRUE(EnhancedSecurity::ReadEnhancedSecurityReply("/s", reply(200, R"({"enabled": 1})")));
    EXPECT_FALSE(
        EnhancedSecurity::ReadEnhancedSecurityReply("/s", reply(204, R"({"enabled": null})")));
    const EnhancedSecurity::PasswordValidation v = EnhancedSecurity::ReadPasswordValidationReply(
        "/v", reply(200, R"({"is_password_valid": true, "complexity": "satisfactory",
                             "weaknesses": ["nonAlphaNumericIsAbsent"]})"));
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(v.complexity, EnhancedSecurity::Satisfactory);
    EXPECT_TRUE(v.nonAlphaNumericIsAbsent);
    EXPECT_FALSE(v.shortPassword);
    struct Case {
        std::int32_t status;
        const char* body;
        std::uint32_t settingsCode;
        std::uint32_t validationCode;
    };
    const Case cases[] = {
        {404, R"({"enabled": true})", 0x02E70002, 0x02E70002},
        {200, "", 0x02E70001, 0x02E70001},
        {200, "not json", 0x00AC0004, 0x00AC0004},
        {200, "[]", 0x02E70001, 0x02E70001},
        {200, R"({"enabled": "yes", "is_password_valid": false, "complexity": "medium",
                  "weaknesses": []})",
         0x02E70001, 0x02E70003},
        {200, R"({"is_password_valid": false, "complexity": "weak", "weaknesses": ["x"]})",
         0x02E70001, 0x02E70003},
        {200, R"({"is_password_valid": false, "complexity": "weak", "weaknesses": {}})", 0x02E70001,
         0x02E70001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(wi_test::Thrown([&] {
                      EnhancedSecurity::ReadEnhancedSecurityReply("/s", reply(c.status, c.body));
                  }).GetCode(),
                  c.settingsCode);
        EXPECT_EQ(wi_test::Thrown([&] {
                      EnhancedSecurity::ReadPasswordValidationReply("/v", reply(c.status, c.body));
                  }).GetCode(),
                  c.validationCode);
    }
}

}  // namespace
