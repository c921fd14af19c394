// The account row and the user picker: Browse puts the account of the
// first picked object ("MACHINE\user" from its WinNT path) into the user
// name box, a cancelled or malformed pick changes nothing (the latter is
// logged), and a user name that may not be edited hides Browse while the
// password box still takes input.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/error.h"
#include "operations/check_services.h"
#include "settings_test_util.h"
#include "winsys/testing_objsel.h"
#include "winsys/testing_ui.h"
#include "wizard/settings/account_row.h"
#include "wizard/settings/logon_account_pages.h"
#include "wizard/settings/user_picker.h"

WI_SOURCE_FILE("tests/wizard/settings_accounts");

namespace {

using namespace TolvInstaller;
using settings_test::SettingsDialog;
using winsys::testing::ObjectPickerScript;
using winsys::testing::PickedObject;

class SettingsAccounts : public settings_test::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override {
        CoUninitialize();
        SettingsFixture::TearDown();
    }
    bool Logged(const std::string& text) { return checktest::Contains(log_, text); }

    void RunRow(const std::function<void(SettingsDialog&, PanelSelectUserAccount*)>& stage) {
        settings_test::RunOnPage<PanelSelectUserAccount>(
            [&](WTLWidgets::Object* parent) {
                parent->SetPadding(hosted_test::Scale(24), 0, hosted_test::Scale(24), 0);
                return new PanelSelectUserAccount(parent, 0);
            },
            stage, hosted_test::Scale(160));
    }
};

PickedObject Local(const char16_t* name, const char16_t* path) {
    return PickedObject{name, path, u"user", u"", DSOP_SCOPE_TYPE_TARGET_COMPUTER};
}

TEST_F(SettingsAccounts, BrowsePutsTheFirstPickedAccountAndACancelChangesNothing) {
    RunRow([&](SettingsDialog& d, PanelSelectUserAccount* row) {
        d.TypeInto(row->GetUserBox(), u"typed");
        d.SnapshotAs("account-row-normal");
        // Cancelled: the box keeps what was typed.
        ObjectPickerScript cancel;
        cancel.cancel = true;
        winsys::testing::ScriptObjectPicker(cancel);
        d.ClickOn(row->GetBrowseButton());
        EXPECT_EQ(row->GetUserName(), u"typed");
        ObjectPickerScript pick;
        pick.objects = {Local(u"svc", u"WinNT://WORKGROUP/HOST-7/svc"),
                        Local(u"other", u"WinNT://HOST-7/other")};
        winsys::testing::ScriptObjectPicker(pick);
        d.ClickOn(row->GetBrowseButton());
        EXPECT_EQ(row->GetUserName(), u"HOST-7\\svc");
        d.SnapshotAs("account-row-highlighted");
    });
    EXPECT_EQ(winsys::testing::ObjectPickerDialogs(), 2);
    const auto inits = winsys::testing::ObjectPickerInits();
    ASSERT_FALSE(inits.empty());
    EXPECT_EQ(inits.back().options, 0u);  // a single choice
    EXPECT_EQ(inits.back().scopeTypes, std::vector<ULONG>{0x37F});
}

TEST_F(SettingsAccounts, AShortOrOverCountedSelectionChangesNothingAndIsLogged) {
    const struct {
        std::optional<ULONG> claimed;
        std::optional<std::size_t> size;
        const char* logged;
    } cases[] = {
        {4u, {}, "counts 4 objects"},
        {{}, 6u, "shorter than its header"},
    };
    RunRow([&](SettingsDialog& d, PanelSelectUserAccount* row) {
        row->SetUserName(u"kept");
        for (const auto& c : cases) {
            ObjectPickerScript script;
            script.objects = {Local(u"svc", u"WinNT://HOST/svc")};
            script.claimedCount = c.claimed;
            script.blockSize = c.size;
            winsys::testing::ScriptObjectPicker(script);
            d.ClickOn(row->GetBrowseButton());
            EXPECT_EQ(row->GetUserName(), u"kept");
            EXPECT_TRUE(Logged(c.logged)) << c.logged;
        }
        // A path without its "/domain/user" ending is refused the same way.
        ObjectPickerScript bad;
        bad.objects = {Local(u"svc", u"svc")};
        winsys::testing::ScriptObjectPicker(bad);
        d.ClickOn(row->GetBrowseButton());
        EXPECT_EQ(row->GetUserName(), u"kept");
        d.SnapshotAs("account-row-error");
    });
}

TEST_F(SettingsAccounts, AFixedUserNameHidesBrowseAndThePasswordStillTakesInput) {
    const std::string secret = "Row-Secret-5";
    RunRow([&](SettingsDialog& d, PanelSelectUserAccount* row) {
        row->SetUserName(u"NT AUTHORITY\\SYSTEM");
        row->SetUserNameEditable(false);
        EXPECT_FALSE(row->GetBrowseButton()->IsVisible());
        EXPECT_FALSE(row->GetUserBox()->IsEnabled());
        d.TypeInto(row->GetPasswordBox(), Core::WidenUtf8String(secret));
        EXPECT_EQ(row->GetPassword(), Core::WidenUtf8String(secret));
        EXPECT_EQ(Core::ConvertToUtf8(
                      winsys::testing::EditShownText(row->GetPasswordBox()->GetControlWindow()))
                      .find(secret),
                  std::string::npos);
        row->SetUserNameEditable(true);
        EXPECT_TRUE(row->GetBrowseButton()->IsVisible());
    });
    ExpectNotLogged(secret);
}

TEST_F(SettingsAccounts, SelectUsersGivesEveryObjectInPickerOrderAndAsksForSeveral) {
    ObjectPickerScript pick;
    pick.objects = {Local(u"a", u"WinNT://HOST/a"),
                    PickedObject{u"Bob", u"LDAP://corp.local/CN=Bob", u"user", u"bob@corp.local",
                                 DSOP_SCOPE_TYPE_UPLEVEL_JOINED_DOMAIN}};
    winsys::testing::ScriptObjectPicker(pick);
    std::vector<EnterpriseInstaller::SelectedUser> users{{u"old", u"old", u""}};
    ASSERT_TRUE(EnterpriseInstaller::SelectUsers(nullptr, users, true, true));
    EXPECT_EQ(users,
              (std::vector<EnterpriseInstaller::SelectedUser>{
                  {u"a", u"HOST\\a", u""}, {u"Bob", u"corp.local\\CN=Bob", u"bob@corp.local"}}));
    EXPECT_EQ(winsys::testing::ObjectPickerInits().back().options,
              static_cast<ULONG>(DSOP_FLAG_MULTISELECT));
    // Cancelled: false and the list as it was.
    EXPECT_FALSE(EnterpriseInstaller::SelectUsers(nullptr, users, false, false));
    EXPECT_EQ(users.size(), 2u);
}

// The logon check of a service account: records what it was given and on
// which thread; fails when told.
struct CredentialsDouble {
    std::atomic<int> calls{0};
    std::atomic<DWORD> thread{0};
    Credentials credentials;
    Common::Error failure;
};

class SettingsLogonAccount : public settings_test::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        Unit({{"id", u"agentCore"},
              {"settings.serviceUser.account", u"system"},
              {"settings.serviceUser.login", u""},
              {"settings.serviceUser.password", u""},
              {"settings.serviceUser.passwordRequired", u"1"},
              {"settings.serviceUser.administratorIsPrefered", u"0"}});
        Build();
        SetCredentialsCheck([this](const Credentials& c,
                                   const std::shared_ptr<AdministratorRequiredCallback>&, bool) {
            ++check_.calls;
            check_.thread = GetCurrentThreadId();
            check_.credentials = c;
            return check_.failure;
        });
    }
    void TearDown() override {
        SetCredentialsCheck(nullptr);
        SettingsFixture::TearDown();
    }
    std::shared_ptr<Account> TheAccount() {
        return logic_->GetAccountManagement()->GetAccountFor(u"agentCore");
    }
    void RunPage(const std::function<void(SettingsDialog&, PageLogonAccount*)>& stage) {
        settings_test::RunOnPage<PageLogonAccount>(
            [&](WTLWidgets::Object* parent) {
                return new PageLogonAccount(parent, logic_, nullptr, u"agentCore");
            },
            stage);
    }

    CredentialsDouble check_;
};

bool DoneEnabled(PageLogonAccount* page) {
    return page->GetButton(PageLogonAccount::kAccountDoneCommand)->IsEnabled();
}

TEST_F(SettingsLogonAccount, TheExistingAccountNeedsBothValuesAndIsCheckedOnTheWorker) {
    const DWORD ui = GetCurrentThreadId();
    const std::string secret = "Logon-Secret-9";
    RunPage([&](SettingsDialog& d, PageLogonAccount* page) {
        using P = PageLogonAccount;
        EXPECT_TRUE(page->GetOption(P::kSystemCommand)->IsChecked());
        EXPECT_FALSE(page->GetAccountRow()->IsVisible());
        EXPECT_TRUE(DoneEnabled(page));
        d.SnapshotAs("logon-normal");
        d.ClickOn(page->GetOption(P::kNewCommand));
        EXPECT_FALSE(page->GetAccountRow()->IsVisible());
        EXPECT_TRUE(DoneEnabled(page));
        d.ClickOn(page->GetOption(P::kExistingCommand));
        EXPECT_TRUE(page->GetAccountRow()->IsVisible());
        EXPECT_FALSE(DoneEnabled(page));
        d.TypeInto(page->GetAccountRow()->GetUserBox(), u"HOST\\svc");
        EXPECT_FALSE(DoneEnabled(page));
        d.SnapshotAs("logon-highlighted");
        d.TypeInto(page->GetAccountRow()->GetPasswordBox(), Core::WidenUtf8String(secret));
        EXPECT_TRUE(DoneEnabled(page));
        d.ClickOn(page->GetButton(P::kAccountDoneCommand));
        EXPECT_TRUE(page->IsChecking());
        ASSERT_TRUE(d.PumpUntil([&] { return !page->IsChecking(); }));
        EXPECT_EQ(d.Commands(), std::vector<int>{P::kSettingsDoneCommand});
    });
    EXPECT_EQ(check_.calls, 1);
    EXPECT_NE(check_.thread, ui);
    EXPECT_EQ(check_.credentials, (Credentials{u"HOST\\svc", Core::WidenUtf8String(secret)}));
    EXPECT_FALSE(TheAccount()->IsSystemAccount());
    EXPECT_EQ(TheAccount()->GetCredentials().first, u"HOST\\svc");
    ExpectNotLogged(secret);
}

TEST_F(SettingsLogonAccount, AFailedCheckShowsItsTextAndBackRestoresTheServiceAccounts) {
    check_.failure = Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), 0x00001234,
                                                  u"The user name or password is incorrect.");
    RunPage([&](SettingsDialog& d, PageLogonAccount* page) {
        using P = PageLogonAccount;
        d.ClickOn(page->GetOption(P::kExistingCommand));
        d.TypeInto(page->GetAccountRow()->GetUserBox(), u"HOST\\svc");
        d.TypeInto(page->GetAccountRow()->GetPasswordBox(), u"wrong");
        d.ClickOn(page->GetButton(P::kAccountDoneCommand));
        ASSERT_TRUE(d.PumpUntil([&] { return !page->IsChecking(); }));
        EXPECT_TRUE(d.Commands().empty());
        EXPECT_TRUE(page->GetErrorLabel()->IsVisible());
        EXPECT_EQ(page->GetErrorLabel()->GetText(), u"The user name or password is incorrect.");
        d.SnapshotAs("logon-error");
        d.ClickOn(page->GetButton(kBackCommand));
        EXPECT_EQ(d.Commands(), std::vector<int>{kBackCommand});
    });
    EXPECT_TRUE(TheAccount()->IsSystemAccount());
    EXPECT_FALSE(TheAccount()->GetError());
    ExpectNotLogged("wrong");
}

TEST_F(SettingsLogonAccount, InMstModeTheNoteWarnsOfPlainTextAndDoneRunsNoCheck) {
    logic_->SetUpMstServices();
    logic_->UseMstServices();
    ASSERT_TRUE(logic_->IsMstMode());
    RunPage([&](SettingsDialog& d, PageLogonAccount* page) {
        using P = PageLogonAccount;
        EXPECT_EQ(page->GetNoteLabel()->GetText().find(u".mst"), std::u16string::npos);
        d.ClickOn(page->GetOption(P::kExistingCommand));
        EXPECT_NE(page->GetNoteLabel()->GetText().find(u"plain text"), std::u16string::npos);
        d.TypeInto(page->GetAccountRow()->GetUserBox(), u"HOST\\svc");
        d.TypeInto(page->GetAccountRow()->GetPasswordBox(), u"pw");
        d.ClickOn(page->GetButton(P::kAccountDoneCommand));
        EXPECT_FALSE(page->IsChecking());
        EXPECT_EQ(d.Commands(), std::vector<int>{P::kSettingsDoneCommand});
    });
    EXPECT_EQ(check_.calls, 0);
}

// The machine kinds in the order the note looks at them.
struct MachineDouble : MachineType {
    bool readOnly = false, controller = false, member = false, node = false;
    bool IsReadOnlyDomainController() override { return readOnly; }
    bool IsDomainController() override { return controller; }
    bool IsDomainMember() override { return member; }
    bool IsHyperVClusterNode() override { return node; }
    bool HasSqlServerInstance() override { return false; }
};

TEST(SettingsDomainNote, TheFirstKindThatAppliesChoosesTheNote) {
    const struct {
        bool readOnly, controller, member, node;
        const char16_t* begins;
    } cases[] = {
        {true, true, true, true, u"This machine is a read-only domain controller."},
        {false, true, true, true, u"This machine is a domain controller and a node"},
        {false, true, true, false, u"This machine is a domain controller. Specify"},
        {false, false, true, true, u"This machine is a node of a Hyper-V cluster."},
        {false, false, true, false, u"This machine is a domain member."},
        {false, false, false, false, u""},
    };
    for (const auto& c : cases) {
        MachineDouble m;
        m.readOnly = c.readOnly;
        m.controller = c.controller;
        m.member = c.member;
        m.node = c.node;
        const std::u16string note = GetDomainAccountNote(m);
        EXPECT_EQ(note.substr(0, std::u16string(c.begins).size()), c.begins)
            << Core::ConvertToUtf8(note);
        if (!c.begins[0]) {
            EXPECT_TRUE(note.empty());
        }
        if (c.readOnly) {
            // The article on the accounts of a read-only controller, as a link.
            EXPECT_NE(
                note.find(u"primary domain controller. For more details, see <url=\"https://"),
                std::u16string::npos)
                << Core::ConvertToUtf8(note);
            EXPECT_NE(note.find(u"</url>. Otherwise, the service will not be able to start."),
                      std::u16string::npos)
                << Core::ConvertToUtf8(note);
        }
    }
}

class SettingsLogonAccountDC : public SettingsLogonAccount {
protected:
    void RunDC(const std::function<void(SettingsDialog&, PageLogonAccountDC*)>& stage) {
        settings_test::RunOnPage<PageLogonAccountDC>(
            [&](WTLWidgets::Object* parent) {
                return new PageLogonAccountDC(parent, logic_, nullptr, u"agentCore");
            },
            stage);
    }
};

TEST_F(SettingsLogonAccountDC, AStoredErrorShowsAtOnceAndDoneNeedsAnExistingAccount) {
    TheAccount()->SetCustomAccount({u"CORP\\svc", u"Dc-Secret-3"});
    TheAccount()->SetError(Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__),
                                                        0x00001234, u"Stored logon failure."));
    const DWORD ui = GetCurrentThreadId();
    RunDC([&](SettingsDialog& d, PageLogonAccountDC* page) {
        using P = PageLogonAccountDC;
        EXPECT_EQ(page->GetAccountRow()->GetUserName(), u"CORP\\svc");
        EXPECT_TRUE(page->GetErrorLabel()->IsVisible());
        EXPECT_EQ(page->GetErrorLabel()->GetText(), u"Stored logon failure.");
        d.SnapshotAs("logon-dc-error");
        d.Retype(page->GetAccountRow()->GetPasswordBox(), u"");
        EXPECT_FALSE(page->GetButton(P::kAccountDoneCommand)->IsEnabled());
        d.TypeInto(page->GetAccountRow()->GetPasswordBox(), u"Dc-Secret-4");
        ASSERT_TRUE(page->GetButton(P::kAccountDoneCommand)->IsEnabled());
        d.ClickOn(page->GetButton(P::kAccountDoneCommand));
        ASSERT_TRUE(d.PumpUntil([&] { return !page->IsChecking(); }));
        EXPECT_EQ(d.Commands(), std::vector<int>{P::kSettingsDoneCommand});
        // Shown again, then Back: what the page found comes back.
        page->Show();
        d.SnapshotAs("logon-dc-normal");
        d.Retype(page->GetAccountRow()->GetUserBox(), u"CORP\\other");
        d.SnapshotAs("logon-dc-highlighted");
        d.commands.clear();
        d.ClickOn(page->GetButton(kBackCommand));
        EXPECT_EQ(d.Commands(), std::vector<int>{kBackCommand});
    });
    EXPECT_EQ(check_.calls, 1);
    EXPECT_NE(check_.thread, ui);
    EXPECT_EQ(TheAccount()->GetCredentials(), (Credentials{u"CORP\\svc", u"Dc-Secret-4"}));
    ExpectNotLogged("Dc-Secret-3");
    ExpectNotLogged("Dc-Secret-4");
}

}  // namespace
