// The run start's HTTP proxy initialisation over the agent's own files,
// read by the agent-core proxy reader.
#include <gtest/gtest.h>

#include "agentcore/pendix_proxy_settings.h"
#include "app/http_proxy_management.h"
#include "core/text.h"
#include "operations/http_proxy_initialization.h"
#include "support/agentcore/agentcore_fixture.h"
#include "support/operations/operations_test_util.h"
#include "support/operations/start_test_util.h"

namespace {

using namespace agentcore_test;

class RunStartProxy : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        SetEnvironmentVariableW(u"https_proxy", nullptr);
        SetEnvironmentVariableW(u"http_proxy", nullptr);
        HttpProxy::SetPendixHttpProxyLoader(&HttpProxy::LoadPendixHttpProxySettings);
        agentHome_ = Core::ConvertToUtf8(TolvInstaller::GetPendixHomeDirectory());
        std::error_code ec;
        fs::remove_all(Host(agentHome_), ec);
    }
    void TearDown() override {
        HttpProxy::SetPendixHttpProxyLoader({});
        AgentTest::TearDown();
    }
    std::shared_ptr<TolvInstaller::HttpProxyManagement> Initialize() {
        auto logic = starttest::MakeLogic();
        TolvInstaller::InitializeHttpProxyOperation operation(logic);
        starttest::Run(operation);
        return logic->GetHttpProxyManagement();
    }
    void PutAgentFile(const std::string& relative, const std::string& text) {
        const std::string host = Host(agentHome_ + "\\" + relative);
        fs::create_directories(fs::path(host).parent_path());
        std::ofstream(host, std::ios::binary) << text;
    }

    std::string agentHome_;
};

TEST_F(RunStartProxy, TakesTheAgentsProxyAndLogsItsSource) {
    PutAgentFile("var\\pendix\\http-proxy.yaml",
                 "http-proxy: \"http://agent%40corp:S3cr%3At@agent.proxy:3128\"\n");
    optest::LogProbe log;
    const auto proxy = Initialize();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->GetSettings()->host, "agent.proxy");
    EXPECT_EQ(proxy->GetSettings()->port, 3128);
    EXPECT_EQ(proxy->GetSettings()->login, "agent@corp");
    EXPECT_EQ(proxy->GetSettings()->password, "S3cr:t");
    const auto lines = log.Lines();
    EXPECT_TRUE(starttest::Contains(lines, "HTTP proxy settings are got from pendix."))
        << starttest::Joined(lines);
    EXPECT_TRUE(starttest::Contains(
        lines, "address: 'agent.proxy', port: '3128', use for internal communications: '1'."))
        << starttest::Joined(lines);
    for (const auto& line : lines) EXPECT_EQ(line.find("S3cr"), std::string::npos) << line;
}

// An agent core that is not installed is a normal absence: said as
// information, never as an error, and the search goes on.
TEST_F(RunStartProxy, WithoutTheAgentCoreTheAbsenceIsLoggedAndTheSearchGoesOn) {
    optest::LogProbe log;
    const auto proxy = Initialize();
    ASSERT_TRUE(proxy);
    const std::string all = starttest::Joined(log.Lines());
    EXPECT_NE(all.find("The agent core is not installed (no folder '"), std::string::npos) << all;
    EXPECT_EQ(all.find("Error 0x"), std::string::npos) << all;
    EXPECT_EQ(all.find("HTTP proxy settings are got from pendix."), std::string::npos) << all;
}

// An installed agent core whose settings cannot be read is a failure.
TEST_F(RunStartProxy, AnInstalledAgentCoreWithoutSettingsIsAnError) {
    PutAgentFile("bin\\agent.txt", "x");
    optest::LogProbe log;
    ASSERT_TRUE(Initialize());
    const std::string all = starttest::Joined(log.Lines());
    EXPECT_NE(all.find("Failed to load the pendix HTTP proxy settings. Error message: 'proxy "
                       "configuration not found"),
              std::string::npos)
        << all;
}

}  // namespace
