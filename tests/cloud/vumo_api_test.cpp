// The account API client against the fake management service: the status
// table, the 401 reply shapes, token roles, hosts and the request forms.
#include "cloud/vumo_api.h"

#include <gtest/gtest.h>

#include "cloud/management_errors.h"
#include "core/text.h"
#include "support/cloud/management_fixture.h"
#include "support/thrown.h"

namespace {

using namespace cloudtest;

std::string Utf8(const std::u16string& text) {
    return Core::ConvertToUtf8(text);
}

std::string Token(const std::string& payload) {
    return UnsignedToken(payload);
}

class VumoApiTest : public ManagementSuite {
protected:
    static Vumo::VumoApi Anonymous() {
        return Vumo::VumoApi(Vumo::MakeServerAddress(service_->Url()), MachineCaFile(), nullptr);
    }
    static Common::Error RegionalServerFailure(const std::string& reply) {
        service_->Script(R"({"routes": {"GET /api/1/accounts/": [)" + reply + "]}}");
        return wi_test::Thrown([&] { Anonymous().GetRegionalServer("user"); });
    }
};

TEST_F(VumoApiTest, StatusesBecomeTheClientsErrors) {
    const std::string twoFactor =
        "Cannot accept the credentials because two-factor authentication is enabled in the backup "
        "console. To register the machine, use registration token or code. Contact your "
        "organization administrator for details about two-factor authentication.";
    const std::string reasons =
        "Access denied. Possible reasons:\n1) The account is disabled. Contact your service "
        "administrator.\n2) The account does not belong to a customer group. Enter another "
        "account.\n3) Connections from this IP address are prohibited. Check the \"Login "
        "control\" security settings.";
    struct Case {
        int status;
        std::string body;
        std::uint32_t code;
        std::string text;
        std::uint32_t cause;
        // The body as the error keeps it, secrets masked ("": as it came).
        std::string kept = {};
    };
    const Case cases[] = {
        {401, R"({"error":"e","error_description":"d"})", 0x00640002, "e: d", 0},
        {401, R"({"error":"e","error_description":""})", 0x00640002, "e", 0},
        {401, R"({"error":"e","error_description":"d","id_token":"s3cret"})", 0x00640002, "e: d", 0,
         R"({"error":"e","error_description":"d","id_token":"*****"})"},
        {401, R"({"error":{"code":1037}})", 0x00640002, twoFactor, 0,
         R"({"error":{"code":"*****"}})"},
        {401, R"({"error":{"code":"c","message":"m"}})", 0x00640002, "c: m", 0,
         R"({"error":{"code":"*****","message":"m"}})"},
        {401, "{}", 0x00640002, "The login or password is incorrect.", 0},
        {401, "<html>denied</html>", 0x00640002, "The login or password is incorrect.", 0x00640004},
        {401, "[]", 0x00640008, "Unexpected response from server received.", 0x00640004},
        {401, R"({"error":{"code":[1]}})", 0x00640008, "Unexpected response from server received.",
         0x00640004, R"({"error":{"code":"*****"}})"},
        {403, "whatever", 0x00640006, reasons, 0},
        {404, "", 0x00640003,
         "Failed to connect to the backup account server. Contact your service administrator.", 0},
        {503, "", 0x00640003, "The management server is unavailable.", 0},
        {418, "", 0x00640003, "An unexpected error has occurred. HTTP response code: 418.", 0},
        {423, "", 0x00640005, "The backup account is not activated or is disabled.", 0},
    };
    for (const Case& c : cases) {
        Json::Value reply;
        reply["status"] = c.status;
        reply["body"] = c.body;
        const Common::Error e =
            RegionalServerFailure(Json::writeString(Json::StreamWriterBuilder(), reply));
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        EXPECT_EQ(e.GetCode(), c.code) << e.ToUtf8String();
        EXPECT_EQ(Utf8(e.GetText()), c.text);
        EXPECT_EQ(e.GetCause().GetCode(), c.cause);
        const std::string kept = c.kept.empty() ? c.body : c.kept;
        if (c.code == 0x00640008) {
            EXPECT_EQ(e.GetString("Response"), kept);
        } else {
            EXPECT_EQ(e.GetNumber("StatusCode"), static_cast<std::uint64_t>(c.status));
            EXPECT_EQ(e.GetString("Body"), kept);
        }
    }
}

TEST_F(VumoApiTest, RegionalServerAsksWithTheEscapedLogin) {
    service_->Script(R"({"routes": {"GET /api/1/accounts/": [
        {"json": {"server_url": "https://eu.example"}},
        {"json": {"server_url": {"a": 1}}}]}})");
    EXPECT_EQ(Anonymous().GetRegionalServer("a b&c@d"), "https://eu.example");
    const Json::Value request = service_->Requests().back();
    EXPECT_EQ(request["query"].asString(), "login=a%20b%26c%40d");
    EXPECT_FALSE(request["headers"]["Origin"].asString().empty());
    EXPECT_FALSE(request["headers"].isMember("Authorization"));
    // A member of another type is the client's own error.
    try {
        Anonymous().GetRegionalServer("x");
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00640008u);
    }
}

TEST_F(VumoApiTest, RolesComeSortedAndOnceFromTheTokenPayload) {
    service_->Script(R"({"routes": {"POST /bc/idp/token": [{"token": {"scope": [
        {"role": "b"}, {"role": "a"}, {"role": "a"}, {"tid": 1}, "none", {"role": 5}]}}]}})");
    const Vumo::Credentials credentials(u"user@x", u"p&ss=w+rd");
    const std::vector<std::string> roles = Anonymous().GetUserRoles(credentials);
    EXPECT_EQ(roles, (std::vector<std::string>{"a", "b"}));
    const Json::Value request = service_->Requests().back();
    const std::string body = request["body"].asString();
    EXPECT_EQ(
        body.rfind("grant_type=password&username=user%40x&password=p%26ss%3dw%2brd&scope=urn:", 0),
        0u)
        << body;
    EXPECT_EQ(body.substr(body.size() - 24), "::::backup_agent_manager");
    EXPECT_EQ(request["headers"]["Content-Type"].asString(), "application/x-www-form-urlencoded");
}

TEST_F(VumoApiTest, UnusableTokensNeverShowTheToken) {
    struct Case {
        std::string token;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"only.one", 0x00640008},        {"a.b+c.d", 0x00640008},
        {Token("not json"), 0x00640004}, {Token(R"({"scope": {}})"), 0x00640008},
        {Token("[1]"), 0x00640008},
    };
    for (const Case& c : cases) {
        try {
            Vumo::GetTokenRoles(c.token);
            ADD_FAILURE() << c.token;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.token;
            if (c.code == 0x00640008) {
                EXPECT_STREQ(e.GetString("Response"), "*****") << c.token;
            }
            EXPECT_EQ(e.ToUtf8String().find(c.token), std::string::npos);
        }
    }
    EXPECT_TRUE(Vumo::GetTokenRoles(Token(R"({"scope": []})")).empty());

    service_->Script(R"({"routes": {"POST /bc/idp/token": [{"json": {"token_type": "x"}}]}})");
    try {
        Anonymous().GetUserRoles({u"u", u"p"});
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00640008u);
        EXPECT_STREQ(e.GetString("Response"), "*****");
    }
}

TEST_F(VumoApiTest, HostsAndConsoleWithBasicAuthentication) {
    service_->Script(R"({"routes": {
        "POST /api/1/users/self/hosts": [
            {"json": [{"host": "h1", "name": "web", "port": 443},
                      {"host": "h2", "name": "x", "port": 8443}]},
            {"json": [{"host": "h1", "name": "web", "port": "443"}]}],
        "GET /api/1/groups/self/backupconsole": [
            {"json": {"server_address": "console.example", "url": "https://u"}}]}})");
    Vumo::VumoApi api(Vumo::MakeServerAddress(service_->Url()), {u"user", u"pass"}, MachineCaFile(),
                      nullptr);
    const std::vector<Vumo::Host> hosts = api.GetHosts();
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[1].host, "h2");
    EXPECT_EQ(hosts[1].name, "x");
    EXPECT_EQ(hosts[1].port, 8443);
    const Json::Value request = service_->Requests().back();
    EXPECT_EQ(request["headers"]["Authorization"].asString(),
              "Basic " + Core::Base64Encode("user:pass"));
    EXPECT_EQ(request["body"].asString(), "");
    try {
        api.GetHosts();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00640008u);
    }
    const Vumo::BackupConsoleAddress console = api.GetBackupConsoleAddress();
    EXPECT_EQ(console.serverAddress, "console.example");
    EXPECT_EQ(console.url, "https://u");
}

TEST(VumoAddress, Normalization) {
    const std::pair<std::string, std::string> cases[] = {
        {"  cloud.example/ ", "https://cloud.example"},
        {"cloud.example//", "https://cloud.example/"},
        {"cloud.example\\", "https://cloud.example"},
        {"http://cloud.example", "http://cloud.example"},
        {"ftp://x/", "ftp://x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Vumo::NormalizeServerAddress(in), out) << in;
    EXPECT_EQ(Vumo::MakeServerAddress("https://x:8443").port, 443);
}

TEST_F(VumoApiTest, BackupConsoleOfTheModelsAccount) {
    service_->Script(R"({"routes": {
        "GET /api/1/accounts/": [{"json": {"server_url": " {address}/ "}}],
        "GET /api/1/groups/self/backupconsole": [
            {"json": {"server_address": "console.example", "url": "u"}},
            {"json": {"server_address": "https://console.example/x", "url": "u"}}]}})");
    TestLogic logic;
    logic.model->SetAddress(service_->Address());
    try {
        logic.model->GetBackupConsoleAddress(MachineCaFile());
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00624E20u);
    }
    logic.model->SetCredentials({u"", u"pw"});
    EXPECT_EQ(logic.model->GetBackupConsoleAddress(MachineCaFile()), u"https://console.example");
    EXPECT_EQ(logic.model->GetBackupConsoleAddress(MachineCaFile()), u"https://console.example/x");
    // Without a login the transport sends no authentication.
    const Json::Value request = service_->Requests().back();
    EXPECT_EQ(request["path"].asString(), "/api/1/groups/self/backupconsole");
    EXPECT_FALSE(request["headers"].isMember("Authorization"));
}

}  // namespace
