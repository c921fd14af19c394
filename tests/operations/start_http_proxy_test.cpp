// The HTTP proxy of a run: each source in its turn, with the log lines
// that name it, and the address option's split.
#include <gtest/gtest.h>

#include <functional>

#include "app/http_proxy_management.h"
#include "operations/http_proxy_initialization.h"
#include "operations/pendix_http_proxy.h"
#include "support/operations/operations_test_util.h"
#include "support/operations/start_test_util.h"

WI_SOURCE_FILE("tests/operations/start_http_proxy_test");

namespace {

using namespace starttest;

const char* kGlobal =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\Global\\HttpProxy]\n"
    "\"Enabled\"=dword:1\n\"Host\"=\"reg.host\"\n\"Port\"=dword:00000c38\n";
const char* kLegacy =
    "[HKEY_CURRENT_USER\\Software\\Vudozud\\Pellora Client]\n"
    "\"ProxyIsInUse\"=dword:00000001\n\"ProxyAddress\"=\"legacy.host\"\n"
    "\"ProxyPort\"=dword:00000050\n";

enum class Pendix { Absent, Empty, Proxy, Fails };

HttpProxy::PendixHttpProxyLoader Loader(Pendix pendix) {
    switch (pendix) {
        case Pendix::Absent:
            return {};
        case Pendix::Empty:
            return [](const std::string&) { return HttpProxy::PendixHttpProxySettings(); };
        case Pendix::Proxy:
            return [](const std::string& home) {
                EXPECT_EQ(home.substr(home.size() - 6), "\\Agent") << home;
                HttpProxy::PendixHttpProxySettings s;
                s.host = "pendix.host";
                s.port = 8080;
                return s;
            };
        case Pendix::Fails:
            return [](const std::string&) -> HttpProxy::PendixHttpProxySettings {
                throw Common::Error::ErrorWithTextFromLocation(
                    WI_LOCATION_AT("PendixDouble", __LINE__), 0x01760006, u"agent is down");
                return {};
            };
    }
    return {};
}

class InitializeHttpProxy : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine();
        SetEnvironmentVariableW(u"https_proxy", nullptr);
        SetEnvironmentVariableW(u"http_proxy", nullptr);
    }
    void TearDown() override {
        HttpProxy::SetPendixHttpProxyLoader({});
        SetEnvironmentVariableW(u"https_proxy", nullptr);
    }
    std::shared_ptr<TolvInstaller::HttpProxyManagement> Initialize(
        const std::u16string& commandLine) {
        auto logic = MakeLogic(commandLine);
        TolvInstaller::InitializeHttpProxyOperation operation(logic);
        starttest::Run(operation);
        return logic->GetHttpProxyManagement();
    }
};

TEST_F(InitializeHttpProxy, TheFirstSourceThatAnswersWins) {
    struct Case {
        const char* what;
        const char16_t* commandLine;
        Pendix pendix;
        std::string registry;
        const char16_t* environment;
        const char* source;
        const char* host;
        std::uint16_t port;
        bool internal;
    } cases[] = {
        {"address option", u"--http-proxy-address=http://h:3128", Pendix::Proxy, kGlobal, nullptr,
         "got from the command line options", "http://h", 3128, true},
        {"none ignores the address", u"--http-proxy=none --http-proxy-address=h:1", Pendix::Proxy,
         kGlobal, nullptr, "got from the command line options", "", 80, true},
        {"system without a system proxy asks on", u"--http-proxy=system", Pendix::Proxy, "",
         nullptr, "got from pendix", "pendix.host", 8080, true},
        {"agent core", u"", Pendix::Proxy, kGlobal, nullptr, "got from pendix", "pendix.host", 8080,
         true},
        {"agent core without a proxy ends the search", u"", Pendix::Empty, kGlobal, nullptr,
         "got from pendix", "", 80, true},
        {"registry", u"", Pendix::Fails, kGlobal, nullptr, "got from the registry", "reg.host",
         3128, false},
        {"registry with the flag", u"", Pendix::Absent,
         std::string(kGlobal) + "[HKEY_LOCAL_MACHINE\\Software\\Vudozud\\Quessel\\Settings]\n"
                                "\"HttpProxyUseForInternalCommunications\"=dword:1\n",
         nullptr, "got from the registry", "reg.host", 3128, true},
        {"legacy agent", u"", Pendix::Absent, kLegacy, nullptr, "got from the legacy Files",
         "legacy.host", 80, true},
        {"system", u"", Pendix::Absent, "", u"http://env.host:8081", "got from the system",
         "env.host", 8081, true},
        {"nothing", u"", Pendix::Absent, "", nullptr, "not found", "", 80, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        winsys::testing::ResetRegistry();
        if (!c.registry.empty()) {
            ASSERT_TRUE(optest::ImportReg(c.registry));
        }
        SetEnvironmentVariableW(u"https_proxy", c.environment);
        HttpProxy::SetPendixHttpProxyLoader(Loader(c.pendix));
        optest::LogProbe log;
        const auto proxy = Initialize(c.commandLine);
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->GetSettings()->host, c.host);
        EXPECT_EQ(proxy->GetSettings()->port, c.port);
        EXPECT_EQ(proxy->GetUseForInternalCommunications(), c.internal);
        const auto lines = log.Lines();
        EXPECT_TRUE(Contains(lines, std::string("HTTP proxy settings are ") + c.source + "."))
            << Joined(lines);
        EXPECT_TRUE(Contains(
            lines, std::string("address: '") + c.host + "', port: '" + std::to_string(c.port) +
                       "', use for internal communications: '" + (c.internal ? "1" : "0") + "'."))
            << Joined(lines);
    }
}

TEST_F(InitializeHttpProxy, ACommandLineLoginGoesWithALaterSourceAndItsPasswordIsNeverLogged) {
    ASSERT_TRUE(optest::ImportReg(kGlobal));
    optest::LogProbe log;
    const auto proxy = Initialize(u"--http-proxy-login=agent --http-proxy-password=Pr0xy-S3cret");
    EXPECT_EQ(proxy->GetSettings()->host, "reg.host");
    EXPECT_EQ(proxy->GetSettings()->login, "agent");
    EXPECT_EQ(proxy->GetSettings()->password, "Pr0xy-S3cret");
    const auto lines = log.Lines();
    EXPECT_TRUE(Contains(lines, "HTTP proxy settings are got from the registry.")) << Joined(lines);
    for (const auto& line : lines) EXPECT_EQ(line.find("Pr0xy-S3cret"), std::string::npos) << line;
}

TEST(HttpProxyAddress, SplitsAtTheColonAfterTheScheme) {
    const struct {
        const char* address;
        const char* host;
        std::uint16_t port;
    } cases[] = {
        {"h:3128", "h", 3128},
        {"http://h:3128", "http://h", 3128},
        {"https://h", "https://h", 80},  // no colon: the port stays
        {"h", "h", 80},
        {"h:", "h", 0},
        {"h:12ab", "h", 12},
        {"h:65616", "h", 80},                       // the low 16 bits
        {"h:99999999999999999999999", "h", 65535},  // (10^23 - 1) mod 65536
        {"http://[::1]:8080", "http://[", 0},
    };
    for (const auto& c : cases) {
        Network::HttpProxySettings s;
        TolvInstaller::SplitHttpProxyAddress(c.address, s);
        EXPECT_EQ(s.host, c.host) << c.address;
        EXPECT_EQ(s.port, c.port) << c.address;
    }
}

}  // namespace
