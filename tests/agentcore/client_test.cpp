// The local client against the fake service: authentication, token
// refresh, reconnection and the agent API.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>

#include "agentcore/direct_client.h"
#include "agentcore/pdx_client.h"
#include "agentcore/token_verifier.h"
#include "core/text.h"
#include "json_text.h"
#include "token_fixture.h"

namespace {

using namespace agentcore_test;

constexpr std::int64_t kFixedTicks = 17670000000000000;  // 2025-12-29, in 100 ns ticks
std::int64_t FixedClock() {
    return kFixedTicks;
}

class LocalClient : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        Pdx::SetTickClock(&FixedClock);
        Pdx::Settings().SetDefaultUnitName("installer");
    }
    void TearDown() override {
        Pdx::SetTickClock(nullptr);
        AgentTest::TearDown();
    }
    static void Script(const FakeService& s, const std::string& json) {
        HttpCall(s.Url() + "/_script", json, true);
    }
    static int CountPath(const FakeService& s, const std::string& path) {
        int n = 0;
        for (const picojson::value& r : Recorded(s))
            if (r.get("path").get<std::string>() == path) ++n;
        return n;
    }
    static std::string Text(const std::function<void(char*, std::uint32_t, std::uint32_t*)>& f) {
        char buffer[4096];
        std::uint32_t required = 0;
        f(buffer, sizeof buffer, &required);
        return buffer;
    }
};

std::string StdBase64Decode(std::string text) {
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return Pdx::Base64UrlDecode(text);
}

TEST_F(LocalClient, KeyPairSignatureIsCheckedThenClientThenToken) {
    FakeService service(
        FakeService::Options{"", "", "", true, {"--pki-public", Keys::Get().publicA}});
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    const Pdx::KeyPair pair(Keys::Get().pemPrivateA, Keys::Get().pemPublicA);
    client->ConnectWithKeyPair(&pair);

    const picojson::array sent = Recorded(service);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].get("path").get<std::string>(), "/idp/clients");
    std::smatch m;
    const std::string auth = HeaderOf(sent[0], "Authorization");
    ASSERT_TRUE(
        std::regex_match(auth, m, std::regex("Bearer pki\\.([A-Za-z0-9+/=]+)\\.([A-Za-z0-9+/=]+)")))
        << auth;
    EXPECT_TRUE(std::regex_match(StdBase64Decode(m[1]), std::regex("installer:[0-9]{1,5}")));
    EXPECT_EQ(sent[1].get("path").get<std::string>(), "/idp/token");
    EXPECT_EQ(sent[1].get("body").get<std::string>(),
              "grant_type=client_credentials&client_id=client-1&client_secret=secret-1");
    EXPECT_EQ(Text([&](char* b, std::uint32_t s, std::uint32_t* r) {
                  client->AuthenticateAgentUnit(b, s, r);
              }),
              "client-1");
    EXPECT_EQ(client->GetValidAccessToken(), "token-1");

    // Another key's signature is refused by the service: no client, no token.
    const Pdx::KeyPair other(ReadHostFile(Keys::Get().privateB), ReadHostFile(Keys::Get().publicB));
    EXPECT_EQ(CodeOf([&] { Pdx::CreateClient(nullptr)->ConnectWithKeyPair(&other); }), 5);
}

TEST_F(LocalClient, KeyPairFromTheAgentsTempDirectory) {
    const std::string keys = home_ + "\\keys";
    ASSERT_TRUE(CreateDirectoryA(keys.c_str(), nullptr));
    ASSERT_TRUE(WriteProtectedFile(keys + "\\shared.prv", Keys::Get().pemPrivateA));
    ASSERT_TRUE(WriteProtectedFile(keys + "\\shared.pub", Keys::Get().pemPublicA));
    picojson::object env;
    env["tempDirectory"] = picojson::value(keys);
    picojson::object reply;
    reply["body"] = picojson::value(picojson::value(env).serialize());
    picojson::object script;
    script["/api/agent/v1/env"] = picojson::value(picojson::array{picojson::value(reply)});
    FakeService service(FakeService::Options{
        "", picojson::value(script).serialize(), "", true, {"--pki-public", Keys::Get().publicA}});
    LogCapture log(Pdx::kLogDebug);
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    client->ConnectWithKeyPair(nullptr);
    EXPECT_EQ(client->GetValidAccessToken(), "token-1");
    // Neither the key nor what it earned reaches the log.
    const std::string pem = Keys::Get().pemPrivateA;
    const std::string keyLine = pem.substr(pem.find('\n') + 1, 64);
    for (const std::string& secret :
         {keyLine, std::string("PRIVATE KEY"), std::string("secret-1"), std::string("token-1")})
        EXPECT_FALSE(log.Has(secret)) << secret << "\n" << log.All();
    const picojson::array sent = Recorded(service);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].get("path").get<std::string>(), "/api/agent/v1/env");
    EXPECT_EQ(HeaderOf(sent[0], "Authorization"), "(none)");
}

TEST_F(LocalClient, TokenWithin30SecondsOfExpiryIsRefreshed) {
    FakeService service;
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    client->ConnectWithPassword("u", "pa55word-x");
    client->SetAccessToken({"bearer", "stored", kFixedTicks + 31 * 10000000LL});
    EXPECT_EQ(client->GetValidAccessToken(), "stored");
    client->SetAccessToken({"bearer", "stored", kFixedTicks + 29 * 10000000LL});
    EXPECT_EQ(client->GetValidAccessToken(), "token-2");
    EXPECT_EQ(CountPath(service, "/idp/token"), 2);
}

TEST_F(LocalClient, Unauthorized401RefreshesOnceButDependencyErrorDoesNot) {
    FakeService service;
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    client->ConnectWithPassword("u", "p");
    Script(service,
           R"({"/api/agent/v1/id": [{"status": 401, "body": "{}"},
                                    {"status": 200, "body": "{\"id\": \"agent-7\"}"}]})");
    EXPECT_EQ(Text([&](char* b, std::uint32_t s, std::uint32_t* r) { client->GetId(b, s, r); }),
              "agent-7");
    EXPECT_EQ(CountPath(service, "/idp/token"), 2);
    EXPECT_EQ(CountPath(service, "/api/agent/v1/id"), 2);

    Script(service, R"({"/api/agent/v1/id": [{"status": 401,
        "headers": [["Content-Type", "application/json"]],
        "body": "{\"domain\": \"AGENT_CORE\", \"code\": \"DEPENDENCY_ERROR\"}"}]})");
    char buffer[64];
    std::uint32_t required = 0;
    EXPECT_EQ(CodeOf([&] { client->GetId(buffer, sizeof buffer, &required); }), 5);
    EXPECT_EQ(CountPath(service, "/idp/token"), 2);
    EXPECT_EQ(CountPath(service, "/api/agent/v1/id"), 3);
}

TEST_F(LocalClient, ServiceThatMovesIsFoundAgain) {
    auto first = std::make_unique<FakeService>();
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    client->ConnectWithPassword("u", "p");
    first->Stop();
    FakeService second(FakeService::Options{
        "", R"({"/api/agent/v1/id": [{"body": "{\"id\": \"a1\"}"}]})", "", true, {}});
    LogCapture log(Pdx::kLogInfo);
    EXPECT_EQ(Text([&](char* b, std::uint32_t s, std::uint32_t* r) { client->GetId(b, s, r); }),
              "a1");
    EXPECT_TRUE(log.Has("Refreshed pendix location: " + second.Url())) << log.All();
    EXPECT_EQ(CountPath(second, "/idp/clients"), 1);
}

TEST_F(LocalClient, GlobalTokenExchangeRefreshesOnceAfterTheFirst400) {
    FakeService service;
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    client->ConnectWithPassword("u", "p");
    // An assertion the service never issued is refused with 400.
    client->SetAccessToken({"bearer", "not-issued", kFixedTicks + 3600 * 10000000LL});
    EXPECT_EQ(Text([&](char* b, std::uint32_t s, std::uint32_t* r) {
                  client->GetAccessGlobalToken(b, "a b", s, r);
              }),
              "global-3");
    EXPECT_EQ(client->GetValidAccessToken(), "token-2");  // the exchange keeps the client's token
    const picojson::value last = Recorded(service).back();
    EXPECT_EQ(
        last.get("body").get<std::string>(),
        "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=token-2&scope=a%20b");
}

TEST_F(LocalClient, ReconnectWithoutConnectingFails) {
    FakeService service;
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    EXPECT_EQ(CodeOf([&] { client->Reconnect(); }), 7);
    EXPECT_EQ(CodeOf([&] { client->RefreshToken(); }), 5);
}

TEST_F(LocalClient, RegistrationRequestsAndReplies) {
    FakeService service;
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    client->ConnectWithPassword("u", "p");
    Script(service, R"({"/api/agent/v1/registration": [{"body":
        "{\"cloud\":true,\"server\":\"s\",\"tenantId\":\"\",\"tenantUUID\":\"\"}"}]})");
    const pdx_registration_params_t params{"s",     0,       nullptr, nullptr, nullptr,
                                           nullptr, nullptr, false,   nullptr};
    client->RegisterWithCredentials("u", "p", nullptr, &params);
    picojson::array sent = Recorded(service);
    const picojson::value* put = nullptr;
    for (const picojson::value& r : sent)
        if (r.get("method").get<std::string>() == "PUT") put = &r;
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(HeaderOf(*put, "X-Forward-Authorization"), "Basic " + Core::Base64Encode("u:p"));
    EXPECT_EQ(put->get("body").get<std::string>(),
              R"({"clean":false,"cloud":true,"clusterId":"","server":"s","tenantId":""})");
    EXPECT_TRUE(client->IsRegistered());
    EXPECT_TRUE(client->IsCloudEnvironment());

    Script(service, R"({"/api/agent/v1/registration": [{"body":
        "{\"cloud\":false,\"server\":\"\",\"tenantId\":\"\",\"tenantUUID\":\"\"}"}]})");
    EXPECT_FALSE(client->IsRegistered());
    client->Unregister(true);
    sent = Recorded(service);
    EXPECT_EQ(sent.back().get("method").get<std::string>(), "DELETE");
    EXPECT_EQ(sent.back().get("path").get<std::string>(), "/api/agent/v1/registration?force=true");
}

TEST_F(LocalClient, PassThroughRequestsKeepRemoteErrorsAsResponses) {
    FakeService service;
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    client->ConnectWithPassword("u", "p");
    Script(service, R"({"/remote": [{"status": 404, "body": "nf"}],
        "/agent": [{"status": 500, "headers": [["Content-Type", "application/json"]],
                    "body": "{\"domain\": \"AGENT_CORE\", \"code\": \"X\"}"}]})");
    Pdx::Request remote;
    remote.method = "POST";
    remote.path = "/remote";
    Pdx::Response* response = nullptr;
    client->PerformRequest(remote, &response, true);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, "nf");
    delete response;
    const picojson::value last = Recorded(service).back();
    EXPECT_EQ(HeaderOf(last, "Authorization"), "Bearer token-1");
    // The added "Expect: " line keeps libcurl from sending its own.
    EXPECT_EQ(HeaderOf(last, "Expect"), "(none)");

    Pdx::Request agent;
    agent.method = "GET";
    agent.path = "/agent";
    agent.headers = {"Authorization: Basic abc"};
    agent.retryPolicy.budgetMs = 1;
    EXPECT_EQ(CodeOf([&] { client->PerformRequest(agent, &response, true); }), 15);
    EXPECT_EQ(HeaderOf(Recorded(service).back(), "Authorization"), "Basic abc");
}

TEST_F(LocalClient, NoSecretReachesTheLogOrTheErrors) {
    FakeService service;
    LogCapture log(Pdx::kLogDebug);
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    client->ConnectWithPassword("u", "pa55word-x");
    char buffer[256];
    std::uint32_t required = 0;
    client->GetAccessToken(buffer, "scope-a", sizeof buffer, &required);
    Script(
        service,
        R"({"/idp/token": [{"body":
        "{\"access_token\": \"leaked-token-x\", \"expires_in\": 1.5, \"client_secret\": \"cs-x\",)"
        R"( \"id_token\": \"idt-x\", \"device_code\": \"dc-x\", \"totp_code\": 123987,)"
        R"( \"registration_token\": \"rt-x\", \"secret\": {\"k\": \"sec-x\"}, \"Password\": \"pw-x\"}"}],
        "/idp/clients": [{"body": "{\"client_id\": 1, \"client_secret\": \"secret-y\"}"}]})");
    std::string errors;
    pdx_error_t* e = Pdx::InvokeTranslatingErrors([&] { client->RefreshToken(); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 4);
    errors += e->message ? e->message : "";
    pdx_error_free(e);
    e = Pdx::InvokeTranslatingErrors([&] { client->ConnectWithBearer("bearer-x"); });
    ASSERT_NE(e, nullptr);
    errors += e->message ? e->message : "";
    pdx_error_free(e);
    const std::string all = log.All() + errors;
    EXPECT_TRUE(all.find("*****") != std::string::npos) << all;
    for (const char* secret :
         {"pa55word-x", "secret-1", "token-1", "token-2", "leaked-token-x", "cs-x", "secret-y",
          "bearer-x", "idt-x", "dc-x", "123987", "rt-x", "sec-x", "pw-x"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
}

TEST(AgentReplies, ReadersTakeWhatIsThereAndRefuseWhatIsNot) {
    EXPECT_EQ(Pdx::ParseZmq(R"({"addresses": [1, "a", "b"], "publicKey": "k"})").address, "a");
    EXPECT_EQ(Pdx::ParseZmq("null").address, "");
    const Pdx::AgentEnvironment env = Pdx::ParseEnvironment("null");
    EXPECT_EQ(env.workingDirectory + env.libraryDirectory + env.logDirectory + env.tempDirectory +
                  env.configDirectory,
              "");
    EXPECT_EQ(Pdx::ParseProxySettings(R"({"proxy": {"http": "h", "noProxy": 3}})").http, "h");
    EXPECT_EQ(
        CodeOf([] { Pdx::ParseTokenResponse(R"({"access_token":"t","expires_in":3600.5})"); }), 4);
    EXPECT_EQ(Pdx::ParseTokenResponse(R"({"access_token":"t","expires_in":4})").accessToken, "t");
    EXPECT_EQ(CodeOf([] { Pdx::ParseStatus(R"({"upstream": 1})"); }), 14);
    EXPECT_EQ(CodeOf([] { Pdx::ParseStatus(R"({"upstream": {"online": true}})"); }), 4);
    EXPECT_EQ(
        CodeOf([] { Pdx::ParseRegistration(R"({"cloud":true,"server":"s","tenantId":""})"); }), 4);
    EXPECT_EQ(Pdx::ParseRegistration(
                  R"({"cloud":true,"server":"s","tenantId":"t","tenantUUID":"u","clusterId":"c"})")
                  .clusterId,
              "c");
    EXPECT_EQ(CodeOf([] { Pdx::ParseId("{\"id\": 1}"); }), 4);
    EXPECT_EQ(Pdx::FormEncode("a b&c=d+é"), "a%20b%26c%3Dd%2B%C3%A9");
    EXPECT_EQ(Pdx::MaskSecrets(R"({"access_token": "x\"y", "a": "b"} client_secret=zz&q=1)"),
              R"({"access_token": "*****", "a": "b"} client_secret=*****&q=1)");
}

// Every member or field whose name holds token, secret, password, code or
// key, in any case and whatever its value, is masked; names are compared
// as decoded.
TEST(MaskSecrets, ByStructure) {
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        // JSON members, one per secret word and form of its name.
        {R"({"totp_code": "123456"})", R"({"totp_code": "*****"})"},
        {R"({"id_token":"eyJ.x.y"})", R"({"id_token":"*****"})"},
        {R"({"device_code":"dc-1","user_code":"ABCD"})",
         R"({"device_code":"*****","user_code":"*****"})"},
        {R"({"registration_token":"rt"})", R"({"registration_token":"*****"})"},
        {R"({"secret":"s"})", R"({"secret":"*****"})"},
        {R"({"Password":"p"})", R"({"Password":"*****"})"},
        {R"({"apiKey":"k","PUBLIC_KEY":"k2"})", R"({"apiKey":"*****","PUBLIC_KEY":"*****"})"},
        {R"({"client_assertion":"a"})", R"({"client_assertion":"*****"})"},
        // Whatever the value's type.
        {R"({"token": 12345, "a": 1})", R"({"token": "*****", "a": 1})"},
        {R"({"token": true})", R"({"token": "*****"})"},
        {R"({"secrets": ["a", {"b": "c"}], "n": null})", R"({"secrets": "*****", "n": null})"},
        {R"({"keys": {"k": "v", "x": [1, "}"]}, "z": 2})", R"({"keys": "*****", "z": 2})"},
        // Nested, escaped names, escaped values.
        {R"({"a": {"refreshToken": "r\"t"}})", R"({"a": {"refreshToken": "*****"}})"},
        {R"({"password": "p"})", R"({"password": "*****"})"},
        {R"({"a": "token", "b": "password"})", R"({"a": "token", "b": "password"})"},
        // Cut short or inside other text.
        {R"(can't parse json '{"access_token": "abc)",
         R"(can't parse json '{"access_token": "*****")"},
        {R"({"secret": {"a": [1, 2)", R"({"secret": "*****")"},
        // Form bodies and queries.
        {"grant_type=password&password=p%26w&username=u",
         "grant_type=password&password=*****&username=u"},
        {"totp_code=1&Client_Secret=s&DEVICE_CODE=d",
         "totp_code=*****&Client_Secret=*****&DEVICE_CODE=*****"},
        {"pass%77ord=p&a+token=t", "pass%77ord=*****&a+token=*****"},
        {"GET /x?id_token=t&a=b failed", "GET /x?id_token=*****&a=b failed"},
        {"nothing secret here", "nothing secret here"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Pdx::MaskSecrets(c.text), c.masked) << c.text;
}

// The lines both clients add to a caller's request: a header counts only
// when its line begins with the name (case as written), and only PUT and
// POST take "Expect: ".
TEST(ClientRequests, MissingHeaderLines) {
    struct Case {
        const char* method;
        std::vector<std::string> headers;
        bool authorization;
        bool expect;
    };
    const Case cases[] = {
        {"GET", {}, true, false},
        {"POST", {}, true, true},
        {"PUT", {"Authorization: Basic x"}, false, true},
        {"PUT", {"Expect:"}, true, false},
        {"PATCH", {}, true, false},
        {"DELETE", {"X-Authorization: y", "authorization: z"}, true, false},
        {"POST", {"Content-Type: a", "Expect: 100-continue", "Authorization:"}, false, false},
    };
    for (const Case& c : cases) {
        Pdx::Request request;
        request.method = c.method;
        request.headers = c.headers;
        const Pdx::MissingHeaders missing = Pdx::FindMissingHeaders(request);
        EXPECT_EQ(missing.authorization, c.authorization) << c.method << " " << c.headers.size();
        EXPECT_EQ(missing.expect, c.expect) << c.method << " " << c.headers.size();
    }
    EXPECT_EQ(Pdx::ClientCredentialsForm("i d", "s&=", ""),
              "grant_type=client_credentials&client_id=i%20d&client_secret=s%26%3D");
    EXPECT_EQ(Pdx::ClientCredentialsForm("", "", "a b"),
              "grant_type=client_credentials&client_id=&client_secret=&scope=a%20b");
}

TEST(ClientPredicates, ErrorKinds) {
    Pdx::PdxErrorException e(5, "m");
    e.domain = "AGENT_CORE";
    e.http_status = 401;
    EXPECT_FALSE(Pdx::IsAgentCoreError(e));
    e.http_status = 500;
    EXPECT_TRUE(Pdx::IsAgentCoreError(e));
    e.reason = "DEPENDENCY_ERROR";
    EXPECT_TRUE(Pdx::IsDependencyError(e));
    e.http_status = 401;
    e.reason = "invalidclient";
    EXPECT_FALSE(Pdx::IsInvalidClientError(e));
    e.reason = "InvalidClient";
    EXPECT_TRUE(Pdx::IsInvalidClientError(e));
}

// The Windows logon behind single sign-on cannot run here: the fake service
// answers libcurl's NTLM negotiation and takes its final message unchecked.
TEST_F(LocalClient, SingleSignOnNegotiatesNtlm) {
    FakeService service;
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    client->ConnectWithSso();
    EXPECT_EQ(client->GetValidAccessToken(), "token-1");
    const picojson::array sent = Recorded(service);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(HeaderOf(sent[0], "Authorization").rfind("NTLM ", 0), 0u);
    EXPECT_EQ(HeaderOf(sent[1], "Authorization").rfind("NTLM ", 0), 0u);
    EXPECT_NE(HeaderOf(sent[0], "Authorization"), HeaderOf(sent[1], "Authorization"));
}

}  // namespace

namespace {

// Objects nested 10,000 deep (33 KiB) end every reader of the library with
// its error, never with a stack overflow (picojson counts arrays alone, and
// both its parser and a value's destructor recurse per level).
TEST(AgentReplies, DeepNestingEndsEveryReaderWithAnError) {
    agentcore_test::LogCapture log(Pdx::kLogError);
    std::string deep;
    for (int i = 0; i < 10000; ++i) deep += R"({"":)";
    deep += "1" + std::string(10000, '}');
    const std::string arrays = std::string(10000, '[') + std::string(10000, ']');
    const std::pair<const char*, std::function<void(const std::string&)>> readers[] = {
        {"status", [](const std::string& b) { Pdx::ParseStatus(b); }},
        {"registration", [](const std::string& b) { Pdx::ParseRegistration(b); }},
        {"id", [](const std::string& b) { Pdx::ParseId(b); }},
        {"zmq", [](const std::string& b) { Pdx::ParseZmq(b); }},
        {"environment", [](const std::string& b) { Pdx::ParseEnvironment(b); }},
        {"proxy", [](const std::string& b) { Pdx::ParseProxySettings(b); }},
        {"temp directory", [](const std::string& b) { Pdx::ParseTempDirectory(b); }},
        {"client credentials", [](const std::string& b) { Pdx::ParseClientCredentials(b); }},
        {"token", [](const std::string& b) { Pdx::ParseTokenResponse(b); }},
        {"key set", [](const std::string& b) { Pdx::SelectJwk(b, "k"); }},
        {"direct registration",
         [](const std::string& b) { Pdx::ClientDirect::ParseRegistrationReply(b); }},
        {"direct account", [](const std::string& b) { Pdx::ClientDirect::ParseAccountServer(b); }},
        {"direct token", [](const std::string& b) { Pdx::ClientDirect::ParseTokenReply(b); }},
        {"token payload",
         [](const std::string& b) {
             const auto part = [](const std::string& text) {
                 std::string encoded = Core::Base64Encode(text);
                 for (char& c : encoded) c = c == '+' ? '-' : c == '/' ? '_' : c;
                 while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
                 return encoded;
             };
             Pdx::DecodeJwt(part(R"({"alg":"RS256"})") + "." + part(b) + ".c2ln");
         }},
    };
    for (const std::string& body : {deep, arrays}) {
        for (const auto& [name, read] : readers) {
            SCOPED_TRACE(name);
            bool refused = false;
            try {
                read(body);
            } catch (const std::exception&) {
                refused = true;
            }
            EXPECT_TRUE(refused);
        }
        // An error reply keeps the body as its text and reads no member.
        Pdx::Response response;
        response.status = 500;
        response.body = body;
        const Pdx::PdxErrorException error(response);
        EXPECT_EQ(error.http_status, 500);
        EXPECT_EQ(Pdx::MaskSecrets(body).size(), body.size());
    }
    // The limit itself still reads.
    std::string limit;
    for (int i = 0; i < CloudJson::kDepthLimit - 1; ++i) limit += R"({"a":)";
    limit += R"({"id": "x"})" + std::string(CloudJson::kDepthLimit - 1, '}');
    picojson::value value;
    std::string parseError;
    EXPECT_TRUE(Pdx::ParseJsonText(limit, &value, &parseError)) << parseError;
    EXPECT_FALSE(Pdx::ParseJsonText("{\"a\":" + limit + "}", &value, &parseError));
    EXPECT_NE(parseError.find("nests deeper than 100 levels"), std::string::npos) << parseError;
    // Brackets inside strings do not count.
    EXPECT_TRUE(Pdx::ParseJsonText("[\"" + std::string(500, '[') + "\\\"\"]", &value, &parseError))
        << parseError;
}

}  // namespace
