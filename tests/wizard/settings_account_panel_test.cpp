// The summary row of the logon account: what it shows for each kind of
// account, when it asks for attention, and that only the row of the
// machine's kind applies.
#include <gtest/gtest.h>

#include "core/error.h"
#include "settings_test_util.h"
#include "wizard/settings/account_panel.h"

WI_SOURCE_FILE("tests/wizard/settings_account_panel");

namespace {

using namespace TolvInstaller;

class SettingsAccountPanel : public settings_test::SettingsFixture {
protected:
    // The agent's unit, selected for installation or not.
    void BuildWith(const char16_t* selectionState) {
        Unit({{"id", u"agentCore"},
              {"msi.feature", u"AgentCore"},
              {"selection.state", selectionState},
              {"settings.serviceUser.account", u"system"},
              {"settings.serviceUser.login", u""},
              {"settings.serviceUser.password", u""},
              {"settings.serviceUser.passwordRequired", u"1"},
              {"settings.serviceUser.administratorIsPrefered", u"0"}});
        Build();
    }
    std::shared_ptr<Account> TheAccount() {
        return logic_->GetAccountManagement()->GetAccountFor(u"agentCore");
    }
    PanelUserAccount Panel(bool domain, const char16_t* component = u"agentCore") {
        return PanelUserAccount(logic_, nullptr, domain, component,
                                u"Logon account for the agent service", u"Vudozud Agent User");
    }
};

TEST_F(SettingsAccountPanel, TheValueFollowsTheAccountKind) {
    BuildWith(u"1");
    PanelUserAccount row = Panel(false);
    PanelUserAccount domainRow = Panel(true);
    EXPECT_EQ(row.GetTitle(), u"Logon account for the agent service");
    EXPECT_EQ(row.GetWarning(), u"Required");
    EXPECT_TRUE(row.IsChangeable());

    TheAccount()->SetSystemAccount();
    EXPECT_EQ(row.GetValue(), u"Use service user accounts");
    EXPECT_EQ(domainRow.GetValue(), u"");
    EXPECT_FALSE(row.IsHighlighted());
    // A domain controller needs an existing account.
    EXPECT_TRUE(domainRow.IsHighlighted());

    TheAccount()->SetNewAccount();
    EXPECT_EQ(row.GetValue(), u"Create a new account (Vudozud Agent User)");
    EXPECT_EQ(domainRow.GetValue(), u"");
    EXPECT_FALSE(row.IsHighlighted());
    EXPECT_TRUE(domainRow.IsHighlighted());

    TheAccount()->SetCustomAccount({u"HOST-7\\svc", u"Row-Secret-1"});
    EXPECT_EQ(row.GetValue(), u"HOST-7\\svc");
    EXPECT_EQ(domainRow.GetValue(), u"HOST-7\\svc");
    EXPECT_FALSE(row.IsHighlighted());
    ExpectNotLogged("Row-Secret-1");
}

TEST_F(SettingsAccountPanel, TheCustomAccountOfAComponentToInstallNeedsItsValues) {
    BuildWith(u"1");
    PanelUserAccount row = Panel(false);
    const struct {
        const char16_t* login;
        const char16_t* password;
        bool required;
        std::uint32_t errorCode;
        bool highlighted;
    } cases[] = {
        {u"", u"pw", true, 0, true},         {u"svc", u"", true, 0, true},
        {u"svc", u"", false, 0, false},      {u"svc", u"pw", true, 0, false},
        {u"svc", u"pw", true, 0x1234, true},
    };
    for (const auto& c : cases) {
        TheAccount()->SetCustomAccount({c.login, c.password});
        TheAccount()->SetPasswordRequired(c.required);
        TheAccount()->SetError(
            c.errorCode ? Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__),
                                                       c.errorCode, u"Stored logon failure.")
                        : Common::Error());
        EXPECT_EQ(row.IsHighlighted(), c.highlighted)
            << Core::ConvertToUtf8(c.login) << "/" << Core::ConvertToUtf8(c.password);
        // A component to install always has its row.
        EXPECT_TRUE(row.IsApplicable());
    }
}

TEST_F(SettingsAccountPanel, OnlyTheRowOfTheMachinesKindApplies) {
    BuildWith(u"1");
    // The test machine is neither a domain controller nor a cluster node.
    TheAccount()->SetCustomAccount({u"", u""});
    EXPECT_TRUE(Panel(false).IsApplicable());
    EXPECT_FALSE(Panel(true).IsApplicable());
    // A component the configuration does not list has no row.
    EXPECT_FALSE(Panel(false, u"noSuchComponent").IsApplicable());
}

TEST_F(SettingsAccountPanel, AComponentLeftAsItIsNeedsNoAccount) {
    BuildWith(u"0");
    PanelUserAccount row = Panel(false);
    TheAccount()->SetCustomAccount({u"", u""});
    EXPECT_FALSE(row.IsHighlighted());
    EXPECT_FALSE(row.IsApplicable());
}

}  // namespace
