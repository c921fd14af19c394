// The cloud registration check over a test logic: its gate, the values each
// mode needs, the credentials road against the fake management service
// (directly and through squid) and the device-flow server check.
#include <gtest/gtest.h>

#include "cloud/management_errors.h"
#include "cloud/registration_operations.h"
#include "core/text.h"
#include "support/cloud/management_fixture.h"
#include "support/thrown.h"

namespace {

using namespace cloudtest;

std::string Utf8(const std::u16string& text) {
    return Core::ConvertToUtf8(text);
}

class RegistrationCheck : public ManagementSuite {
protected:
    void SetUp() override {
        ManagementSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(log_.Attach());
    }

    // Runs the check; the error it raised, or the empty error.
    Common::Error Run(bool critical = true) {
        TolvInstaller::CheckCloudRegistrationOperation check(logic_, critical);
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        return wi_test::Thrown([&] { check.Execute(handler); });
    }
    bool Logged(const std::string& text) { return log_.All().find(text) != std::string::npos; }
    // The account of the credentials road: the regional server is the same
    // service, the token carries `roles`, the hosts are `hosts`.
    void Account(const std::string& roles, const std::string& hosts = "[]") {
        service_->Script(R"({"routes": {
            "GET /api/1/accounts/": [{"json": {"server_url": "https://{address}/"}}],
            "POST /bc/idp/token": [{"token": {"scope": )" +
                         roles + R"(}}],
            "POST /api/1/users/self/hosts": [{"json": )" +
                         hosts + "}]}}");
    }
    void ByCredentials() {
        logic_->Set("settings.mode", u"by-credentials");
        logic_->Set("settings.address", Core::WidenUtf8String(service_->Address()));
        logic_->Set("settings.login", u"user");
        logic_->Set("settings.password", u"secret");
    }

    LogProbe log_;
    std::shared_ptr<TestLogic> logic_ = std::make_shared<TestLogic>();
};

TEST_F(RegistrationCheck, SkipsWhatIsNotCheckedOrNotInstalling) {
    for (const char16_t* mode : {u"script", u"skip", u"", u"Device-Flow"}) {
        logic_->Set("settings.mode", mode);
        EXPECT_FALSE(Run()) << Utf8(mode);
    }
    logic_->Set("settings.mode", u"by-credentials");
    logic_->expert->upgrading.clear();
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Logged("any registerable component is installing: '0'."));
    EXPECT_TRUE(Logged("Skipped."));
    EXPECT_FALSE(Logged("address:"));
}

TEST_F(RegistrationCheck, AFailedProxyCheckRaisesFirst) {
    const Common::Error proxyFailure(Common::ErrorLocation{}, 0x00624E97);
    logic_->proxy->SetCheckResult(proxyFailure);
    for (const char16_t* mode : {u"by-credentials", u"by-token", u"device-flow"}) {
        logic_->Set("settings.mode", mode);
        EXPECT_EQ(Run().GetCode(), 0x00624E97u) << Utf8(mode);
    }
    EXPECT_TRUE(Logged("HTTP proxy settings validation failed."));
    EXPECT_FALSE(Logged("address:"));
}

TEST_F(RegistrationCheck, EachModeNeedsItsValues) {
    struct Case {
        const char16_t* mode;
        std::vector<std::pair<std::string, std::u16string>> values;
        std::uint32_t code;
    };
    const Case cases[] = {
        {u"by-credentials", {}, 0x00627569},
        {u"by-credentials", {{"settings.address", u"a"}, {"settings.login", u"u"}}, 0x00627568},
        {u"by-credentials", {{"settings.address", u"a"}, {"settings.password", u"p"}}, 0x00627568},
        {u"by-token", {{"settings.address", u"a"}}, 0x00627569},
        {u"by-token", {{"settings.dcAddress", u"a"}}, 0x0062756A},
        {u"by-token", {{"settings.dcAddress", u"a"}, {"settings.regToken", u"t"}}, 0},
        {u"by-refresh-token", {{"settings.dcAddress", u"a"}}, 0x0062757C},
        {u"by-refresh-token",
         {{"settings.dcAddress", u"a"}, {"settings.refreshToken", u"t"}},
         0x0062757D},
        {u"by-refresh-token",
         {{"settings.dcAddress", u"a"},
          {"settings.refreshToken", u"t"},
          {"settings.clientId", u"c"}},
         0},
        {u"device-flow", {{"settings.address", u"a"}}, 0x00627569},
    };
    for (const Case& c : cases) {
        logic_ = std::make_shared<TestLogic>();
        logic_->Set("settings.mode", c.mode);
        for (const auto& [name, value] : c.values) logic_->Set(name, value);
        EXPECT_EQ(Run().GetCode(), c.code) << Utf8(c.mode) << " " << c.values.size();
    }
    EXPECT_TRUE(Logged("A registration token is not validated. Skipped"));
}

TEST_F(RegistrationCheck, AReadOnlyAccountFailsWithEmptyLists) {
    ByCredentials();
    Account(R"([{"role": "backup_user"}])");
    logic_->model->SetCriticalUnavailableHosts({"old"});
    logic_->model->SetUnavailableHosts({"old"});
    EXPECT_EQ(Run().GetCode(), 0x00640009u);
    EXPECT_TRUE(logic_->model->GetCriticalUnavailableHosts().empty());
    EXPECT_TRUE(logic_->model->GetUnavailableHosts().empty());
    EXPECT_TRUE(Logged("User roles: backup_user"));
}

TEST_F(RegistrationCheck, AnAdministratorChecksNoHosts) {
    ByCredentials();
    Account(R"([{"role": "company_admin"}, {"role": "backup_agent_manager"}])");
    logic_->model->SetCriticalUnavailableHosts({"old"});
    EXPECT_FALSE(Run());
    EXPECT_TRUE(logic_->model->GetCriticalUnavailableHosts().empty());
    EXPECT_TRUE(logic_->model->GetUnavailableHosts().empty());
    for (const std::string& path : service_->Paths())
        EXPECT_NE(path, "POST /api/1/users/self/hosts");
}

TEST_F(RegistrationCheck, UnreachableHostsAreAllTriedThenTheCriticalOnesFail) {
    OpenPort open;
    const int p = ClosedPort();
    const int q = ClosedPort();
    ByCredentials();
    Account(R"([{"role": "backup_agent_manager"}])",
            "[{\"host\": \"127.0.0.1\", \"name\": \"backup_server\", \"port\": " +
                std::to_string(open.Port()) +
                "}, {\"host\": \"127.0.0.1\", \"name\": \"web\", \"port\": " + std::to_string(p) +
                "}, {\"host\": \"127.0.0.1\", \"name\": \"x\", \"port\": " + std::to_string(q) +
                "}]");
    const Common::Error e = Run();
    EXPECT_EQ(e.GetCode(), 0x00627567u) << e.ToUtf8String();
    const std::string web = "127.0.0.1:" + std::to_string(p) + " (web)";
    const std::string x = "127.0.0.1:" + std::to_string(q) + " (x)";
    EXPECT_EQ(logic_->model->GetCriticalUnavailableHosts(), std::vector<std::string>{web});
    EXPECT_EQ(logic_->model->GetUnavailableHosts(), std::vector<std::string>{x});
    EXPECT_TRUE(Logged("Connection to '" + web + "' is not available. It's critical."));
    EXPECT_TRUE(Logged("Connection to '" + x + "' is not available."));
    EXPECT_TRUE(Logged("Global server address: [host: 'https://" + service_->Address() +
                       "', port: '443']."));

    // Not critical: the batch goes on, the model keeps the failure, and a
    // later successful run clears it.
    Account(R"([{"role": "backup_agent_manager"}])",
            "[{\"host\": \"127.0.0.1\", \"name\": \"web\", \"port\": " + std::to_string(p) + "}]");
    EXPECT_FALSE(Run(false));
    EXPECT_EQ(logic_->model->GetValidationError().GetCode(), 0x00627567u);
    EXPECT_TRUE(
        Logged("Validation error:\n'Outgoing connections to some critical services are "
               "not available.'"));
    Account(R"([{"role": "backup_agent_manager"}])",
            "[{\"host\": \"127.0.0.1\", \"name\": \"web\", \"port\": " +
                std::to_string(open.Port()) + "}]");
    EXPECT_FALSE(Run(false));
    EXPECT_FALSE(logic_->model->GetValidationError());
    EXPECT_TRUE(logic_->model->GetCriticalUnavailableHosts().empty());
}

TEST_F(RegistrationCheck, CredentialsPassThroughSquid) {
    Squid squid;
    OpenPort open;
    ByCredentials();
    Account(R"([{"role": "backup_agent_manager"}])",
            "[{\"host\": \"127.0.0.1\", \"name\": \"web\", \"port\": " +
                std::to_string(open.Port()) + "}]");
    Network::HttpProxySettings proxy;
    proxy.host = "127.0.0.1";
    proxy.port = static_cast<std::uint16_t>(squid.Port());
    proxy.login = "user";
    proxy.password = "pass";
    logic_->proxy->SetSettings(proxy);
    const Common::Error e = Run();
    EXPECT_FALSE(e) << e.ToUtf8String();
    // squid writes a tunnel's line when the tunnel ends.
    const std::string hostTunnel = "CONNECT 127.0.0.1:" + std::to_string(open.Port());
    std::string access = squid.AccessLog();
    for (int i = 0; i < 100 && access.find(hostTunnel) == std::string::npos; ++i) {
        usleep(50 * 1000);
        access = squid.AccessLog();
    }
    EXPECT_NE(access.find("CONNECT " + service_->Address() + ":443"), std::string::npos) << access;
    EXPECT_NE(access.find(hostTunnel), std::string::npos) << access;
}

TEST_F(RegistrationCheck, DeviceFlowAsksTheRegistrationServer) {
    logic_->Set("settings.mode", u"device-flow");
    logic_->Set("settings.dcAddress", Core::WidenUtf8String(service_->Address()));
    service_->Script(R"({"routes": {}})");
    Common::Error e = Run();
    const std::string url = "https://" + service_->Address() + "/bc";
    EXPECT_EQ(e.GetCode(), 0x00627566u);
    EXPECT_NE(Utf8(e.GetText()).find("'" + url + "' using port '443'"), std::string::npos);
    EXPECT_EQ(e.GetCause().GetCode(), 0x00627565u);
    EXPECT_EQ(Utf8(e.GetCause().GetText()),
              "Failed to check connection to the registration server '" + url +
                  ":443'. HTTP status code: 404.");

    service_->Script(R"({"routes": {"GET /bc/.well-known/openid-configuration": [{"json": {
        "device_authorization_endpoint": "https://{address}:{device_port}/device",
        "token_endpoint": "https://{address}:{device_port}/token"}}]}})");
    e = Run();
    EXPECT_FALSE(e) << e.ToUtf8String();

    // Nothing listens: the transport's error is the cause.
    logic_->Set("settings.dcAddress", u"127.0.0.1");
    e = Run();
    EXPECT_EQ(e.GetCode(), 0x00627566u);
    EXPECT_EQ(e.GetCause().GetCode(), 0x02470001u) << e.ToUtf8String();
}

TEST_F(RegistrationCheck, ServerUrls) {
    const std::tuple<std::string, bool, std::string> cases[] = {
        {" host\\/ ", true, "https://host"},
        {"host/\\", false, "http://host"},
        {"http://host//", true, "http://host"},
        {"", true, ""},
    };
    for (const auto& [in, https, out] : cases)
        EXPECT_EQ(TolvInstaller::MakeServerUrl(in, https), out) << in;
    EXPECT_EQ(TolvInstaller::FormatHostAndPort("h", 443), u"h:443");
}

}  // namespace
