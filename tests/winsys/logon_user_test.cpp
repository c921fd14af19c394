// LogonUserW's answers for the account states and logon rights of the
// profile, and the kind of token each logon type gives.
#include <gtest/gtest.h>

#include "internal/hooks.h"
#include "winsys/security.h"
#include "winsys/testing.h"
#include "winsys/testing_security.h"

namespace {

// Each account except alice departs from a plain one in a single respect, so an error expected
// below can be put down to that respect alone.
const char kAccounts[] = R"(accounts:
  users:
    - {name: alice, password: "Alice#1"}
    - {name: bob, password: "Bob#1", disabled: true}
    - {name: erin, password: "Erin#1", locked_out: true}
    - {name: frank, password: "Frank#1", password_must_change: true}
    - {name: grace, password: ""}
    - {name: heidi, password: "Heidi#1", denied_logons: [network, batch]}
)";

class LogonUser : public ::testing::Test {
protected:
    void SetUp() override { winsys::testing::LoadAccounts(kAccounts); }
    // gtest runs this even after a fatal ASSERT in the test body, so the accounts of SetUp don't
    // stay behind for other suites.
    void TearDown() override { winsys::testing::LoadAccounts(""); }
};

TEST_F(LogonUser, ErrorsByAccountStateAndLogonType) {
    struct Case {
        const char16_t* user;
        const char16_t* password;
        DWORD type;
        DWORD error;
    } cases[] = {
        {u"alice", u"Alice#1", LOGON32_LOGON_NETWORK, 0},
        // The password comes first: a wrong one never tells the state.
        {u"bob", u"wrong", LOGON32_LOGON_NETWORK, ERROR_LOGON_FAILURE},
        {u"bob", u"Bob#1", LOGON32_LOGON_NETWORK, ERROR_ACCOUNT_DISABLED},
        {u"erin", u"wrong", LOGON32_LOGON_INTERACTIVE, ERROR_LOGON_FAILURE},
        {u"erin", u"Erin#1", LOGON32_LOGON_INTERACTIVE, ERROR_ACCOUNT_LOCKED_OUT},
        {u"frank", u"Frank#1", LOGON32_LOGON_NETWORK, ERROR_PASSWORD_MUST_CHANGE},
        // A blank password only at the console.
        {u"grace", u"", LOGON32_LOGON_INTERACTIVE, 0},
        {u"grace", u"", LOGON32_LOGON_NETWORK, ERROR_ACCOUNT_RESTRICTION},
        {u"grace", u"x", LOGON32_LOGON_NETWORK, ERROR_LOGON_FAILURE},
        {u"heidi", u"Heidi#1", LOGON32_LOGON_INTERACTIVE, 0},
        {u"heidi", u"Heidi#1", LOGON32_LOGON_NETWORK, ERROR_LOGON_TYPE_NOT_GRANTED},
        {u"heidi", u"Heidi#1", LOGON32_LOGON_BATCH, ERROR_LOGON_TYPE_NOT_GRANTED},
        {u"heidi", u"wrong", LOGON32_LOGON_NETWORK, ERROR_LOGON_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(winsys::Utf16ToUtf8Lossy(c.user) + " type " + std::to_string(c.type));
        // Starts as null so that the failure rows can show that a refused logon hands out no
        // handle.
        HANDLE token = nullptr;
        // Clears what the row before left, because a stale code could otherwise match the expected
        // one.
        SetLastError(0);
        BOOL ok = LogonUserW(c.user, u".", c.password, c.type, LOGON32_PROVIDER_DEFAULT, &token);
        // An `error` of 0 marks a row that must succeed. The other rows leave the loop body here,
        // since they have no token to close.
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(token, nullptr);
            continue;
        }
        ASSERT_TRUE(ok) << GetLastError();
        CloseHandle(token);
    }
}

TEST_F(LogonUser, ANetworkLogonGivesAnImpersonationToken) {
    for (DWORD type : {LOGON32_LOGON_INTERACTIVE, LOGON32_LOGON_NETWORK}) {
        HANDLE token = nullptr;
        ASSERT_TRUE(LogonUserW(u"alice", u".", u"Alice#1", type, LOGON32_PROVIDER_DEFAULT, &token));
        TOKEN_TYPE kind = TokenPrimary;
        DWORD size = 0;
        ASSERT_TRUE(GetTokenInformation(token, TokenType, &kind, sizeof kind, &size));
        EXPECT_EQ(kind, type == LOGON32_LOGON_NETWORK ? TokenImpersonation : TokenPrimary);
        // Only an impersonation token answers a membership question.
        BYTE sid[SECURITY_MAX_SID_SIZE];
        // Holds the buffer's capacity on entry. SECURITY_MAX_SID_SIZE is enough for any SID, so
        // the size can't make the call fail.
        DWORD cb = sizeof sid;
        ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, sid, &cb));
        BOOL member = FALSE;
        // This compares the call's own success, not the membership: the network pass expects TRUE,
        // and the interactive pass expects FALSE because its token is a primary one.
        EXPECT_EQ(CheckTokenMembership(token, sid, &member), type == LOGON32_LOGON_NETWORK);
        CloseHandle(token);
    }
}

}  // namespace
