// The direct-to-cloud client against the fake agent manager and identity
// provider over TLS on port 9877 of a free 127.0.0.N.
#include "agentcore/direct_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "agentcore/pdx_client.h"
#include "support/winsys/cert_fixture.h"
#include "token_fixture.h"

namespace {

using namespace agentcore_test;

std::string Pki(const std::string& name) {
    return std::string(WI_TEST_PKI_DIR) + "/" + name;
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The fake on 127.0.0.N:9877 with a certificate for that address issued by
// the test root.
class AgentManager {
public:
    AgentManager() {
        for (int attempt = 0; attempt < 20 && !peer_; ++attempt) {
            const int n = 2 + (getpid() + attempt * 37) % 250;
            address_ = "127.0.0." + std::to_string(n);
            const std::string key = dir_ + "/" + address_ + ".key",
                              crt = dir_ + "/" + address_ + ".pem";
            const std::string ext = dir_ + "/ext.cnf";
            std::ofstream(ext) << "subjectAltName=IP:" << address_
                               << "\nextendedKeyUsage=serverAuth\n";
            RunOutput("openssl req -new -newkey rsa:2048 -nodes -keyout " + key +
                      " -subj /CN=" + address_ + " -out " + dir_ + "/csr.pem 2>/dev/null");
            RunOutput("openssl x509 -req -in " + dir_ + "/csr.pem -CA " + Pki("ca.pem") +
                      " -CAkey " + Pki("ca.key") + " -set_serial " + std::to_string(1000 + n) +
                      " -days 2 -extfile " + ext + " -out " + crt + " 2>/dev/null");
            try {
                peer_ = std::make_unique<Peer>(std::vector<std::string>{
                    "python3", ServerScript("agentcore.py"), "--address", address_, "--port",
                    "9877", "--tls-cert", crt, "--tls-key", key});
            } catch (const std::runtime_error&) {
            }
        }
        if (!peer_) throw std::runtime_error("no free 127.0.0.N:9877");
    }
    const std::string& Address() const { return address_; }
    std::string Url() const { return "https://" + address_ + ":9877"; }
    void Script(const std::string& json) const { HttpCall(Url() + "/_script", json, true); }
    picojson::array Requests() const {
        picojson::value v;
        std::string error;
        EXPECT_TRUE(Pdx::ParseJsonText(HttpCall(Url() + "/_requests"), &v, &error)) << error;
        return v.get<picojson::array>();
    }
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const picojson::value& r : Requests())
            paths.push_back(r.get("method").get<std::string>() + " " +
                            r.get("path").get<std::string>());
        return paths;
    }

private:
    static std::string MakeDir() {
        std::string pattern = (fs::temp_directory_path() / "wi-agentmgr-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }
    std::string dir_ = MakeDir();
    std::string address_;
    std::unique_ptr<Peer> peer_;
};

std::string Reply(const std::string& body) {
    picojson::object r;
    r["body"] = picojson::value(body);
    return picojson::value(r).serialize();
}

std::string TokenReply(const std::string& token) {
    return Reply(R"({"token_type": "bearer", "access_token": ")" + token +
                 R"(", "expires_in": 3600})");
}

class DirectClient : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        cert_fixture::ClearStores();
        cert_fixture::Put("ROOT", "test-ca.cer", ReadBytes(Pki("ca.der")));
        setenv("PDX_SERVERLESS", "1", 1);
        Pdx::Settings().SetDefaultUnitName("installer");
    }
    void TearDown() override {
        unsetenv("PDX_SERVERLESS");
        cert_fixture::ClearStores();
        AgentTest::TearDown();
    }
    // The registration reply of the fake, its identity provider on itself.
    std::string RegistrationReply(const AgentManager& m, bool gateway) {
        std::string body = R"({"oauth": {"client_id": "agent-c", "client_secret": "agent-s"},
            "tenant": {"id": "tn"}, "registration_id": "reg-1",
            "idp": {"address": ")" +
                           m.Address() + R"(:9877/", "name": "idp"})";
        if (gateway)
            body += R"(, "zmq_gateway": {"addresses": [1, "tcp://g"], "public_key": "pk"})";
        return Reply(body + "}");
    }
};

TEST_F(DirectClient, ServerlessVariableChoosesTheClient) {
    FakeService local;
    for (const char* value : {"0", "abc"}) {
        setenv("PDX_SERVERLESS", value, 1);
        EXPECT_NE(dynamic_cast<Pdx::PdxClient*>(Pdx::CreateClient(nullptr).get()), nullptr)
            << value;
    }
    setenv("PDX_SERVERLESS", "1", 1);
    EXPECT_NE(dynamic_cast<Pdx::ClientDirect*>(Pdx::CreateClient(nullptr).get()), nullptr);
}

TEST_F(DirectClient, NewAgentIdIsVersion4AndSavedAtOnce) {
    char id[64];
    std::uint32_t required = 0;
    Pdx::CreateClient(nullptr)->GetId(id, sizeof id, &required);
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_NE(GetFile("var\\pendix\\reg.yml").find(id), std::string::npos);
    char again[64];
    Pdx::CreateClient(nullptr)->GetId(again, sizeof again, &required);
    EXPECT_STREQ(again, id);
    EXPECT_NE(Pdx::ClientDirect::NewAgentId("x"), Pdx::ClientDirect::NewAgentId("x"));
}

TEST_F(DirectClient, OnPremisesRegistrationGoesToPort9877) {
    AgentManager m;
    m.Script(R"({"/idp/token": [)" + TokenReply("user-tok") + "," + TokenReply("agent-tok") +
             R"(], "/api/agent_manager/v2/agent_registrations": [)" + RegistrationReply(m, false) +
             "]}");
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    const pdx_registration_params_t params{
        m.Address().c_str(), 1, nullptr, nullptr, nullptr, nullptr, nullptr, false, nullptr};
    client->RegisterWithCredentials("u@x", "p w", nullptr, &params);
    EXPECT_EQ(m.Paths(),
              (std::vector<std::string>{
                  "POST /idp/token", "POST /api/agent_manager/v2/agent_registrations",
                  "POST /idp/token", "PUT /api/agent_manager/v2/agent_registrations/reg-1"}));
    const picojson::array sent = m.Requests();
    EXPECT_EQ(sent[0].get("body").get<std::string>(),
              "grant_type=password&username=u%40x&password=p%20w");
    EXPECT_EQ(HeaderOf(sent[1], "Authorization"), "bearer user-tok");
    EXPECT_NE(
        sent[1].get("body").get<std::string>().find(
            R"("units":[{"name":"installer","version":{"current":{"build":"1","release_id":"0.0.0"}}}])"),
        std::string::npos);
    EXPECT_EQ(HeaderOf(sent[3], "Authorization"), "bearer agent-tok");
    char text[128];
    std::uint32_t required = 0;
    client->GetServerAddress(text, sizeof text, &required);
    EXPECT_EQ(std::string(text), m.Url());
    client->GetZmqAddress(text, sizeof text, &required);
    EXPECT_STREQ(text, "");  // no zmq_gateway: no addresses
    EXPECT_TRUE(client->IsRegistered());
    EXPECT_FALSE(client->IsCloudEnvironment());
}

TEST_F(DirectClient, CloudRegistrationLooksUpTheAccountOrUsesTheBearer) {
    AgentManager m;
    m.Script(R"({"/api/1/accounts": [)" + Reply(R"({"server_url": ")" + m.Url() + R"(/"})") +
             R"(], "/api/2/idp/token": [)" + TokenReply("user-tok") + R"(], "/idp/token": [)" +
             TokenReply("agent-tok") + R"(], "/api/agent_manager/v2/agent_registrations": [)" +
             RegistrationReply(m, true) + "]}");
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    const std::string server = m.Address() + ":9877/";
    const pdx_registration_params_t params{server.c_str(), 0,       nullptr, nullptr, nullptr,
                                           nullptr,        nullptr, false,   nullptr};
    client->RegisterWithCredentials("u", "p", nullptr, &params);
    std::vector<std::string> paths = m.Paths();
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[0], "GET /api/1/accounts?login=u");
    EXPECT_EQ(paths[1], "POST /api/2/idp/token");
    char text[128];
    std::uint32_t required = 0;
    client->GetZmqAddress(text, sizeof text, &required);
    EXPECT_STREQ(text, "tcp://g");
    EXPECT_TRUE(client->IsCloudEnvironment());

    client->RegisterWithBearer("B", &params);
    const picojson::array sent = m.Requests();
    EXPECT_EQ(sent[paths.size()].get("path").get<std::string>(),
              "/api/agent_manager/v2/agent_registrations");
    EXPECT_EQ(HeaderOf(sent[paths.size()], "Authorization"), "bearer B");
}

TEST_F(DirectClient, HttpErrorKeepsItsCodeAndTheRegistrationStays) {
    AgentManager m;
    m.Script(R"({"/idp/token": [{"status": 401, "body": "no"}]})");
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    const pdx_registration_params_t params{
        m.Address().c_str(), 1, nullptr, nullptr, nullptr, nullptr, nullptr, false, nullptr};
    try {
        client->RegisterWithCredentials("u", "p", nullptr, &params);
        FAIL();
    } catch (const Pdx::PdxErrorException& e) {
        EXPECT_EQ(e.code, 5);
        EXPECT_EQ(e.http_status, 401);
    }
    EXPECT_FALSE(client->IsRegistered());
}

TEST_F(DirectClient, UnregisteringUnregisteredAndUnsupportedOperations) {
    std::unique_ptr<Pdx::Client> client = Pdx::CreateClient(nullptr);
    try {
        client->UnregisterWithBearer("b", false);
        FAIL();
    } catch (const Pdx::PdxErrorException& e) {
        EXPECT_EQ(e.code, 6);
        EXPECT_EQ(e.message, "Server URL is empty");
    }
    pdx_client_t* handle = nullptr;
    ASSERT_EQ(pdx_client_connect_sso(&handle), nullptr);
    LogCapture log(Pdx::kLogError);
    pdx_error_t* e = pdx_client_abort_all(handle);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 8);
    pdx_error_free(e);
    EXPECT_TRUE(log.Has("Pdx::ClientDirect::AbortAll not implemented.")) << log.All();
    pdx_client_free(handle);
}

TEST(DirectUrls, NormalizeAndDefaultPort) {
    EXPECT_EQ(Pdx::NormalizeServerUrl("host/"), "https://host");
    EXPECT_EQ(Pdx::NormalizeServerUrl("http://h"), "http://h");
    EXPECT_EQ(Pdx::NormalizeServerUrl(""), "");
    EXPECT_EQ(Pdx::AddDefaultPort("https://h", "9877"), "https://h:9877");
    EXPECT_EQ(Pdx::AddDefaultPort("https://h:1", "9877"), "https://h:1");
}

}  // namespace
