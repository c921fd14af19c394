// The transport and the connection check through real proxies.
#include <gtest/gtest.h>

#include "cloud/check_connection.h"
#include "cloud/curl_transport.h"
#include "cloud/http_errors.h"
#include "support/cloud/cloud_fixture.h"
#include "support/thrown.h"

namespace {

using namespace cloudtest;

class Proxies : public ::testing::Test {
protected:
    // A peer that cannot start fails every test of the suite with the reason.
    static void SetUpTestSuite() {
        try {
            echo_ = new Peer({"python3", ServerScript("tls_echo_server.py"),
                              Pki::Get().serverPem.string(), Pki::Get().serverKey.string(),
                              "127.0.0.2"});
            squid_ = new Squid;
            tinyproxy_ = new Tinyproxy;
        } catch (const std::exception& e) {
            startFailure_ = e.what();
        }
    }
    void SetUp() override { ASSERT_TRUE(startFailure_.empty()) << startFailure_; }
    static void TearDownTestSuite() {
        delete tinyproxy_;
        delete squid_;
        delete echo_;
        tinyproxy_ = nullptr;
        squid_ = nullptr;
        echo_ = nullptr;
    }

    // A transport to the echo server at 127.0.0.2 (127.0.0.1 is never
    // proxied) through squid with the given password.
    static std::unique_ptr<Http::Transport> ThroughSquid(const std::string& password) {
        auto options = std::make_shared<Http::Curl::GlobalOptions>();
        options->SetCaFile(MachineCopy(Pki::Get().caPem, "transport-ca.pem"));
        options->SetVerifyHost(2);
        options->SetProxy("127.0.0.1", static_cast<std::uint16_t>(squid_->Port()), "user",
                          password);
        Http::Curl::TransportFactory factory(options);
        return factory.CreateWithAuthorization({"https://127.0.0.2", echo_->Port()}, {});
    }

    static Common::Error Check(int proxyPort, const std::string& login,
                               const std::string& password) {
        Network::HttpProxySettings proxy{"127.0.0.1", static_cast<std::uint16_t>(proxyPort), login,
                                         password};
        return wi_test::Thrown([&] {
            EnterpriseInstaller::CheckConnection("https://127.0.0.2", echo_->Port(), proxy, 5000);
        });
    }

    static std::string startFailure_;
    static Peer* echo_;
    static Squid* squid_;
    static Tinyproxy* tinyproxy_;
};
std::string Proxies::startFailure_;
Peer* Proxies::echo_ = nullptr;
Squid* Proxies::squid_ = nullptr;
Tinyproxy* Proxies::tinyproxy_ = nullptr;

TEST_F(Proxies, TransportThroughSquidWithCredentials) {
    Http::TransportResult r;
    try {
        r = ThroughSquid("pass")->Get(Http::TransportRequest{});
    } catch (const Common::Error& e) {
        FAIL() << e.ToUtf8String();
    }
    EXPECT_EQ(r.status, 200);
    auto t = ThroughSquid("pass");
    Http::TransportRequest request;
    request.body = {'b'};
    for (auto method : {&Http::Transport::Head, &Http::Transport::Get, &Http::Transport::Post,
                        &Http::Transport::Put, &Http::Transport::Delete, &Http::Transport::Patch})
        EXPECT_EQ(((*t).*method)(request).status, 200);
    // squid writes its access log when the tunnel closes.
    std::string log;
    for (int i = 0; i < 100 && log.find("CONNECT 127.0.0.2:") == std::string::npos; ++i) {
        usleep(50 * 1000);
        log = squid_->AccessLog();
    }
    EXPECT_NE(log.find(" user "), std::string::npos) << log;
}

TEST_F(Proxies, TransportThroughSquidWithAWrongPasswordFails) {
    try {
        ThroughSquid("wrong")->Get(Http::TransportRequest{});
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), Http::kErrTransfer);
        EXPECT_EQ(e.GetCause().GetCode() & 0xFFFF0000u, Http::kErrCurlBase) << e.ToUtf8String();
    }
}

TEST_F(Proxies, ConnectionCheckThroughSquidAndTinyproxy) {
    EXPECT_FALSE(Check(squid_->Port(), "user", "pass"));
    EXPECT_EQ(Check(squid_->Port(), "user", "wrong").GetCode(),
              EnterpriseInstaller::kErrProxyAuthentication);
    EXPECT_FALSE(Check(tinyproxy_->Port(), "user", "pass"));
    EXPECT_EQ(Check(tinyproxy_->Port(), "user", "wrong").GetCode(),
              EnterpriseInstaller::kErrProxyAuthentication);
}

}  // namespace
