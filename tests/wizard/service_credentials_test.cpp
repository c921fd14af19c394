// The logon check of a service account against the profile's accounts,
// and through the logon-account operation.
#include <gtest/gtest.h>

#include "support/operations/check_test_util.h"
#include "support/operations/operations_test_util.h"
#include "winsys/security.h"
#include "winsys/testing_security.h"
#include "wizard/service_credentials_utils.h"

WI_SOURCE_FILE("tests/wizard/service_credentials_test");

namespace {

using namespace TolvInstaller;

const char kAccounts[] = R"(accounts:
  users:
    - {name: alice, password: "Alice#1", groups: [Users]}
    - {name: dave, password: "Dave#1", groups: [Administrators, Users]}
    - {name: bob, password: "Bob#1", groups: [Users], disabled: true}
    - {name: erin, password: "Erin#1", groups: [Users], locked_out: true}
    - {name: frank, password: "Frank#1", groups: [Users], password_must_change: true}
    - {name: grace, password: "", groups: [Users]}
    - {name: heidi, password: "Heidi#1", groups: [Administrators], denied_logons: [network]}
)";

class Query : public AdministratorRequiredCallback {
public:
    explicit Query(bool answer) : answer(answer) {}
    bool Confirm() override {
        ++asked;
        return answer;
    }
    bool answer;
    int asked = 0;
};

class CredentialsTest : public ::testing::Test {
protected:
    void SetUp() override { winsys::testing::LoadAccounts(kAccounts); }
    void TearDown() override { winsys::testing::LoadAccounts(""); }
};

TEST_F(CredentialsTest, LogonFailuresByTheirWindowsError) {
    struct Case {
        const char16_t* login;
        const char16_t* password;
        std::uint32_t code;
        DWORD windowsError;  // of the cause
        const char16_t* text;
    } cases[] = {
        {u"alice", u"Alice#1", 0, 0, nullptr},
        {u".\\alice", u"Alice#1", 0, 0, nullptr},
        {u"SERVER01\\alice", u"Alice#1", 0, 0, nullptr},
        {u"alice", u"wrong", 0x00627535, ERROR_LOGON_FAILURE, u"The password is incorrect."},
        {u"bob", u"Bob#1", 0x00627535, ERROR_ACCOUNT_DISABLED,
         u"This is a disabled local account. You cannot use an account of such type."},
        {u"erin", u"Erin#1", 0x00627535, ERROR_ACCOUNT_LOCKED_OUT,
         u"This is a locked-out account. You cannot use an account of such type."},
        {u"frank", u"Frank#1", 0x00627535, ERROR_PASSWORD_MUST_CHANGE,
         u"The user's password must be changed before signing in."},
        {u"grace", u"", 0x00627535, ERROR_ACCOUNT_RESTRICTION,
         u"This is a limited local account with an empty password. You cannot use an account of "
         u"such type."},
        // Known, but no network logon right: accepted.
        {u"heidi", u"Heidi#1", 0, 0, nullptr},
        {u"nobody", u"Nobody#9", 0x00627531, 0, u"The specified account 'nobody' does not exist."},
        {u"NOWHERE\\alice", u"Alice#1", 0x00627531, 0,
         u"The specified account 'NOWHERE\\alice' does not exist."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Common::NarrowLossy(c.login));
        Common::Error e = CheckCredentialsForService({c.login, c.password}, nullptr, false);
        EXPECT_EQ(e.GetCode(), c.code);
        if (!c.code) continue;
        EXPECT_EQ(e.GetText(), c.text);
        if (c.windowsError) {
            Common::Error base = e.GetCause();
            EXPECT_EQ(base.GetCode(), kErrAccountIncorrect);
            EXPECT_EQ(base.GetText(), u"The account is incorrect.");
            EXPECT_EQ(base.GetCause().GetNumber("code"), 0x80070000u | c.windowsError);
        }
        EXPECT_EQ(e.ToString().find(c.password[0] ? c.password : u"\x1"), std::u16string::npos);
    }
}

TEST_F(CredentialsTest, AnAdministratorIsAskedForOnlyWhenRequired) {
    auto yes = std::make_shared<Query>(true);
    auto no = std::make_shared<Query>(false);
    EXPECT_FALSE(CheckCredentialsForService({u"dave", u"Dave#1"}, no, true));
    EXPECT_FALSE(CheckCredentialsForService({u"alice", u"Alice#1"}, no, false));
    EXPECT_EQ(no->asked, 0);

    Common::Error refused = CheckCredentialsForService({u"alice", u"Alice#1"}, no, true);
    EXPECT_EQ(refused.GetCode(), kErrCredentialsCanceled);
    EXPECT_EQ(refused.GetText(), u"Canceled");
    EXPECT_EQ(no->asked, 1);
    EXPECT_FALSE(CheckCredentialsForService({u"alice", u"Alice#1"}, yes, true));
    EXPECT_EQ(yes->asked, 1);

    // No token to test (no network logon right): the query decides, the
    // installer's own token does not answer for the account.
    EXPECT_EQ(CheckCredentialsForService({u"heidi", u"Heidi#1"}, no, true).GetCode(),
              kErrCredentialsCanceled);
    EXPECT_EQ(no->asked, 2);
    // Without a query a non-administrator is refused.
    EXPECT_EQ(CheckCredentialsForService({u"alice", u"Alice#1"}, nullptr, true).GetCode(),
              kErrCredentialsCanceled);
}

TEST_F(CredentialsTest, AFailedMembershipTestIsACancelWithItsCause) {
    winsys::testing::FailNextCalls("CheckTokenMembership", 1, ERROR_ACCESS_DENIED);
    auto yes = std::make_shared<Query>(true);
    Common::Error e = CheckCredentialsForService({u"alice", u"Alice#1"}, yes, true);
    EXPECT_EQ(e.GetCode(), kErrCredentialsCanceled);
    EXPECT_EQ(e.GetCause().GetCode(), kErrAdministratorUnknown);
    EXPECT_EQ(yes->asked, 0);
}

// The operation over the real check: the codes reach the caller or the
// account, and no password reaches the log.
class LogonOperationTest : public checktest::LogicFixture {
protected:
    void SetUp() override {
        LogicFixture::SetUp();
        winsys::testing::LoadAccounts(kAccounts);
        SetCredentialsCheck(&CheckCredentialsForService);
    }
    void TearDown() override {
        SetCredentialsCheck(nullptr);
        winsys::testing::LoadAccounts("");
        LogicFixture::TearDown();
    }
    void Account(const char16_t* id, const char16_t* login, const char16_t* password) {
        Unit({{"id", id},
              {"settings.serviceUser.account", u"custom"},
              {"settings.serviceUser.login", login},
              {"settings.serviceUser.password", password},
              {"settings.serviceUser.administratorIsPrefered", u"1"}});
    }
};

TEST_F(LogonOperationTest, CodesFromRealAccounts) {
    Account(u"agentCore", u"nobody", u"Nobody#secret");
    Account(u"agentForSql", u"alice", u"Alice#wrong");
    Account(u"managementServer", u"alice", u"Alice#1");
    Account(u"agentForHyperV", u"dave", u"Dave#1");
    Build();
    optest::LogProbe log;
    auto refuse = std::make_shared<Query>(false);
    struct Case {
        const char16_t* id;
        std::uint32_t code;
    } cases[] = {
        {u"agentCore", 0x00627531},
        {u"agentForSql", 0x00627535},
        {u"managementServer", 0x00627539},
        {u"agentForHyperV", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Common::NarrowLossy(c.id));
        CheckLogonAccountOperation critical(logic_, true, c.id, refuse);
        EXPECT_EQ(optest::ThrownCode([&] { Run(critical); }), c.code);
        CheckLogonAccountOperation soft(logic_, false, c.id, refuse);
        Run(soft);
        EXPECT_EQ(logic_->GetAccountManagement()->GetAccountFor(c.id)->GetError().GetCode(),
                  c.code);
    }
    for (const char* secret : {"Nobody#secret", "Alice#wrong", "Alice#1", "Dave#1"})
        EXPECT_FALSE(checktest::Contains(log, secret)) << secret;
}

}  // namespace
