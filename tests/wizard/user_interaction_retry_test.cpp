// The wizard's retry policy for failed downloads: a real worker thread
// asks, the wizard window's handler of 1037 builds the retry-connection
// dialog from its logic and runs it on this thread, and scripted clicks and
// typing answer it. The question's text by the innermost error's code,
// only RETRY retrying, every question logged and the typed password never,
// a failure to store the settings raised on the worker, and the policy
// driving the WMI-service check operation.
#include "wizard/framework/user_interaction_retry.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "../operations/apply_test_util.h"
#include "../settings/test_util.h"
#include "app/http_proxy_management.h"
#include "app/logic_base.h"
#include "core/location.h"
#include "core/messages.h"
#include "core/text.h"
#include "interaction_test_host.h"
#include "operations/install_phase.h"
#include "winsys/testing.h"
#include "winsys/windows.h"
#include "wizard/framework/retry_dialog.h"

WI_SOURCE_FILE("tests/wizard/user_interaction_retry_test");

namespace {

using namespace TolvInstaller;
using Answer = std::function<void(RetryConnectionDialog&)>;

struct Shown {
    std::u16string title;
    std::u16string text;
    std::u16string second;
};

std::vector<Shown> g_shown;
std::deque<Answer> g_answers;
RetryConnectionDialogPtr g_current;
std::shared_ptr<LogicBase> g_logic;
constexpr UINT kAnswerMessage = WM_APP + 2;

using interaction_test::ClickWidget;

void Type(RetryConnectionDialog& dialog, int controlId, const std::u16string& text) {
    interaction_test::TypeInto(dialog, dialog.GetEditBox(controlId)->GetControlWindow(), text);
}

const Answer kRetry = [](RetryConnectionDialog& d) { ClickWidget(d, d.GetRetryButton()); };
const Answer kCancel = [](RetryConnectionDialog& d) { ClickWidget(d, d.GetSecondButton()); };
const Answer kClose = [](RetryConnectionDialog& d) { SendMessageW(d.Window(), WM_CLOSE, 0, 0); };

LRESULT CALLBACK WizardProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRunRetryDialogMessage) {
        // The worker waits in SendMessageW: its request may be wrapped here.
        auto* request = reinterpret_cast<RetryDialogRequest*>(wp);
        auto inner = std::move(request->factory);
        request->factory = [inner](std::shared_ptr<LogicBase> logic) {
            g_current = inner(std::move(logic));
            g_shown.push_back({g_current->GetTitle(), g_current->GetQuestion(),
                               g_current->GetSecondButton()->GetText()});
            return g_current;
        };
        PostMessageW(hwnd, kAnswerMessage, 0, 0);
        const LRESULT result = RunRetryDialogRequest(hwnd, wp, g_logic);
        g_current.reset();
        return result;
    }
    if (msg == kAnswerMessage) {
        if (g_current) {
            Answer answer = kClose;
            if (!g_answers.empty()) {
                answer = std::move(g_answers.front());
                g_answers.pop_front();
            }
            answer(*g_current);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

Common::Error Failure(std::uint32_t outerCode, std::uint32_t innerCode) {
    Common::Error outer = Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), outerCode,
                                                       u"Download failed");
    if (innerCode) {
        Common::Error middle =
            Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), 0x00624E90, u"Middle");
        middle.AddCause(
            Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), innerCode, u"Inner"));
        outer.AddCause(middle);
    }
    return outer;
}

class FrameworkUserInteractionRetry : public ::testing::Test {
protected:
    void SetUp() override {
        wizard_ = interaction_test::SetUpOwner(u"RetryWizard", WizardProc, 900, 600);
        ASSERT_NE(wizard_, nullptr);
        g_shown.clear();
        g_answers.clear();
        proxy_ = std::make_shared<HttpProxyManagement>();
        g_logic = std::make_shared<LogicBase>();
        g_logic->SetHttpProxyManagement(proxy_);
    }
    void TearDown() override {
        g_current.reset();
        g_logic.reset();
        if (wizard_) DestroyWindow(wizard_);
    }

    void OnWorker(std::vector<Answer> answers, std::function<void()> question) {
        g_answers.assign(answers.begin(), answers.end());
        interaction_test::RunOnWorker(wizard_, question);
    }

    HWND wizard_ = nullptr;
    std::shared_ptr<HttpProxyManagement> proxy_;
};

TEST_F(FrameworkUserInteractionRetry, TheInnermostCodeChoosesTheQuestion) {
    const std::string source = "https://h:8443/a/b.msi";
    struct Case {
        Common::Error failure;
        std::u16string text;
    };
    const Case cases[] = {
        {Failure(0x00624E91, 0x01760005),
         u"Cannot connect to server 'https://h:8443'. Please check your Internet connection and "
         u"ensure that the firewall is not blocking the specified address, and then try again."},
        {Failure(0x01760005, 0x0176001D),
         u"Cannot find the installation files on server 'https://h:8443'."},
        // Only the innermost code counts, not an outer one.
        {Failure(0x01760005, 0x00624E92), u"Inner"},
        {Failure(0x01760005, 0),
         u"Cannot connect to server 'https://h:8443'. Please check your "
         u"Internet connection and ensure that the firewall is not "
         u"blocking the specified address, and then try again."},
        {Failure(0x00624E93, 0), u"Download failed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UserInteractionRetry::GetQuestionText(source, c.failure), c.text)
            << c.failure.ToUtf8String();
    // A source without a path is its own root.
    EXPECT_NE(UserInteractionRetry::GetQuestionText("http://host", Failure(0x01760005, 0))
                  .find(u"'http://host'"),
              std::u16string::npos);
}

TEST_F(FrameworkUserInteractionRetry, OnlyRetryRetriesAndEveryQuestionIsLogged) {
    settings_test::LogCapture log("debugger");
    UserInteractionRetry retry(wizard_, Common::GetMessageText(UserInteractionRetry::kTitleText));
    std::vector<bool> answers;
    OnWorker({kRetry, kCancel, kClose}, [&] {
        for (int i = 0; i < 3; ++i)
            answers.push_back(
                retry.ShouldRetry("https://h:8443/a/b.msi", Failure(0x00624E91, 0x01760005)));
    });
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
    ASSERT_EQ(g_shown.size(), 3u);
    for (const Shown& shown : g_shown) {
        EXPECT_EQ(shown.title, u"Installation files are not available");
        EXPECT_EQ(shown.text.rfind(u"Cannot connect to server 'https://h:8443'", 0), 0u);
        EXPECT_EQ(shown.second, Common::GetMessageText(kCancelText));
    }
    const auto records = log.Records();
    int logged = 0;
    for (const auto& [level, text] : records)
        if (text.find("Download failed") != std::string::npos &&
            text.find("Inner") != std::string::npos)
            ++logged;
    EXPECT_EQ(logged, 3);
}

TEST_F(FrameworkUserInteractionRetry, SettingsTypedInTheQuestionGoToTheRunsProxyAndNotToTheLog) {
    const std::string password = "Vq9!only-in-the-box";
    settings_test::LogCapture log("debugger");
    UserInteractionRetry retry(wizard_, u"Title");
    bool answer = false;
    OnWorker({[&](RetryConnectionDialog& d) {
                 ClickWidget(d, d.GetProxyLink());
                 ClickWidget(d, d.GetUseProxyCheckBox());
                 Type(d, RetryConnectionDialog::kAddressId, u"proxy.local");
                 Type(d, RetryConnectionDialog::kPortId, u"3128");
                 Type(d, RetryConnectionDialog::kLoginId, u"me");
                 Type(d, RetryConnectionDialog::kPasswordId, Core::WidenUtf8String(password));
                 ClickWidget(d, d.GetRetryButton());
             }},
             [&] { answer = retry.ShouldRetry("https://h/x", Failure(1, 0x01760005)); });
    EXPECT_TRUE(answer);
    EXPECT_EQ(proxy_->GetSettings()->host, "proxy.local");
    EXPECT_EQ(proxy_->GetSettings()->port, 3128);
    EXPECT_EQ(proxy_->GetSettings()->password, password);
    EXPECT_FALSE(log.Records().empty());
    EXPECT_EQ(log.All().find(password), std::string::npos);
}

// A logic whose proxy cannot be reached once the dialog is open.
class FailingLogic : public LogicBase {
public:
    std::shared_ptr<HttpProxyManagement> GetHttpProxyManagement() override {
        if (calls_++ > 0)
            throw Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), 0x00624E21,
                                               u"No proxy");
        return LogicBase::GetHttpProxyManagement();
    }

private:
    int calls_ = 0;
};

TEST_F(FrameworkUserInteractionRetry, AFailureToStoreTheSettingsIsRaisedOnTheWorker) {
    g_logic = std::make_shared<FailingLogic>();
    UserInteractionRetry retry(wizard_, u"Title");
    std::uint32_t raised = 0;
    OnWorker({kRetry}, [&] {
        try {
            retry.ShouldRetry("https://h/x", Failure(1, 0));
        } catch (const Common::Error& e) {
            raised = e.GetCode();
        }
    });
    EXPECT_EQ(raised, 0x00624E21u);
    EXPECT_EQ(g_shown.size(), 1u);
}

TEST_F(FrameworkUserInteractionRetry, TheWmiServiceCheckAsksThroughThePolicy) {
    winsys::testing::ResetHooks();
    winsys::testing::LoadProfile(
        "services:\n  - name: Winmgmt\n    state: stopped\n    start_type: disabled\n");
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    auto settings = applytest::AddUnit(*specification, u"intermediateSettings", {});
    auto retry = std::make_shared<UserInteractionRetry>(wizard_, u"Title");
    CheckWmiServiceOperation operation(applytest::MakeLogic(specification), retry);
    OnWorker({kRetry, kCancel}, [&] {
        applytest::NullHandler handler;
        operation.Execute(handler);
    });
    // RETRY checked again, CANCEL went on without the service.
    ASSERT_EQ(g_shown.size(), 2u);
    EXPECT_EQ(g_shown[0].text, g_shown[1].text);
    ASSERT_TRUE(settings->HasProperty("wmiServiceState"));
    EXPECT_EQ(settings->GetProperty("wmiServiceState"), g_shown[1].text);
}

}  // namespace
