// The device-flow page against the fake management service and the fake
// register tool: a whole registration ending in 167, the latest of two
// device-code requests winning, the failure dialogs and what their Retry
// runs, Skip ending in 168, the error page for a failure without a dialog;
// every log line free of the token and the device code. PNGs go to
// snapshots/registration/ in the build folder at the run's DPI.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "app/http_proxy_management.h"
#include "core/text.h"
#include "program_resources.h"
#include "registration_test_host.h"
#include "support/cloud/management_fixture.h"
#include "support/cloud/register_tool_fixture.h"
#include "support/wizard/hosted_test_dialog.h"
#include "support/wizard/image_bounds.h"
#include "wizard/registration/device_flow_page.h"
#include "wizard/registration/registration_info_dialog.h"

namespace {

using namespace TolvInstaller;
using registration_test::X;
using registration_test::Y;

constexpr const char* kToken = "page-access-token-77";

// The wizard window's part: dialogs answered from a script, calls recorded.
class Host : public DeviceFlowHost {
public:
    std::deque<int> answers;  // of the retry dialogs; 12 (skip) when empty
    std::vector<std::string> retries;
    std::vector<std::string> messages;
    std::vector<std::string> errorPages;
    std::vector<std::u16string> opened;
    std::vector<std::string> infoCodes;

    int ShowRetryDialog(const std::u16string& title, const std::u16string& text) override {
        retries.push_back(Core::ConvertToUtf8(title + u"|" + text));
        if (answers.empty()) return 12;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void ShowMessageDialog(const std::u16string& title, const std::u16string& text) override {
        messages.push_back(Core::ConvertToUtf8(title + u"|" + text));
    }
    void ShowRegistrationInfo(RegistrationInfoDialog& dialog) override {
        infoCodes.push_back("shown");
        (void)dialog;
    }
    void ShowErrorPage(const std::u16string& title, const std::u16string& text) override {
        errorPages.push_back(Core::ConvertToUtf8(title + u"|" + text));
    }
    void OpenUnelevated(const std::u16string& url) override { opened.push_back(url); }
};

std::string CodeReply(const std::string& deviceCode, const std::string& userCode) {
    return R"({"json": {"device_code": ")" + deviceCode + R"(", "user_code": ")" + userCode +
           R"(", "verification_uri": "https://verify.example",
              "verification_uri_complete": "https://verify.example?c=)" +
           userCode + R"(", "expires_in": 900, "interval": 1}})";
}

class RegistrationDeviceFlowPage : public cloudtest::ManagementSuite {
protected:
    void SetUp() override {
        ManagementSuite::SetUp();
        if (HasFatalFailure()) return;
        winsys::testing::CreateMachine();
        ASSERT_TRUE(
            winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
        ASSERT_TRUE(log_.Attach(Logging::DEBUG_TRACE));
        logic_ = std::make_shared<cloudtest::TestLogic>();
        logic_->Set("settings.dcAddress", Core::ConvertFromUtf8(service_->Url()));
        tool_ = std::make_unique<cloudtest::FakeTool>();
        resources_ = std::make_unique<cloudtest::ToolResources>();
    }
    void TearDown() override {
        resources_.reset();
        tool_.reset();
        const std::string all = log_.All();
        for (const char* secret : {kToken, "device-code-1", "device-code-2"})
            EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
    }

    // The routes: discovery, the code replies in turn, the token replies.
    static void Script(const std::string& codeReplies, const std::string& tokenReplies) {
        service_->Script(
            R"({"routes": {"GET /bc/.well-known/openid-configuration": [{"json": {
                "device_authorization_endpoint": "https://{address}:{device_port}/device",
                "token_endpoint": "https://{address}:{device_port}/token"}}],
              "POST /device": [)" +
            codeReplies + R"(], "POST /token": [)" + tokenReplies +
            R"(], "POST /api/agent/register": [{"json": {"id": 1}}]}})");
    }
    static std::string Approved() {
        return std::string(R"({"json": {"access_token": ")") + kToken + "\"}}";
    }

    // Hosts the page in a widget dialog; `stages` run in turn with it.
    void RunPage(
        const std::function<void(hosted_test::HostedDialog&, PageDeviceFlowRegistration&)>& body) {
        PageDeviceFlowRegistration* page = nullptr;
        hosted_test::HostedDialog dialog(X(512), Y(512),
                                         [&](hosted_test::HostedDialog& d) {
                                             page =
                                                 new PageDeviceFlowRegistration(&d, logic_, &host_);
                                             page->SetSize(X(512), Y(512));
                                         },
                                         {[&](hosted_test::HostedDialog& d) { body(d, *page); }});
        EXPECT_EQ(dialog.DoModal(nullptr), 99);
        commands_ = dialog.commands;
    }
    // Handles the launcher's notices until the page has nothing running.
    static bool Settle(hosted_test::HostedDialog& dialog, PageDeviceFlowRegistration& page) {
        for (int i = 0; i < 3000; ++i) {
            dialog.Pump();
            if (!page.IsRunning()) return true;
            // Real time: under the virtual clock Sleep would not wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    static int Requests(const std::string& path) {
        int n = 0;
        for (const std::string& p : service_->Paths()) n += p == path;
        return n;
    }

    cloudtest::LogProbe log_;
    std::shared_ptr<cloudtest::TestLogic> logic_;
    std::unique_ptr<cloudtest::FakeTool> tool_;
    std::unique_ptr<cloudtest::ToolResources> resources_;
    class Host host_;
    std::vector<int> commands_;
};

TEST_F(RegistrationDeviceFlowPage, RegistersWithTheLatestCodeAndRaises167) {
    Script(CodeReply("device-code-1", "CODE-ONE") + "," + CodeReply("device-code-2", "CODE-TWO"),
           Approved());
    tool_->RegisterWith(cloudtest::PkiFile("ca.pem"));
    const int before = Requests("POST /device");
    RunPage([&](hosted_test::HostedDialog& d, PageDeviceFlowRegistration& page) {
        // Shown twice: the first request's batch is replaced by the second.
        // The second Show waits until the first request has reached the
        // service, so that both are asked whatever the machine's load.
        page.Show();
        for (int i = 0; i < 3000 && Requests("POST /device") == before; ++i) {
            d.Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(Requests("POST /device") - before, 1);
        page.Show();
        ASSERT_TRUE(Settle(d, page));
        EXPECT_EQ(page.GetData().userCode, "CODE-TWO");
        EXPECT_NE(page.GetCodeTime(), 0);
        registration_test::Snapshot(d.Window(), "device_flow_page");
        image_bounds::ExpectImagesInBounds(d, "device_flow_page");
        page.OnCommand(kOpenVerificationLinkCommand, 0);
        page.OnCommand(kShowRegistrationInfoCommand, 0);
    });
    EXPECT_EQ(Requests("POST /device") - before, 2);
    EXPECT_EQ(commands_, (std::vector<int>{kAgentRegisteredCommand, kOpenVerificationLinkCommand,
                                           kShowRegistrationInfoCommand}));
    EXPECT_EQ(host_.opened, std::vector<std::u16string>{u"https://verify.example?c=CODE-TWO"});
    EXPECT_EQ(host_.infoCodes.size(), 1u);
    const auto runs = tool_->Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][7], "CODE-TWO");
    EXPECT_EQ(runs[0][9], kToken);
    EXPECT_TRUE(host_.retries.empty());
}

TEST_F(RegistrationDeviceFlowPage, CodeRequestFailuresOfferRetryOrSkip) {
    // 400 with a description, then 500: both shown; the skip raises 168.
    Script(R"({"status": 400, "json": {"error_description": "bad scope"}},
              {"status": 500, "body": "down"})",
           Approved());
    host_.answers = {20};
    RunPage([&](hosted_test::HostedDialog& d, PageDeviceFlowRegistration& page) {
        page.Show();
        ASSERT_TRUE(Settle(d, page));
        EXPECT_EQ(page.GetCodeTime(), 0);
    });
    ASSERT_EQ(host_.retries.size(), 2u);
    EXPECT_EQ(
        host_.retries[0].rfind("Registration failed|Failed to register the agent: 'bad scope'", 0),
        0u)
        << host_.retries[0];
    EXPECT_EQ(host_.retries[1].rfind(
                  "Registration failed|Failed to register the agent: 'HTTP status code: 500'", 0),
              0u)
        << host_.retries[1];
    EXPECT_EQ(commands_, std::vector<int>{kRegistrationSkippedCommand});
    EXPECT_TRUE(tool_->Runs().empty());
}

TEST_F(RegistrationDeviceFlowPage, RetriesRunWhatTheirFailureNeeds) {
    struct Case {
        std::string exitCodes;   // of the tool's runs
        std::string tokens;      // the token replies
        int codeRequests;        // device-code requests in all
        int tokenPolls;          // token requests in all
        std::size_t toolRuns;    // runs of the tool in all
        std::string dialogText;  // start of the first retry dialog's text
    };
    const Case cases[] = {
        // The tool cannot reach the server: Retry runs the tool alone.
        {"2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2"
         "\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n"
         "2"
         "\n0",
         Approved(), 1, 1, 61, "Registration failed|Connection to the management server"},
        // No confirmation (401): Retry requests a new code.
        {"0", R"({"status": 401, "body": "no"}, )" + Approved(), 2, 2, 1,
         "Registration failed|Failed to register the agent: 'HTTP status code: 401'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialogText);
        tool_->Reset();
        tool_->Script(c.exitCodes);
        Script(CodeReply("device-code-1", "CODE-ONE"), c.tokens);
        const int codes = Requests("POST /device");
        const int polls = Requests("POST /token");
        host_ = {};
        host_.answers = {20};
        winsys::testing::UseVirtualClock(true, 1000);
        RunPage([&](hosted_test::HostedDialog& d, PageDeviceFlowRegistration& page) {
            page.Show();
            ASSERT_TRUE(Settle(d, page));
        });
        winsys::testing::UseVirtualClock(false);
        EXPECT_EQ(Requests("POST /device") - codes, c.codeRequests);
        EXPECT_EQ(Requests("POST /token") - polls, c.tokenPolls);
        EXPECT_EQ(tool_->Runs().size(), c.toolRuns);
        ASSERT_EQ(host_.retries.size(), 1u);
        EXPECT_EQ(host_.retries[0].rfind(c.dialogText, 0), 0u) << host_.retries[0];
        EXPECT_EQ(commands_, std::vector<int>{kAgentRegisteredCommand});
    }
}

TEST_F(RegistrationDeviceFlowPage, AFailureWithoutADialogShowsTheErrorPage) {
    // The tool's registry value is missing: no dialog of the page's own.
    EXPECT_FALSE(
        Common::RegistryDeleteKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\RegisterAgentTool")
            .IsSet());
    Script(CodeReply("device-code-1", "CODE-ONE"), Approved());
    RunPage([&](hosted_test::HostedDialog& d, PageDeviceFlowRegistration& page) {
        page.Show();
        ASSERT_TRUE(Settle(d, page));
    });
    EXPECT_EQ(host_.errorPages.size(), 1u);
    EXPECT_TRUE(commands_.empty());
    EXPECT_TRUE(host_.retries.empty());
}

}  // namespace
