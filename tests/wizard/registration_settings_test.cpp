// The registration settings page driven by clicks and typing, and its
// summary row: the ways offered for the run's settings, the passphrase
// that opens the server addresses, the check on the batch worker and its
// failure under the fields, addresses that are no http(s) address, Back,
// and MST mode. Every test runs at debug-trace level, and no log line
// holds a password, a token or the passphrase. PNGs go to
// snapshots/registration/<dpi>/ in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.h"
#include "registration_test_host.h"
#include "settings/installer_settings.h"
#include "settings/settings.h"
#include "settings_test_util.h"
#include "support/cloud/management_fixture.h"
#include "support/operations/check_test_util.h"
#include "support/wizard/image_bounds.h"
#include "support/wizard/settings_panel_test_host.h"
#include "wizard/registration/registration_panel.h"
#include "wizard/registration/registration_settings_page.h"

WI_SOURCE_FILE("tests/wizard/registration_settings");

namespace {

using namespace TolvInstaller;
using settings_test::SettingsDialog;
using Page = PageRegistrationSettings;

constexpr const char16_t* kPassword = u"Pa55-secret-word";
constexpr const char16_t* kToken = u"reg-token-secret-41";
constexpr const char16_t* kRefreshToken = u"refresh-secret-93";
constexpr const char16_t* kAccessWord = u"quembat";

std::string Utf8(const std::u16string& text) {
    return Core::ConvertToUtf8(text);
}

class RegistrationSettings : public cloudtest::ManagementSuite {
protected:
    void SetUp() override {
        ManagementSuite::SetUp();
        if (HasFatalFailure()) return;
        winsys::testing::CreateMachine();
        ASSERT_TRUE(
            winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
        SetBrandingColors({{"PageBackgroundColor", 0xFFF7F8FA},
                           {"DelimiterColor", 0xFFE1E4E8},
                           {"FooterConfirmButtonColor", 0xFF2668C5}});
        ASSERT_TRUE(log_.Attach(Logging::DEBUG_TRACE, "settings"));
        registration_ = std::make_shared<cloudtest::TestLogic>();
        logic_ = std::make_shared<checktest::Logic>();
    }
    void TearDown() override {
        const std::string all = log_.All();
        for (const char16_t* secret : {kPassword, kToken, kRefreshToken, kAccessWord})
            EXPECT_EQ(all.find(Utf8(secret)), std::string::npos) << Utf8(secret) << "\n" << all;
        SetBrandingColors({});
    }

    VumoManagement& Model() { return *registration_->model; }
    void SetMst(bool mst) {
        if (mst)
            logic_->UseMstServices();
        else
            logic_->UseInstallationServices();
    }
    // Fails every check at once, as a failed proxy check does.
    void FailChecks(const std::u16string& text) {
        registration_->proxy->SetCheckResult(Common::Error::ErrorWithText(
            WI_LOCATION_AT("Test", __LINE__), 0x00624E97, text.c_str()));
    }
    void RunPage(const std::function<void(SettingsDialog&, Page*)>& stage) {
        settings_test::RunOnPage<Page>(
            [&](WTLWidgets::Object* parent) { return new Page(parent, logic_, registration_); },
            stage);
    }
    static void Snapshot(SettingsDialog& d, const std::string& name) {
        d.Repaint();
        registration_test::Snapshot(d.Window(), name);
        image_bounds::ExpectImagesInBounds(d, name);
    }
    static bool DoneEnabled(Page* page) {
        return page->GetButton(Page::kRegistrationDoneCommand)->IsEnabled();
    }
    static void ClickMode(SettingsDialog& d, Page* page, RegistrationMode mode) {
        d.ClickOn(page->GetModeButton(mode)->GetBox());
        ASSERT_EQ(page->GetSelectedMode(), mode);
    }
    static void Done(SettingsDialog& d, Page* page) {
        d.ClickOn(page->GetButton(Page::kRegistrationDoneCommand));
    }
    // Waits for the check the last Done started.
    static void AwaitCheck(SettingsDialog& d, Page* page) {
        ASSERT_TRUE(d.PumpUntil([&] { return !page->IsChecking(); }));
    }
    // Types the passphrase as login and password and presses Done.
    static void OpenAddressMode(SettingsDialog& d, Page* page, const std::u16string& word) {
        ClickMode(d, page, ByCredentials);
        d.Retype(page->GetBox(Page::kLoginId), word);
        d.Retype(page->GetBox(Page::kPasswordId), word);
        ASSERT_TRUE(DoneEnabled(page));
        Done(d, page);
    }

    cloudtest::LogProbe log_;
    std::shared_ptr<cloudtest::TestLogic> registration_;
    std::shared_ptr<checktest::Logic> logic_;
};

TEST_F(RegistrationSettings, TheWaysOfferedFollowTheDataCenterAddressTokensAndMstMode) {
    const struct {
        const char16_t* dc;
        const char16_t* refreshToken;
        const char16_t* clientId;
        bool mst;
        std::vector<RegistrationMode> shown;
    } cases[] = {
        {u"", u"", u"", false, {ByCredentials}},
        {u"", kRefreshToken, u"client", true, {ByCredentials, Skip}},
        {u"dc.example", u"", u"client", false, {DeviceFlow, ByCredentials, ByToken}},
        {u"dc.example", kRefreshToken, u"", false, {DeviceFlow, ByCredentials, ByToken}},
        {u"dc.example",
         kRefreshToken,
         u"client",
         false,
         {DeviceFlow, ByCredentials, ByToken, ByRefreshToken}},
        {u"dc.example",
         kRefreshToken,
         u"client",
         true,
         {ByCredentials, ByToken, ByRefreshToken, Skip}},
    };
    RunPage([&](SettingsDialog& d, Page* page) {
        EXPECT_EQ(page->GetSubtitle()->GetText(),
                  u"Choose how to register the workload on the management server:");
        Snapshot(d, "settings-credentials-only");
        for (const auto& c : cases) {
            SCOPED_TRACE(Utf8(c.dc) + "|" + Utf8(c.refreshToken) + "|" + Utf8(c.clientId) +
                         (c.mst ? "|mst" : ""));
            registration_->Set("settings.dcAddress", c.dc);
            registration_->Set("settings.refreshToken", c.refreshToken);
            registration_->Set("settings.clientId", c.clientId);
            SetMst(c.mst);
            page->Show();
            std::vector<RegistrationMode> shown;
            for (RegistrationMode mode : {DeviceFlow, ByCredentials, ByToken, ByRefreshToken, Skip})
                if (page->GetModeButton(mode)->IsVisible()) shown.push_back(mode);
            EXPECT_EQ(shown, c.shown);
        }
        // The refresh token's note takes the place of the network row.
        registration_->Set("settings.mode", u"by-refresh-token");
        page->Show();
        EXPECT_EQ(page->GetSelectedMode(), ByRefreshToken);
        EXPECT_TRUE(page->GetRefreshTokenNoteRow()->IsVisible());
        EXPECT_FALSE(page->GetNetworkRow()->IsVisible());
        Snapshot(d, "settings-refresh-token");
        ClickMode(d, page, ByToken);
        EXPECT_FALSE(page->GetRefreshTokenNoteRow()->IsVisible());
        EXPECT_TRUE(page->GetNetworkRow()->IsVisible());
        // The notes end at the bottom of the content.
        const auto* row = page->GetNetworkRow();
        const auto* content = page->GetContentArea();
        EXPECT_EQ(row->GetY() + row->GetHeight(),
                  content->GetY() + content->GetHeight() - content->GetPaddingBottom());
    });
    SetMst(false);
}

TEST_F(RegistrationSettings, ThePassphraseShowsTheAddressesEmptiesTheFieldsAndChecksNothing) {
    registration_->Set("settings.mode", u"by-credentials");
    registration_->Set("settings.dcAddress", Core::WidenUtf8String(service_->Address()));
    RunPage([&](SettingsDialog& d, Page* page) {
        // The credentials' address box is hidden and empty: only the
        // passphrase enables Done.
        d.Retype(page->GetBox(Page::kLoginId), u"user");
        d.Retype(page->GetBox(Page::kPasswordId), kPassword);
        EXPECT_FALSE(DoneEnabled(page));
        Snapshot(d, "settings-credentials");
        const std::size_t requests = service_->Requests().size();
        OpenAddressMode(d, page, kAccessWord);
        EXPECT_TRUE(page->IsAddressMode());
        EXPECT_FALSE(page->IsChecking());
        EXPECT_TRUE(d.Commands().empty());
        EXPECT_EQ(page->GetBox(Page::kLoginId)->GetText(), u"");
        EXPECT_EQ(page->GetBox(Page::kPasswordId)->GetText(), u"");
        for (int id : {Page::kConsoleAddressId, Page::kCredentialsAddressId, Page::kTokenAddressId,
                       Page::kRefreshTokenAddressId})
            EXPECT_TRUE(page->GetBox(id)->IsVisible()) << id;
        EXPECT_TRUE(page->GetBox(Page::kCredentialsAddressId)->IsVisibleInTree());
        EXPECT_TRUE(page->GetBox(Page::kCredentialsAddressId)->IsFocused());
        EXPECT_EQ(page->GetBox(Page::kConsoleAddressId)->GetText(),
                  Core::WidenUtf8String(service_->Address()));
        EXPECT_EQ(Model().GetMode(), ByCredentials);
        EXPECT_EQ(Model().GetCredentials(), Credentials());
        EXPECT_FALSE(DoneEnabled(page));
        Snapshot(d, "settings-address-mode");

        // Now Done saves and checks, the passphrase in both fields too; an
        // address of blanks is no address.
        d.Retype(page->GetBox(Page::kCredentialsAddressId), u"   ");
        d.Retype(page->GetBox(Page::kLoginId), kAccessWord);
        d.Retype(page->GetBox(Page::kPasswordId), kAccessWord);
        ASSERT_TRUE(DoneEnabled(page));
        Done(d, page);
        EXPECT_TRUE(page->IsChecking());
        EXPECT_FALSE(page->IsVisible());
        EXPECT_TRUE(page->GetBusyPage()->IsVisible());
        AwaitCheck(d, page);
        EXPECT_TRUE(page->IsVisible());
        EXPECT_FALSE(page->GetBusyPage()->IsVisible());
        WTLWidgets::Label* error = page->GetErrorLabel();
        EXPECT_TRUE(error->IsVisible());
        EXPECT_EQ(error->GetText(), u"The management server address is not specified.");
        EXPECT_EQ(error->GetStateTextColor(), Page::kErrorColor);
        EXPECT_TRUE(DoneEnabled(page));
        EXPECT_TRUE(d.Commands().empty());
        // A critical check keeps its failure out of the model.
        EXPECT_FALSE(Model().GetValidationError());
        EXPECT_EQ(Model().GetAddress(), "");
        EXPECT_EQ(service_->Requests().size(), requests);
        d.Retype(page->GetBox(Page::kLoginId), u"");
        d.Retype(page->GetBox(Page::kPasswordId), u"");
        Snapshot(d, "settings-check-failed");
    });
}

TEST_F(RegistrationSettings, AConfiguredPassphraseReplacesTheDefault) {
    Common::Error error;
    ASSERT_EQ(Settings_Initialize(error), 0u);
    ASSERT_EQ(Settings_Set_To_Registry(Settings::kAddressModePassphrasePath, u"Site-Word-5", error),
              0u);
    RunPage([&](SettingsDialog& d, Page* page) {
        ClickMode(d, page, ByCredentials);
        d.Retype(page->GetBox(Page::kLoginId), kAccessWord);
        d.Retype(page->GetBox(Page::kPasswordId), kAccessWord);
        EXPECT_FALSE(DoneEnabled(page));
        // Only both fields open the addresses.
        d.Retype(page->GetBox(Page::kLoginId), u"Site-Word-5");
        EXPECT_FALSE(DoneEnabled(page));
        OpenAddressMode(d, page, u"Site-Word-5");
        EXPECT_TRUE(page->IsAddressMode());
    });
    Settings_Deinitialize();
    EXPECT_EQ(log_.All().find("Site-Word-5"), std::string::npos) << log_.All();
}

TEST_F(RegistrationSettings, AddressesMustBeHttpAddresses) {
    FailChecks(u"The proxy check failed.");
    const struct {
        const char16_t* address;
        bool refused;
    } cases[] = {
        {u"ftp://dc.example", true},   {u"https://", true},
        {u"dc example.com", true},     {u"https://dc.example/a\"b", true},
        {u"dc.example:8443", false},   {u" https://dc.example/ ", false},
        {u"HTTP://dc.example", false}, {u"javascript:alert(1)", true},
    };
    RunPage([&](SettingsDialog& d, Page* page) {
        OpenAddressMode(d, page, kAccessWord);
        ClickMode(d, page, DeviceFlow);
        for (const auto& c : cases) {
            SCOPED_TRACE(Utf8(c.address));
            Model().SetDcAddress("before");
            d.Retype(page->GetBox(Page::kConsoleAddressId), c.address);
            Done(d, page);
            if (c.refused) {
                EXPECT_FALSE(page->IsChecking());
                EXPECT_EQ(Model().GetDcAddress(), "before");
                EXPECT_TRUE(page->GetErrorLabel()->IsVisible());
                EXPECT_EQ(page->GetErrorLabel()->GetText(),
                          u"The management server address '" + Common::TrimSpacesW(c.address) +
                              u"' is not an http or https address.");
            } else {
                AwaitCheck(d, page);
                EXPECT_EQ(Model().GetDcAddress(), Utf8(Common::TrimSpacesW(c.address)));
                EXPECT_EQ(page->GetErrorLabel()->GetText(), u"The proxy check failed.");
            }
        }
        // An account in the address is refused, and its password never
        // shows in the message.
        d.Retype(page->GetBox(Page::kConsoleAddressId), u"https://walker:Secret-9@dc.example");
        Done(d, page);
        EXPECT_FALSE(page->IsChecking());
        EXPECT_EQ(page->GetErrorLabel()->GetText(),
                  u"The management server address 'https://*****@dc.example' is not an http or "
                  u"https address.");
        d.Retype(page->GetBox(Page::kConsoleAddressId), u"ftp://dc.example");
        Done(d, page);
        Snapshot(d, "settings-invalid-address");
    });
}

TEST(RegistrationAddress, OnlyAHostAndAPortAfterTheSchemeAndNothingThatHidesOne) {
    const struct {
        const char16_t* address;
        bool usable;
    } cases[] = {
        {u"", true},
        {u"dc.example", true},
        {u"dc.example:8443", true},
        {u"https://127.0.0.1:443/bc?x=1", true},
        {u"https://[::1]:8443/", true},
        {u"http://dc-1.example_zone.test", true},
        // A text without a scheme is a host, and these are none.
        {u"javascript:alert(1)", false},
        {u"mailto:admin@example.com", false},
        // The port follows the command line's rule.
        {u"dc.example:0", false},
        {u"dc.example:65536", false},
        {u"dc.example:", false},
        {u"https://dc.example:80a/", false},
        // User information.
        {u"https://user:pw@dc.example", false},
        {u"user@dc.example", false},
        // Control characters, which a host would otherwise swallow.
        {u"https://127.0.0.1\x01.evil", false},
        {u"https://127.0.0.1\t.evil", false},
        {u"https://dc.example\x7F", false},
        {u"https://[::1", false},
        {u"https://[]:80", false},
        {u"https://dc.example%2f", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUsableRegistrationAddress(c.address), c.usable) << Utf8(c.address);
    std::u16string withNul = u"https://127.0.0.1";
    withNul.push_back(u'\0');
    withNul += u".evil";
    EXPECT_FALSE(IsUsableRegistrationAddress(withNul));

    // A message never shows the password, nor a control character.
    EXPECT_EQ(ShownRegistrationAddress(u"https://user:pw@dc.example/x@y"),
              u"https://*****@dc.example/x@y");
    EXPECT_EQ(ShownRegistrationAddress(u"user:pw@dc.example"), u"*****@dc.example");
    EXPECT_EQ(ShownRegistrationAddress(withNul), u"https://127.0.0.1?.evil");
    EXPECT_EQ(ShownRegistrationAddress(u"ftp://dc.example"), u"ftp://dc.example");
}

TEST_F(RegistrationSettings, BackRestoresTheModelOfTheLastShowAfterAFailedCheck) {
    const Common::Error stored =
        Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), 0x00627566, u"Kept.");
    registration_->Set("settings.mode", u"by-token");
    registration_->Set("settings.dcAddress", u"dc.example");
    registration_->Set("settings.address", u"account.example");
    registration_->Set("settings.regToken", kToken);
    Model().SetValidationError(stored);
    FailChecks(u"The proxy check failed.");
    RunPage([&](SettingsDialog& d, Page* page) {
        EXPECT_EQ(page->GetSelectedMode(), ByToken);
        EXPECT_EQ(page->GetBox(Page::kTokenId)->GetText(), kToken);
        ClickMode(d, page, ByCredentials);
        d.Retype(page->GetBox(Page::kLoginId), u"user");
        d.Retype(page->GetBox(Page::kPasswordId), kPassword);
        ASSERT_TRUE(DoneEnabled(page));
        Done(d, page);
        AwaitCheck(d, page);
        EXPECT_EQ(page->GetErrorLabel()->GetText(), u"The proxy check failed.");
        // The failed Done wrote the fields.
        EXPECT_EQ(Model().GetMode(), ByCredentials);
        EXPECT_EQ(Model().GetCredentials(), Credentials(u"user", kPassword));
        // The password and the token are masked on screen.
        for (int id : {Page::kPasswordId, Page::kTokenId}) {
            const std::u16string shown =
                winsys::testing::EditShownText(page->GetBox(id)->GetControlWindow());
            EXPECT_EQ(shown, std::u16string(page->GetBox(id)->GetText().size(), u'*')) << id;
        }
        d.ClickOn(page->GetButton(kBackCommand));
        EXPECT_EQ(d.Commands(), std::vector<int>{kBackCommand});
    });
    EXPECT_EQ(Model().GetMode(), ByToken);
    EXPECT_EQ(Model().GetCredentials(), Credentials());
    EXPECT_EQ(Model().GetDcAddress(), "dc.example");
    EXPECT_EQ(Model().GetAddress(), "account.example");
    EXPECT_EQ(Model().GetRegistrationToken(), Utf8(kToken));
    EXPECT_EQ(Model().GetValidationError().GetText(), u"Kept.");
}

TEST_F(RegistrationSettings, APassedCheckLeavesThePageAndMstModeChecksNothing) {
    registration_->Set("settings.dcAddress", u"dc.example");
    RunPage([&](SettingsDialog& d, Page* page) {
        // A token is only checked for presence: no request is made.
        ClickMode(d, page, ByToken);
        EXPECT_TRUE(page->GetBox(Page::kTokenId)->IsFocused());
        EXPECT_FALSE(DoneEnabled(page));
        d.TypeInto(page->GetBox(Page::kTokenId), kToken);
        ASSERT_TRUE(DoneEnabled(page));
        Done(d, page);
        EXPECT_TRUE(page->IsChecking());
        AwaitCheck(d, page);
        EXPECT_EQ(d.Commands(), std::vector<int>{Page::kSettingsDoneCommand});
        EXPECT_EQ(Model().GetMode(), ByToken);
        EXPECT_EQ(Model().GetRegistrationToken(), Utf8(kToken));
        EXPECT_FALSE(page->GetErrorLabel()->IsVisible());
    });
    EXPECT_NE(log_.All().find("A registration token is not validated. Skipped"), std::string::npos);

    SetMst(true);
    FailChecks(u"Never asked.");
    RunPage([&](SettingsDialog& d, Page* page) {
        ClickMode(d, page, Skip);
        ASSERT_TRUE(DoneEnabled(page));
        Done(d, page);
        EXPECT_FALSE(page->IsChecking());
        EXPECT_EQ(d.Commands(), std::vector<int>{Page::kSettingsDoneCommand});
    });
    EXPECT_EQ(Model().GetMode(), Skip);
    SetMst(false);
}

TEST_F(RegistrationSettings, EachWayPassesItsCheckAgainstTheService) {
    // The account road for the credentials (an administrator checks no
    // hosts) and the registration server for the console.
    service_->Script(R"({"routes": {
        "GET /api/1/accounts/": [{"json": {"server_url": "https://{address}/"}}],
        "POST /bc/idp/token": [{"token": {"scope": [{"role": "company_admin"},
            {"role": "backup_agent_manager"}]}}],
        "GET /bc/.well-known/openid-configuration": [{"json": {
            "device_authorization_endpoint": "https://{address}:{device_port}/device",
            "token_endpoint": "https://{address}:{device_port}/token"}}]}})");
    const std::u16string address = Core::WidenUtf8String(service_->Address());
    registration_->Set("settings.address", address);
    registration_->Set("settings.dcAddress", address);
    registration_->Set("settings.refreshToken", kRefreshToken);
    registration_->Set("settings.clientId", u"client-7");
    const struct {
        RegistrationMode mode;
        int field;
        const char16_t* value;
    } cases[] = {
        {ByCredentials, Page::kPasswordId, kPassword},
        {ByToken, Page::kTokenId, kToken},
        {ByRefreshToken, 0, nullptr},
        {DeviceFlow, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        RunPage([&](SettingsDialog& d, Page* page) {
            ClickMode(d, page, c.mode);
            if (c.mode == ByCredentials) d.Retype(page->GetBox(Page::kLoginId), u"user");
            if (c.field) d.Retype(page->GetBox(c.field), c.value);
            ASSERT_TRUE(DoneEnabled(page));
            Done(d, page);
            AwaitCheck(d, page);
            EXPECT_EQ(page->GetErrorLabel()->GetText(), u"");
            EXPECT_EQ(d.Commands(), std::vector<int>{Page::kSettingsDoneCommand});
        });
        EXPECT_EQ(Model().GetMode(), c.mode);
    }
    EXPECT_EQ(Model().GetCredentials(), Credentials(u"user", kPassword));
    EXPECT_EQ(Model().GetRegistrationToken(), Utf8(kToken));
    const std::vector<std::string> paths = service_->Paths();
    for (const char* path :
         {"GET /api/1/accounts/", "POST /bc/idp/token", "GET /bc/.well-known/openid-configuration"})
        EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
}

TEST_F(RegistrationSettings, TheSummaryRowFollowsTheModel) {
    const struct {
        const char16_t* mode;
        const char16_t* address;
        const char16_t* dc;
        const char16_t* password;
        const char16_t* token;
        const char16_t* clientId;
        const char16_t* value;
        bool highlighted;
    } cases[] = {
        {u"by-credentials", u"a.example", u"", u"", u"", u"", u"Use credentials", true},
        {u"by-credentials", u"a.example", u"", kPassword, u"", u"", u"Use credentials", false},
        {u"by-credentials", u"", u"", kPassword, u"", u"", u"Use credentials", true},
        {u"by-token", u"", u"dc.example", u"", u"", u"", u"Use registration token", true},
        {u"by-token", u"", u"dc.example", u"", kToken, u"", u"Use registration token", false},
        {u"by-refresh-token", u"", u"dc.example", u"", kRefreshToken, u"", u"Use refresh token",
         true},
        {u"by-refresh-token", u"", u"dc.example", u"", kRefreshToken, u"client",
         u"Use refresh token", false},
        {u"device-flow", u"", u"", u"", u"", u"", u"Use Morvi Protection console", true},
        {u"device-flow", u"", u"dc.example", u"", u"", u"", u"Use Morvi Protection console", false},
        {u"skip", u"", u"", u"", u"", u"", u"Skip registration", false},
        {u"script", u"", u"", u"", u"", u"", u"", false},
    };
    PanelRegistrationSettings row(logic_, registration_, nullptr);
    EXPECT_EQ(row.GetTitle(), u"Registration settings");
    EXPECT_TRUE(row.IsChangeable());
    registration_->Set("settings.login", u"user");
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.mode) + "|" + Utf8(c.address) + "|" + Utf8(c.dc));
        registration_->Set("settings.mode", c.mode);
        registration_->Set("settings.address", c.address);
        registration_->Set("settings.dcAddress", c.dc);
        registration_->Set("settings.password", c.password);
        registration_->Set("settings.regToken", c.token);
        registration_->Set("settings.refreshToken", c.token);
        registration_->Set("settings.clientId", c.clientId);
        EXPECT_EQ(row.GetValue(), c.value);
        EXPECT_EQ(row.IsHighlighted(), c.highlighted);
        EXPECT_EQ(row.GetWarning(), u"Required");
    }
    // A kept failure shows whatever the values.
    registration_->Set("settings.mode", u"skip");
    Model().SetValidationError(Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__),
                                                            0x00627566, u"Cannot connect."));
    EXPECT_TRUE(row.IsHighlighted());
    EXPECT_EQ(row.GetWarning(), u"Cannot connect.");
}

TEST_F(RegistrationSettings, TheSummaryRowOpensThePage) {
    registration_->Set("settings.mode", u"by-credentials");
    registration_->Set("settings.address", u"a.example");
    registration_->Set("settings.login", u"user");
    settings_panel_test::FakeWizard wizard;
    Page* page = nullptr;
    SettingsPanel* panel = nullptr;
    hosted_test::HostedDialog dialog(
        settings_test::Width(), registration_test::Y(120),
        [&](hosted_test::HostedDialog& d) {
            page = new Page(&d, logic_, registration_);
            page->Hide();
            panel = new SettingsPanel(
                &d, std::make_shared<PanelRegistrationSettings>(logic_, registration_, page),
                &wizard);
            panel->SetWidth(settings_test::Width());
            panel->Show();
            panel->Refresh();
        },
        {[&](hosted_test::HostedDialog& d) {
            // No password: the row asks for it.
            EXPECT_TRUE(panel->IsHighlighted());
            EXPECT_TRUE(panel->GetNoteLabel()->IsVisible());
            EXPECT_EQ(panel->GetNoteLabel()->GetText(), u"Required");
            d.Repaint();
            registration_test::Snapshot(d.Window(), "settings-summary-row");
            settings_panel_test::ClickOn(d, panel->GetButton());
            EXPECT_EQ(wizard.shown, std::vector<WizardPage*>{page});
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

TEST_F(RegistrationSettings, TheSummaryRowAppliesOnlyWhileARegisteringComponentInstalls) {
    PanelRegistrationSettings row(logic_, registration_, nullptr);
    const struct {
        const char16_t* mode;
        bool mst;
        bool installing;
        bool applicable;
    } cases[] = {
        {u"by-credentials", false, true, true}, {u"by-credentials", false, false, false},
        {u"skip", false, true, false},          {u"skip", true, true, true},
        {u"skip", true, false, false},          {u"script", false, true, false},
        {u"device-flow", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.mode) + (c.mst ? "|mst" : "") + (c.installing ? "|installing" : ""));
        registration_->Set("settings.mode", c.mode);
        SetMst(c.mst);
        registration_->expert->upgrading.clear();
        if (c.installing) registration_->expert->upgrading.insert(u"agent");
        EXPECT_EQ(row.IsApplicable(), c.applicable);
    }
    SetMst(false);
}

}  // namespace
