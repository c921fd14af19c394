// The wizard's retry policy for failed downloads: a real worker thread
// asks, the wizard window's handler of 1037 builds the retry-connection
// dialog from its logic and runs it on this thread, and scripted clicks and
// typing answer it. The question's text by the innermost error's code,
// only RETRY retrying, every question logged and the typed password never,
// a failure to store the settings raised on the worker, and the policy
// driving the WMI-service check operation and a real transfer, whose next
// attempt goes through the proxy typed in the question and without it once
// it is switched off again.
#include "wizard/framework/user_interaction_retry.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/http_proxy_management.h"
#include "app/logic_base.h"
#include "core/location.h"
#include "core/messages.h"
#include "core/text.h"
#include "domain/web_file.h"
#include "operations/install_phase.h"
#include "support/operations/apply_test_util.h"
#include "support/settings/test_util.h"
#include "support/wizard/interaction_test_host.h"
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

// A port on the address that nothing listens on.
int ClosedPort(const char* address) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// An HTTP proxy on 127.0.0.3 that answers each request with the next of
// its replies and records the request lines.
class FakeProxy {
public:
    explicit FakeProxy(std::vector<std::string> replies) : replies_(std::move(replies)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.3", &a.sin_addr);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        socklen_t n = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeProxy() {
        stop_.store(true);
        thread_.join();
        close(listener_);
    }
    int Port() const { return port_; }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }

private:
    void Serve() {
        std::size_t next = 0;
        while (!stop_.load()) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int peer = accept(listener_, nullptr, nullptr);
            if (peer < 0) continue;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = recv(peer, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            {
                std::lock_guard<std::mutex> guard(lock_);
                requests_.push_back(request.substr(0, request.find("\r\n")));
            }
            const std::string& reply = replies_[std::min(next++, replies_.size() - 1)];
            send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(peer);
        }
    }

    std::vector<std::string> replies_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

Answer UseProxy(int port) {
    return [port](RetryConnectionDialog& d) {
        ClickWidget(d, d.GetProxyLink());
        if (!d.GetUseProxyCheckBox()->IsChecked()) ClickWidget(d, d.GetUseProxyCheckBox());
        Type(d, RetryConnectionDialog::kAddressId, u"127.0.0.3");
        Type(d, RetryConnectionDialog::kPortId, Core::WidenUtf8String(std::to_string(port)));
        ClickWidget(d, d.GetRetryButton());
    };
}

const Answer kWithoutProxy = [](RetryConnectionDialog& d) {
    EXPECT_TRUE(d.GetUseProxyCheckBox()->IsChecked());  // opened from the run's proxy
    ClickWidget(d, d.GetProxyLink());
    ClickWidget(d, d.GetUseProxyCheckBox());
    ClickWidget(d, d.GetRetryButton());
};

TEST_F(FrameworkUserInteractionRetry, ATransferTriesAgainThroughTheProxyOfTheAnswer) {
    const std::string url =
        "http://127.0.0.2:" + std::to_string(ClosedPort("127.0.0.2")) + "/files/a.msi";
    const std::string root = url.substr(0, url.find("/files"));
    const std::string unavailable = "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n";
    const std::string found = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    struct Case {
        std::vector<std::string> replies;
        std::vector<Answer> answers;
        std::uint64_t size;
        std::size_t questions;
        std::size_t throughProxy;
    };
    FakeProxy* proxy = nullptr;
    const auto useProxy = [&](RetryConnectionDialog& d) { UseProxy(proxy->Port())(d); };
    const Case cases[] = {
        // Refused, then through the proxy, which has the file.
        {{found}, {useProxy}, 5, 1, 1},
        // Refused; the proxy is busy; switched off, the next attempt goes
        // straight to the server again and is refused; CANCEL.
        {{unavailable}, {useProxy, kWithoutProxy, kCancel}, 0, 3, 1},
    };
    for (const Case& c : cases) {
        g_shown.clear();
        proxy_->SetSettings({});
        FakeProxy fake(c.replies);
        proxy = &fake;
        auto retry = std::make_shared<UserInteractionRetry>(wizard_, u"Title");
        std::uint64_t size = 0;
        OnWorker(c.answers, [&] {
            EnterpriseInstaller::WebFile file(url, "", proxy_->GetSettings(), retry);
            size = file.GetSize();
        });
        EXPECT_EQ(size, c.size);
        ASSERT_EQ(g_shown.size(), c.questions);
        EXPECT_EQ(g_shown[0].text.rfind(
                      u"Cannot connect to server '" + Core::WidenUtf8String(root) + u"'", 0),
                  0u);
        const std::vector<std::string> requests = fake.Requests();
        ASSERT_EQ(requests.size(), c.throughProxy);
        EXPECT_NE(requests[0].find(url), std::string::npos) << requests[0];
        if (c.questions == 3) {
            // The busy proxy's answer, then the refused server again.
            EXPECT_EQ(g_shown[1].text.rfind(u"Cannot find the installation files", 0), 0u);
            EXPECT_EQ(g_shown[2].text, g_shown[0].text);
        }
    }
}

}  // namespace
