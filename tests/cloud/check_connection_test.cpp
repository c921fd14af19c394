#include "cloud/check_connection.h"

#include <gtest/gtest.h>

#include "cloud/http_errors.h"
#include "support/cloud/cloud_fixture.h"
#include "support/thrown.h"
#include "winsys/testing.h"

namespace {

using namespace cloudtest;
using EnterpriseInstaller::CheckConnection;

Common::Error CheckError(const std::string& host, int port, const Network::HttpProxySettings& proxy,
                         std::uint32_t timeoutMs = 500) {
    return wi_test::Thrown([&] { CheckConnection(host, port, proxy, timeoutMs); });
}

std::string Text(const Common::Error& e) {
    return Core::ConvertToUtf8(e.GetText());
}

// Reads the hex lines the scripted proxy logged: one request per line.
std::vector<std::string> ProxyRequests(const fs::path& log) {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(log));
    for (std::string hex; std::getline(in, hex);) {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        out.push_back(bytes);
    }
    return out;
}

TEST(CheckConnectionDirect, OpenPortPassesAndClosedPortFails) {
    TempDir dir("direct");
    Peer listener({"python3", ServerScript("scripted_proxy.py"), "silent", (dir / "log").string()});
    EXPECT_FALSE(CheckError("127.0.0.1", listener.Port(), {}));
    const int closed = ClosedPort();
    Common::Error e = CheckError("127.0.0.1", closed, {});
    EXPECT_EQ(e.GetCode(), EnterpriseInstaller::kErrConnectFailed);
    EXPECT_EQ(Text(e), "Failed to connect to '127.0.0.1:" + std::to_string(closed) + "'.");
    EXPECT_FALSE(e.GetCause());
}

TEST(CheckConnectionProxy, ClosedProxyPortIsAConnectFailureWithItsCause) {
    const int closed = ClosedPort();
    Network::HttpProxySettings proxy{"127.0.0.1", static_cast<std::uint16_t>(closed), "", ""};
    Common::Error e = CheckError("https://h", 443, proxy);
    EXPECT_EQ(e.GetCode(), EnterpriseInstaller::kErrProxyConnectFailed);
    EXPECT_EQ(Text(e),
              "Failed to connect to HTTP proxy server '127.0.0.1:" + std::to_string(closed) + "'.");
    EXPECT_EQ(e.GetCause().GetCode(), EnterpriseInstaller::kErrConnectFailed);
}

// A proxy name whose first address refuses and whose second answers: the
// refused address does not use up the time-out, so the check goes on to the
// handshake instead of reporting a time-out.
TEST(CheckConnectionProxy, AProxyNameWhoseFirstAddressRefusesStillWorks) {
    TempDir dir("second");
    Peer proxy({"python3", ServerScript("scripted_proxy.py"), "ok", (dir / "log").string()});
    winsys::testing::LoadProfile(
        "network:\n  hosts:\n    proxy.example: ['127.0.0.1:" + std::to_string(ClosedPort()) +
        "', '127.0.0.1:" + std::to_string(proxy.Port()) + "']\n");
    Network::HttpProxySettings settings{"proxy.example", 1, "", ""};
    const Common::Error e = CheckError("h", 80, settings, 3000);
    winsys::testing::LoadProfile("");
    EXPECT_FALSE(e) << Text(e);
    EXPECT_EQ(ProxyRequests(dir / "log").size(), 1u);
}

// Each scripted reply and the code it gives, with a time-out of 500 ms.
TEST(CheckConnectionProxy, ScriptedRepliesGiveTheirCodes) {
    struct Case {
        const char* mode;
        std::uint32_t code;  // 0: passes
    };
    const Case cases[] = {
        {"ok", 0},
        {"short", EnterpriseInstaller::kErrProxyUnexpectedResponse},
        {"status503", EnterpriseInstaller::kErrProxyUnexpectedResponse},
        {"auth407", EnterpriseInstaller::kErrProxyAuthentication},
        {"silent", EnterpriseInstaller::kErrProxyEmptyResponse},
        {"noblank", EnterpriseInstaller::kErrProxyTimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir dir("proxy");
        Peer proxy({"python3", ServerScript("scripted_proxy.py"), c.mode, (dir / "log").string()});
        const std::string name = "127.0.0.1:" + std::to_string(proxy.Port());
        Network::HttpProxySettings settings{"127.0.0.1", static_cast<std::uint16_t>(proxy.Port()),
                                            "", ""};
        Common::Error e = CheckError("https://h", 443, settings);
        EXPECT_EQ(e.GetCode(), c.code) << e.ToUtf8String();
        std::string text;
        if (c.code == EnterpriseInstaller::kErrProxyEmptyResponse)
            text =
                "An empty response has been received while trying to connect to 'h:443' via "
                "HTTP proxy server '" +
                name + "'.";
        if (std::string(c.mode) == "status503")
            text = "An unexpected response has been received from HTTP proxy server '" + name +
                   "': HTTP/1.1 503 .";
        if (c.code == EnterpriseInstaller::kErrProxyAuthentication)
            text = "The specified HTTP proxy server '" + name +
                   "' requires authentication. Ensure that you have entered the correct "
                   "credentials.";
        if (!text.empty()) {
            EXPECT_EQ(Text(e), text);
        }
    }
}

TEST(CheckConnectionProxy, ConnectRequestCarriesBasicCredentialsOnlyWithALogin) {
    TempDir dir("connect");
    const fs::path log = dir / "log";
    Peer proxy({"python3", ServerScript("scripted_proxy.py"), "ok", log.string()});
    const auto port = static_cast<std::uint16_t>(proxy.Port());
    EXPECT_FALSE(CheckError("https://h", 443, {"127.0.0.1", port, "user", "pass"}));
    EXPECT_FALSE(CheckError("h", 8443, {"127.0.0.1", port, "", "pass"}));
    const std::vector<std::string> requests = ProxyRequests(log);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0],
              "CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
    EXPECT_EQ(requests[1], "CONNECT h:8443 HTTP/1.1\r\n\r\n");
}

}  // namespace
