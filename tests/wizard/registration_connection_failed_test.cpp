// The device-flow connection-failed dialog over the program's resources:
// the stored proxy settings in its boxes, the port rule, the proxy panel's
// toggling, RETRY in its busy state with a scripted check, and the results;
// PNGs go to snapshots/registration/ in the build folder at the run's DPI.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/http_proxy_management.h"
#include "core/location.h"
#include "core/text.h"
#include "registration_test_host.h"
#include "support/cloud/management_fixture.h"
#include "support/wizard/image_bounds.h"
#include "winsys/testing_ui.h"
#include "wizard/registration/connection_failed_dialog.h"
#include "wizard/widgets/images.h"

WI_SOURCE_FILE("tests/wizard/registration_connection_failed_test");

namespace {

using namespace TolvInstaller;
using registration_test::X;
using registration_test::Y;

// An operation that fails or succeeds as the test says, on the worker.
class ScriptedCheck : public EnterpriseInstaller::Operation {
public:
    explicit ScriptedCheck(bool succeed) : succeed_(succeed) {}
    std::string GetName() const override { return "ScriptedCheck"; }
    void Execute(EnterpriseInstaller::OperationHandler&) override {
        if (!succeed_)
            throw Common::Error::ErrorWithText(WI_LOCATION_AT("ScriptedCheck", __LINE__),
                                               0x00627566, u"still no connection");
    }

private:
    bool succeed_;
};

class TestDialog : public DeviceFlowConnectionFailedDialog {
public:
    using DeviceFlowConnectionFailedDialog::DeviceFlowConnectionFailedDialog;
    bool succeed = false;
    int checks = 0;

protected:
    std::shared_ptr<EnterpriseInstaller::Operation> MakeCheckOperation() override {
        ++checks;
        return std::make_shared<ScriptedCheck>(succeed);
    }
};

class RegistrationConnectionFailed : public ::testing::Test {
protected:
    void SetUp() override {
        owner_ = registration_test::SetUpOwner(u"ConnectionFailedOwner");
        ASSERT_NE(owner_, nullptr);
        logic_ = std::make_shared<cloudtest::TestLogic>();
        logic_->model->SetValidationError(Common::Error::ErrorWithText(
            WI_LOCATION_AT("test", __LINE__), 0x00627566,
            u"Cannot connect to the registration server. Check the connection."));
    }
    void TearDown() override { registration_test::TearDownOwner(owner_); }

    INT_PTR Run(TestDialog& dialog, std::function<void()> stage) {
        return registration_test::Run(owner_, dialog, std::move(stage));
    }
    // A press and release on the widget (a text button takes them only on
    // its text, at its left).
    static void Click(TestDialog& dialog, WTLWidgets::Object* widget) {
        const bool text = widget == dialog.GetProxyLink();
        const LPARAM at = MAKELPARAM(widget->GetX() + (text ? X(5) : widget->GetWidth() / 2),
                                     widget->GetY() + widget->GetHeight() / 2);
        SendMessageW(dialog.Window(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(dialog.Window(), WM_LBUTTONUP, 0, at);
        Pump();
    }
    // Handles what is queued now (a button's posted command).
    static void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Handles what is queued until `done` (the launcher's notices).
    static bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            Pump();
            if (!done()) Sleep(5);
        }
        return done();
    }
    static void Snapshot(TestDialog& dialog, const std::string& name) {
        registration_test::Snapshot(dialog.Window(), name);
        image_bounds::ExpectImagesInBounds(dialog, name);
    }
    static void Type(TestDialog& dialog, int id, const std::u16string& text) {
        dialog.GetBox(id)->BeginEdit();
        dialog.GetBox(id)->SetText(text);
        SendMessageW(dialog.Window(), WM_COMMAND, MAKEWPARAM(id, 0x300), 0);
    }
    Network::HttpProxySettings Stored() const {
        auto settings = logic_->proxy->GetSettings();
        return settings ? *settings : Network::HttpProxySettings{};
    }

    HWND owner_ = nullptr;
    std::shared_ptr<cloudtest::TestLogic> logic_;
};

TEST(ProxyPort, FollowsTheCommandLinesRuleForAPort) {
    const struct {
        const char16_t* text;
        bool valid;
        std::uint16_t port;
    } cases[] = {
        {u"8080", true, 8080},   {u" 8080 ", true, 8080},
        {u"65535", true, 65535}, {u"1", true, 1},
        {u"8080a", false, 0},    {u"abc", false, 0},
        {u"", false, 0},         {u"127.0.0.1:3128", false, 0},
        {u"65536", false, 0},    {u"70000", false, 0},
        {u"0", false, 0},        {u"99999999999999999999", false, 0},
        {u"-80", false, 0},
    };
    for (const auto& c : cases) {
        std::uint16_t port = 0;
        EXPECT_EQ(ParseProxyPort(c.text, port), c.valid) << Core::ConvertToUtf8(c.text);
        if (c.valid) {
            EXPECT_EQ(port, c.port) << Core::ConvertToUtf8(c.text);
        }
    }
}

TEST_F(RegistrationConnectionFailed, StartsCollapsedWithEmptyBoxesAndTogglesBackInPlace) {
    TestDialog dialog(logic_);
    const INT_PTR result = Run(dialog, [&] {
        EXPECT_FALSE(dialog.IsProxyPanelShown());
        EXPECT_FALSE(dialog.GetUseProxy()->IsChecked());
        for (int id :
             {kProxyAddressControl, kProxyPortControl, kProxyLoginControl, kProxyPasswordControl})
            EXPECT_EQ(dialog.GetBox(id)->GetText(), u"") << id;
        EXPECT_EQ(dialog.GetErrorText()->GetText(),
                  u"Cannot connect to the registration server. Check the connection.");
        EXPECT_GE(dialog.GetWidth(), X(384));
        RECT first{};
        GetWindowRect(dialog.Window(), &first);
        EXPECT_EQ(first.bottom - first.top, dialog.GetCollapsedHeight());
        Snapshot(dialog, "connection_failed");

        for (int round = 0; round < 2; ++round) {
            Click(dialog, dialog.GetProxyLink());
            EXPECT_TRUE(dialog.IsProxyPanelShown());
            EXPECT_EQ(dialog.GetProxyLink()->GetText(), u"Hide proxy settings");
            RECT open{};
            GetWindowRect(dialog.Window(), &open);
            EXPECT_EQ(open.bottom - open.top,
                      dialog.GetCollapsedHeight() + dialog.GetProxyPanelHeight());
            EXPECT_EQ(open.left, first.left);
            if (round == 0) Snapshot(dialog, "connection_failed_proxy");
            Click(dialog, dialog.GetProxyLink());
            EXPECT_FALSE(dialog.IsProxyPanelShown());
            EXPECT_EQ(dialog.GetProxyLink()->GetText(), u"Show proxy settings");
        }
        RECT last{};
        GetWindowRect(dialog.Window(), &last);
        EXPECT_LE(std::abs(last.top - first.top), 1);
        EXPECT_EQ(last.bottom - last.top, first.bottom - first.top);
        EXPECT_EQ(last.left, first.left);
        Click(dialog, dialog.GetCancelButton());
    });
    EXPECT_EQ(result, kCancelDialogCommand);
}

TEST_F(RegistrationConnectionFailed, RetryStoresTheProxyAndReturnsAfterAFailedCheck) {
    Network::HttpProxySettings stored;
    stored.host = "proxy.example";
    stored.port = 3128;
    stored.login = "user";
    stored.password = "pass";
    logic_->proxy->SetSettings(stored);
    TestDialog dialog(logic_);
    const INT_PTR result = Run(dialog, [&] {
        EXPECT_TRUE(dialog.GetUseProxy()->IsChecked());
        EXPECT_EQ(dialog.GetBox(kProxyAddressControl)->GetText(), u"proxy.example");
        EXPECT_EQ(dialog.GetBox(kProxyPortControl)->GetText(), u"3128");
        EXPECT_EQ(dialog.GetBox(kProxyPasswordControl)->GetText(), u"pass");
        Click(dialog, dialog.GetProxyLink());

        // A port beyond 65535 is refused: RETRY stays disabled, nothing runs.
        Type(dialog, kProxyPortControl, u"70000");
        EXPECT_FALSE(dialog.GetRetryButton()->IsEnabled());
        dialog.HandleCommand(kRetryCheckCommand, 0);
        EXPECT_EQ(dialog.checks, 0);
        EXPECT_EQ(Stored().port, 3128);

        // Nor is a text that is not only digits: "host:port" or a word.
        for (const char16_t* text : {u"8080a", u"127.0.0.1:3128", u"none"}) {
            Type(dialog, kProxyPortControl, text);
            EXPECT_FALSE(dialog.GetRetryButton()->IsEnabled());
            dialog.HandleCommand(kRetryCheckCommand, 0);
            EXPECT_EQ(dialog.checks, 0);
        }

        Type(dialog, kProxyPortControl, u"8080");
        EXPECT_TRUE(dialog.GetRetryButton()->IsEnabled());
        // The check's outcome arrives through the dialog's messages, so the
        // busy state is seen before they are handled.
        dialog.HandleCommand(kRetryCheckCommand, 0);
        EXPECT_TRUE(dialog.IsBusy());
        EXPECT_FALSE(dialog.GetRetryButton()->IsVisible());
        EXPECT_FALSE(dialog.GetCancelButton()->IsVisible());
        EXPECT_TRUE(dialog.GetConnectingLabel()->IsVisible());
        EXPECT_EQ(Stored().host, "proxy.example");
        EXPECT_EQ(Stored().port, 8080);
        Snapshot(dialog, "connection_failed_busy");
        EXPECT_TRUE(PumpUntil([&] { return !dialog.IsBusy(); }));
        EXPECT_TRUE(dialog.GetRetryButton()->IsVisible());
        EXPECT_TRUE(dialog.GetRetryButton()->IsEnabled());
        EXPECT_FALSE(dialog.GetConnectingLabel()->IsVisible());

        // Unchecked: no proxy, whatever the boxes hold.
        Type(dialog, kProxyPortControl, u"none");
        dialog.GetUseProxy()->SetChecked(false);
        dialog.HandleCommand(kUseProxyCommand, 0);
        EXPECT_TRUE(dialog.GetRetryButton()->IsEnabled());
        dialog.succeed = true;
        dialog.HandleCommand(kRetryCheckCommand, 0);
        EXPECT_EQ(Stored().host, "");
        EXPECT_EQ(Stored().port, 80);
    });
    EXPECT_EQ(result, kAdvancedSettingsCommand);
    EXPECT_EQ(dialog.checks, 2);
}

TEST_F(RegistrationConnectionFailed, AdvancedSettingsEndsWithItsId) {
    TestDialog dialog(logic_);
    EXPECT_EQ(Run(dialog, [&] { Click(dialog, dialog.GetAdvancedButton()); }),
              kAdvancedSettingsCommand);
}

}  // namespace
