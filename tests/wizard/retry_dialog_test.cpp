// The retry-connection dialog: it opens from the run's proxy, the panel
// grows and shrinks the window around the same centre, RETRY stores what
// the panel says (the defaults when the proxy is switched off), a port
// outside 1-65535 keeps RETRY from ending the dialog, and the password
// never reaches the log. Each dialog runs modally over an owner window
// whose posted stage message runs the test's typing and clicks on the
// dialog's thread; PNGs go to snapshots/framework/ in the build folder.
#include "wizard/framework/retry_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/http_proxy_management.h"
#include "app/logic_base.h"
#include "core/messages.h"
#include "support/settings/test_util.h"
#include "support/wizard/interaction_test_host.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"
#include "wizard/widgets/edit_box.h"
#include "wizard/widgets/images.h"

namespace {

using namespace TolvInstaller;
using interaction_test::ClickWidget;
using interaction_test::StageOwnerProc;
using interaction_test::X;
using interaction_test::Y;

void Type(RetryConnectionDialog& dialog, int controlId, const std::u16string& text) {
    interaction_test::TypeInto(dialog, dialog.GetEditBox(controlId)->GetControlWindow(), text);
}

bool InErrorState(WTLWidgets::HintEditBoxWidget* box) {
    return box->GetFrame()->GetBackgroundColor() == WTLWidgets::kEditFrameErrorColor;
}

RECT WindowRect(RetryConnectionDialog& dialog) {
    RECT r{};
    GetWindowRect(dialog.Window(), &r);
    return r;
}

void Snapshot(RetryConnectionDialog& dialog, const std::string& name) {
    interaction_test::SnapshotFramework(dialog.Window(), name);
}

class FrameworkRetryDialog : public ::testing::Test {
protected:
    void SetUp() override {
        owner_ = interaction_test::SetUpOwner(u"RetryOwner", StageOwnerProc, X(1000), Y(700));
        ASSERT_NE(owner_, nullptr);
        logic_ = std::make_shared<LogicBase>();
        proxy_ = std::make_shared<HttpProxyManagement>();
        logic_->SetHttpProxyManagement(proxy_);
    }
    void TearDown() override {
        interaction_test::PendingStage() = nullptr;
        if (owner_) DestroyWindow(owner_);
    }

    std::shared_ptr<RetryConnectionDialog> Make() {
        return std::make_shared<RetryConnectionDialog>(
            nullptr, u"Installation files are not available",
            u"Cannot connect to server 'https://h:8443'.", u"CANCEL", logic_);
    }

    INT_PTR Run(RetryConnectionDialog& dialog, std::function<void()> stage) {
        return interaction_test::RunWithStage(owner_, dialog, std::move(stage));
    }

    HWND owner_ = nullptr;
    std::shared_ptr<LogicBase> logic_;
    std::shared_ptr<HttpProxyManagement> proxy_;
};

TEST_F(FrameworkRetryDialog, WithoutAProxyItOpensUncheckedAndThePanelReturnsTheWindowToItsPlace) {
    auto dialog = Make();
    const INT_PTR result = Run(*dialog, [&] {
        RetryConnectionDialog& d = *dialog;
        EXPECT_FALSE(d.GetUseProxyCheckBox()->IsChecked());
        ASSERT_EQ(d.GetEditBoxes().size(), 4u);
        for (const auto& [id, box] : d.GetEditBoxes()) {
            EXPECT_FALSE(box->IsEnabled()) << id;
            EXPECT_EQ(box->GetText(), u"") << id;
        }
        EXPECT_FALSE(d.GetProxyPanel()->IsVisible());
        EXPECT_TRUE(d.GetEditBox(RetryConnectionDialog::kPasswordId)->IsPassword());
        EXPECT_FALSE(d.GetEditBox(RetryConnectionDialog::kAddressId)->GetHint().empty());
        EXPECT_EQ(d.GetProxyLink()->GetText(), Common::GetMessageText(kShowProxySettingsText));

        const RECT first = WindowRect(d);
        const RECT& owner = d.GetOwnerRect();
        EXPECT_EQ(first.bottom - first.top, d.GetCollapsedHeight());
        EXPECT_EQ(first.right - first.left, std::max(d.GetWidth(), X(384)));
        EXPECT_EQ((first.left + first.right) / 2, (owner.left + owner.right) / 2);
        // The last widget, the button row, ends 24 above the window's bottom.
        EXPECT_EQ(d.GetRetryButton()->GetY() + d.GetRetryButton()->GetHeight() + Y(24),
                  d.GetCollapsedHeight());
        Snapshot(d, "retry-connection");

        ClickWidget(d, d.GetProxyLink());
        EXPECT_TRUE(d.GetProxyPanel()->IsVisible());
        EXPECT_EQ(d.GetProxyLink()->GetText(), Common::GetMessageText(kHideProxySettingsText));
        const RECT open = WindowRect(d);
        const int grown = d.GetProxyPanelHeight();
        EXPECT_GT(grown, 0);
        EXPECT_EQ(open.bottom - open.top, d.GetCollapsedHeight() + grown);
        EXPECT_EQ(open.left, first.left);
        EXPECT_EQ(open.top, first.top - grown / 2);
        // Everything fits: the buttons still end 24 above the bottom.
        EXPECT_EQ(d.GetRetryButton()->GetY() + d.GetRetryButton()->GetHeight() + Y(24),
                  open.bottom - open.top);
        Snapshot(d, "retry-connection-proxy");

        ClickWidget(d, d.GetProxyLink());
        EXPECT_FALSE(d.GetProxyPanel()->IsVisible());
        const RECT closed = WindowRect(d);
        EXPECT_EQ(closed.left, first.left);
        EXPECT_EQ(closed.top, first.top);
        EXPECT_EQ(closed.right, first.right);
        EXPECT_EQ(closed.bottom, first.bottom);
        SendMessageW(d.Window(), WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(result, 0);  // closed through the frame
}

TEST_F(FrameworkRetryDialog, RetryWithTheProxySwitchedOffStoresTheDefaults) {
    proxy_->SetSettings({"old.example", 3128, "someone", "pw"});
    auto dialog = Make();
    const INT_PTR result = Run(*dialog, [&] {
        RetryConnectionDialog& d = *dialog;
        // Opened from the run's proxy.
        EXPECT_TRUE(d.GetUseProxyCheckBox()->IsChecked());
        EXPECT_EQ(d.GetEditBox(RetryConnectionDialog::kAddressId)->GetText(), u"old.example");
        EXPECT_EQ(d.GetEditBox(RetryConnectionDialog::kPortId)->GetText(), u"3128");
        EXPECT_EQ(d.GetEditBox(RetryConnectionDialog::kLoginId)->GetText(), u"someone");
        EXPECT_EQ(d.GetEditBox(RetryConnectionDialog::kPasswordId)->GetText(), u"pw");
        for (const auto& [id, box] : d.GetEditBoxes()) EXPECT_TRUE(box->IsEnabled()) << id;

        ClickWidget(d, d.GetProxyLink());
        ClickWidget(d, d.GetUseProxyCheckBox());
        EXPECT_FALSE(d.GetUseProxyCheckBox()->IsChecked());
        for (const auto& [id, box] : d.GetEditBoxes()) EXPECT_FALSE(box->IsEnabled()) << id;
        ClickWidget(d, d.GetRetryButton());
    });
    EXPECT_EQ(result, 20);
    const Network::HttpProxySettings& stored = *proxy_->GetSettings();
    EXPECT_EQ(stored.host, "");
    EXPECT_EQ(stored.port, 80);
    EXPECT_EQ(stored.login, "");
    EXPECT_EQ(stored.password, "");
    EXPECT_FALSE(proxy_->IsProxySet());
}

TEST_F(FrameworkRetryDialog, TypedSettingsAreStoredAsUtf8AndThePortHoldsToTheCommandLineRule) {
    const std::string password = "Zq7#secret-proxy-word";
    settings_test::LogCapture log("debugger");
    auto dialog = Make();
    const INT_PTR result = Run(*dialog, [&] {
        RetryConnectionDialog& d = *dialog;
        ClickWidget(d, d.GetProxyLink());
        ClickWidget(d, d.GetUseProxyCheckBox());
        ASSERT_TRUE(d.GetUseProxyCheckBox()->IsChecked());
        for (const auto& [id, box] : d.GetEditBoxes()) EXPECT_TRUE(box->IsEnabled()) << id;
        WTLWidgets::HintEditBoxWidget* port = d.GetEditBox(RetryConnectionDialog::kPortId);

        // A checked proxy without a port may not be retried; an empty box
        // is not shown as an error yet.
        EXPECT_FALSE(d.GetRetryButton()->IsEnabled());
        EXPECT_FALSE(InErrorState(port));

        struct Case {
            std::u16string text;
            bool accepted;
        };
        const Case cases[] = {
            {u"70000", false}, {u"65536", false}, {u"0", false},    {u"99999999999", false},
            {u"80a", false},   {u"-1", false},    {u"65535", true}, {u"1", true},
            {u"00443", true},  {u"3128", true},
        };
        for (const Case& c : cases) {
            Type(d, RetryConnectionDialog::kPortId, c.text);
            EXPECT_EQ(d.IsPortAccepted(), c.accepted) << Core::ConvertToUtf8(c.text);
            EXPECT_EQ(d.GetRetryButton()->IsEnabled(), c.accepted) << Core::ConvertToUtf8(c.text);
            EXPECT_EQ(InErrorState(port), !c.accepted) << Core::ConvertToUtf8(c.text);
        }

        // RETRY does nothing while the port is refused: 70000 would be
        // stored as 4464 otherwise.
        Type(d, RetryConnectionDialog::kPortId, u"70000");
        d.HandleCommand(RetryConnectionDialog::kRetryCommand, 0);
        EXPECT_TRUE(IsWindow(d.Window()));
        EXPECT_EQ(proxy_->GetSettings()->host, "");
        Snapshot(d, "retry-connection-bad-port");

        Type(d, RetryConnectionDialog::kAddressId, u"прокси.пример");
        Type(d, RetryConnectionDialog::kPortId, u"8080");
        Type(d, RetryConnectionDialog::kLoginId, u"Jürgen");
        Type(d, RetryConnectionDialog::kPasswordId, Core::WidenUtf8String(password));
        EXPECT_FALSE(InErrorState(port));
        ClickWidget(d, d.GetRetryButton());
    });
    EXPECT_EQ(result, 20);
    const Network::HttpProxySettings& stored = *proxy_->GetSettings();
    EXPECT_EQ(stored.host,
              "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8."
              "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80");
    EXPECT_EQ(stored.port, 8080);
    EXPECT_EQ(stored.login, "J\xC3\xBCrgen");
    EXPECT_EQ(stored.password, password);
    EXPECT_EQ(log.All().find(password), std::string::npos);
}

TEST_F(FrameworkRetryDialog, TheSecondButtonEndsWithTwelveAndKeepsTheProxy) {
    proxy_->SetSettings({"kept.example", 8080, "", ""});
    auto dialog = Make();
    EXPECT_EQ(dialog->GetSecondButton()->GetText(), u"CANCEL");
    EXPECT_EQ(dialog->GetSecondButton()->GetWidth(), dialog->GetRetryButton()->GetWidth());
    const INT_PTR result = Run(*dialog, [&] {
        ClickWidget(*dialog, dialog->GetProxyLink());
        Type(*dialog, RetryConnectionDialog::kAddressId, u"changed.example");
        ClickWidget(*dialog, dialog->GetSecondButton());
    });
    EXPECT_EQ(result, 12);
    EXPECT_EQ(proxy_->GetSettings()->host, "kept.example");
}

}  // namespace
