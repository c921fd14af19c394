// The FIPS and HTTP proxy pages driven by clicks and typing on a dialog:
// each FIPS change runs on the batch worker while the busy page shows and
// Back restores the entry value; the proxy page stores what the boxes say
// (the password exactly as typed), refuses a port past 65535, checks the
// proxy on the worker and shows a failed check under the fields.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "operations/check_services.h"
#include "settings_test_util.h"
#include "winsys/testing_ui.h"
#include "wizard/settings/fips_page.h"
#include "wizard/settings/proxy_page.h"

WI_SOURCE_FILE("tests/wizard/settings_proxy");

namespace {

using namespace TolvInstaller;
using settings_test::SettingsDialog;

// Stands in for the ESX settings: records on which thread and with which
// value each change of the FIPS mode arrives; fails when told to.
class FipsListener : public FipsSubscriber {
public:
    void OnFipsModeChanged(bool enabled) override {
        std::lock_guard<std::mutex> guard(lock_);
        values.push_back(enabled);
        threads.push_back(GetCurrentThreadId());
        if (fail)
            throw Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), 0x0053012B,
                                               u"The host refused the log-on.");
    }
    std::vector<bool> Values() {
        std::lock_guard<std::mutex> guard(lock_);
        return values;
    }
    std::vector<DWORD> Threads() {
        std::lock_guard<std::mutex> guard(lock_);
        return threads;
    }
    std::atomic<bool> fail{false};

private:
    std::mutex lock_;
    std::vector<bool> values;
    std::vector<DWORD> threads;
};

class SettingsFips : public settings_test::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        Unit({{"id", u"intermediateSettings"}, {"fips", u"disabled"}});
        Build();
        listener_ = std::make_shared<FipsListener>();
        logic_->GetFipsManagement()->Subscribe(listener_);
    }
    bool Fips() { return logic_->GetFipsManagement()->IsEnabled(); }
    void RunFips(const std::function<void(SettingsDialog&, PageFipsSettings*)>& stage) {
        settings_test::RunOnPage<PageFipsSettings>(
            [&](WTLWidgets::Object* parent) { return new PageFipsSettings(parent, logic_); },
            stage);
    }

    std::shared_ptr<FipsListener> listener_;
};

// Clicks the box and waits for the switch; the page is busy in between.
void ClickAndWait(SettingsDialog& d, PageFipsSettings* page) {
    d.ClickOn(page->GetCheckBox()->GetBox());
    EXPECT_TRUE(page->IsSwitching());
    EXPECT_FALSE(page->IsVisible());
    EXPECT_TRUE(page->GetBusyPage()->IsVisible());
    ASSERT_TRUE(d.PumpUntil([&] { return !page->IsSwitching(); }));
    EXPECT_TRUE(page->IsVisible());
    EXPECT_FALSE(page->GetBusyPage()->IsVisible());
}

TEST_F(SettingsFips, TwoClicksThenBackLeaveTheModeAndNoChangeRunsOnTheUserInterfaceThread) {
    const DWORD ui = GetCurrentThreadId();
    RunFips([&](SettingsDialog& d, PageFipsSettings* page) {
        EXPECT_FALSE(page->GetCheckBox()->IsChecked());
        d.SnapshotAs("fips-normal");
        ClickAndWait(d, page);
        EXPECT_TRUE(Fips());
        EXPECT_TRUE(page->GetCheckBox()->IsChecked());
        d.SnapshotAs("fips-highlighted");
        ClickAndWait(d, page);
        EXPECT_FALSE(Fips());
        // Back finds the entry value and lets the wizard step back.
        d.ClickOn(page->GetButton(kBackCommand));
        EXPECT_FALSE(page->IsSwitching());
        EXPECT_EQ(d.Commands(), std::vector<int>{kBackCommand});
    });
    EXPECT_FALSE(Fips());
    EXPECT_EQ(listener_->Values(), (std::vector<bool>{true, false}));
    for (DWORD thread : listener_->Threads()) EXPECT_NE(thread, ui);
}

TEST_F(SettingsFips, BackAfterOneClickRestoresOnTheWorkerBeforeTheWizardStepsBack) {
    const DWORD ui = GetCurrentThreadId();
    RunFips([&](SettingsDialog& d, PageFipsSettings* page) {
        ClickAndWait(d, page);
        EXPECT_TRUE(Fips());
        d.ClickOn(page->GetButton(kBackCommand));
        // Not yet: the restore runs first.
        EXPECT_TRUE(d.Commands().empty());
        EXPECT_TRUE(page->IsSwitching());
        ASSERT_TRUE(d.PumpUntil([&] { return !d.Commands().empty(); }));
        EXPECT_EQ(d.Commands(), std::vector<int>{kBackCommand});
    });
    EXPECT_FALSE(Fips());
    EXPECT_EQ(listener_->Values(), (std::vector<bool>{true, false}));
    for (DWORD thread : listener_->Threads()) EXPECT_NE(thread, ui);
}

TEST_F(SettingsFips, AFailedSwitchShowsItsTextAndTheBoxFollowsTheSetting) {
    listener_->fail = true;
    RunFips([&](SettingsDialog& d, PageFipsSettings* page) {
        ClickAndWait(d, page);
        EXPECT_TRUE(page->GetErrorLabel()->IsVisible());
        EXPECT_EQ(page->GetErrorLabel()->GetText(), u"The host refused the log-on.");
        EXPECT_EQ(page->GetCheckBox()->IsChecked(), Fips());
        d.SnapshotAs("fips-error");
    });
}

// The connection check of the proxy: records each call, fails when told.
struct ConnectionDouble {
    std::atomic<int> calls{0};
    std::optional<Common::Error> failure;
};

class SettingsProxy : public settings_test::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        Build();
        EnterpriseInstaller::SetConnectionCheck([this](const std::string&, std::int32_t,
                                                       const Network::HttpProxySettings&,
                                                       std::uint32_t) {
            ++connection_.calls;
            if (connection_.failure) throw *connection_.failure;
        });
    }
    void TearDown() override {
        EnterpriseInstaller::SetConnectionCheck(nullptr);
        SettingsFixture::TearDown();
    }
    std::shared_ptr<HttpProxyManagement> Proxy() { return logic_->GetHttpProxyManagement(); }
    Network::HttpProxySettings Stored() { return *Proxy()->GetSettings(); }

    // Runs the stages over a shown proxy page.
    void RunPage(const std::function<void(SettingsDialog&, PageHttpProxySettings*)>& stage) {
        settings_test::RunOnPage<PageHttpProxySettings>(
            [&](WTLWidgets::Object* parent) { return new PageHttpProxySettings(parent, logic_); },
            stage);
    }

    ConnectionDouble connection_;
};

bool DoneEnabled(PageHttpProxySettings* page) {
    return page->GetButton(PageHttpProxySettings::kProxyDoneCommand)->IsEnabled();
}

TEST_F(SettingsProxy, DoneStoresWhatTheBoxesSayAndRefusesWhatIsNoPort) {
    // The command line's rule for a port: digits only, 1 to 65535.
    const struct {
        const char16_t* port;
        bool done;
        std::optional<std::uint16_t> stored;  // nothing: the page stores nothing
    } cases[] = {
        {u" 8080 ", true, 8080},        {u"65535", true, 65535}, {u"abc", false, {}},
        {u"127.0.0.1:3128", false, {}}, {u"8080a", false, {}},   {u"0", false, {}},
        {u"70000", false, {}},          {u"65536", false, {}},   {u"", false, {}},
    };
    RunPage([&](SettingsDialog& d, PageHttpProxySettings* page) {
        using P = PageHttpProxySettings;
        EXPECT_FALSE(page->GetUseProxyBox()->IsChecked());
        EXPECT_FALSE(page->GetBox(P::kHostId)->IsEnabled());
        d.SnapshotAs("proxy-normal");
        d.ClickOn(page->GetUseProxyBox()->GetBox());
        ASSERT_TRUE(page->GetUseProxyBox()->IsChecked());
        EXPECT_TRUE(page->GetBox(P::kHostId)->IsEnabled());
        EXPECT_FALSE(DoneEnabled(page));
        d.TypeInto(page->GetBox(P::kHostId), u"  proxy.local ");
        d.TypeInto(page->GetBox(P::kLoginId), u" bob ");
        d.TypeInto(page->GetBox(P::kPasswordId), u" pa ss ");
        for (const auto& c : cases) {
            SCOPED_TRACE(Core::ConvertToUtf8(c.port));
            Proxy()->SetSettings(Network::HttpProxySettings{"before", 1, "", ""});
            d.Retype(page->GetBox(P::kPortId), c.port);
            EXPECT_EQ(DoneEnabled(page), c.done);
            const bool refused = !c.stored && c.port[0] != u'\0';
            EXPECT_EQ(page->GetErrorLabel()->IsVisible(), refused);
            if (refused) d.SnapshotAs("proxy-highlighted");
            d.commands.clear();
            // Done also when its button is disabled: the page itself refuses.
            page->OnCommand(P::kProxyDoneCommand, 0);
            if (!c.stored) {
                if (c.port[0] != u'\0') {
                    EXPECT_FALSE(page->IsChecking());
                    EXPECT_EQ(Stored().host, "before");
                }
                continue;
            }
            ASSERT_TRUE(d.PumpUntil([&] { return !page->IsChecking(); }));
            EXPECT_EQ(d.Commands(), std::vector<int>{P::kSettingsDoneCommand});
            const Network::HttpProxySettings s = Stored();
            EXPECT_EQ(s.host, "proxy.local");
            EXPECT_EQ(s.port, *c.stored);
            EXPECT_EQ(s.login, "bob");
            EXPECT_EQ(s.password, " pa ss ");
            page->Show();
        }
    });
}

TEST_F(SettingsProxy, UncheckedStoresNoProxyAndTheCheckPassesWithoutConnecting) {
    Proxy()->SetSettings(Network::HttpProxySettings{"old.proxy", 3128, "u", "p"});
    RunPage([&](SettingsDialog& d, PageHttpProxySettings* page) {
        EXPECT_TRUE(page->GetUseProxyBox()->IsChecked());
        EXPECT_EQ(page->GetBox(PageHttpProxySettings::kPortId)->GetText(), u"3128");
        d.ClickOn(page->GetUseProxyBox()->GetBox());
        EXPECT_TRUE(DoneEnabled(page));
        d.ClickOn(page->GetButton(PageHttpProxySettings::kProxyDoneCommand));
        EXPECT_TRUE(page->GetBusyPage()->IsVisible());
        ASSERT_TRUE(d.PumpUntil([&] { return !page->IsChecking(); }));
        EXPECT_EQ(d.Commands(), std::vector<int>{PageHttpProxySettings::kSettingsDoneCommand});
    });
    EXPECT_EQ(Stored().host, "");
    EXPECT_EQ(Stored().port, 80);
    EXPECT_FALSE(Proxy()->IsProxySet());
    EXPECT_EQ(connection_.calls, 0);
}

TEST_F(SettingsProxy, AFailedCheckShowsItsTextUntilAnEditAndBackRestoresTheEntryState) {
    const Network::HttpProxySettings entry{"entry.proxy", 8080, "eve", "Entry-Secret-1"};
    Proxy()->SetSettings(entry);
    connection_.failure = Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), 0x00001234,
                                                       u"The proxy did not answer.");
    const std::string secret = "Typed-Secret-42";
    RunPage([&](SettingsDialog& d, PageHttpProxySettings* page) {
        using P = PageHttpProxySettings;
        HWND password = page->GetBox(P::kPasswordId)->GetControlWindow();
        d.Retype(page->GetBox(P::kPasswordId), Core::WidenUtf8String(secret));
        EXPECT_EQ(page->GetBox(P::kPasswordId)->GetText(), Core::WidenUtf8String(secret));
        EXPECT_EQ(Core::ConvertToUtf8(winsys::testing::EditShownText(password)).find(secret),
                  std::string::npos);
        d.ClickOn(page->GetButton(P::kProxyDoneCommand));
        ASSERT_TRUE(d.PumpUntil([&] { return !page->IsChecking(); }));
        EXPECT_TRUE(d.Commands().empty());
        EXPECT_TRUE(page->IsVisible());
        EXPECT_TRUE(page->GetErrorLabel()->IsVisible());
        EXPECT_EQ(page->GetErrorLabel()->GetText(), u"The proxy did not answer.");
        EXPECT_FALSE(DoneEnabled(page));
        d.SnapshotAs("proxy-error");
        // What Done wrote stays written.
        EXPECT_EQ(Stored().password, secret);
        d.TypeInto(page->GetBox(P::kLoginId), u"x");
        EXPECT_TRUE(DoneEnabled(page));
        d.ClickOn(page->GetButton(kBackCommand));
        EXPECT_EQ(d.Commands(), std::vector<int>{kBackCommand});
    });
    EXPECT_EQ(connection_.calls, 1);
    EXPECT_EQ(Stored().host, entry.host);
    EXPECT_EQ(Stored().port, entry.port);
    EXPECT_EQ(Stored().password, entry.password);
    EXPECT_FALSE(Proxy()->GetCheckResult());
    ExpectNotLogged(secret);
    ExpectNotLogged(entry.password);
}

TEST_F(SettingsProxy, AnErrorOfTheWizardsOwnCheckShowsWhenThePageOpens) {
    Proxy()->SetSettings(Network::HttpProxySettings{"p", 3128, "", ""});
    Proxy()->SetCheckResult(Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__),
                                                         0x00001234, u"Earlier failure."));
    RunPage([&](SettingsDialog&, PageHttpProxySettings* page) {
        EXPECT_TRUE(page->IsVisible());
        EXPECT_EQ(page->GetErrorLabel()->GetText(), u"Earlier failure.");
        EXPECT_TRUE(page->GetErrorLabel()->IsVisible());
        EXPECT_FALSE(DoneEnabled(page));
    });
}

}  // namespace
