// SIDs, accounts, tokens, impersonation, privileges and shutdown requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "internal/hooks.h"
#include "internal/security.h"
#include "winsys/netapi.h"
#include "winsys/security.h"
#include "winsys/sync.h"
#include "winsys/testing.h"
#include "winsys/testing_security.h"

namespace {

// The account profile that the Security fixture loads before each of its tests. The entries differ
// on purpose-relevant points: alice is an ordinary enabled user, bob has a password but is
// disabled, carol has no password, and dave belongs to Administrators. The logon table depends on
// these differences, so an edit here changes what that table proves.
const char* const kAccounts = R"(
accounts:
  users:
    - {name: alice, password: "Alice#1", groups: [Users]}
    - {name: bob, password: "Bob#1", groups: [Users], disabled: true}
    - {name: carol, groups: [Users]}
    - {name: dave, password: "Dave#1", groups: [Administrators, Users]}
)";

// The API allocates the string, so it is copied into out before LocalFree releases it. A refused
// SID comes back as "<invalid>" instead of stopping the test, so the caller's comparison fails and
// prints a readable value.
std::u16string SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return u"<invalid>";
    std::u16string out = text;
    LocalFree(text);
    return out;
}

// Returns the SID as an owned byte vector, so callers have nothing to free. GetLengthSid supplies
// the end of the copy: S-1-5-32-544 has two sub-authorities and takes 8 + 2 * 4 = 16 bytes. An
// empty vector means the text was refused.
std::vector<BYTE> SidFromText(const std::u16string& text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text.c_str(), &sid)) return {};
    std::vector<BYTE> out(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
    LocalFree(sid);
    return out;
}

// Reads a token information class with the two-call protocol.
std::vector<BYTE> TokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS c) {
    DWORD needed = 0;
    // The first call passes no buffer and must fail; its only product is the size in needed. A
    // token information class that cannot be read for this token therefore fails here, not in the
    // second call.
    EXPECT_FALSE(GetTokenInformation(token, c, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Structures such as TOKEN_USER and TOKEN_GROUPS hold pointers to SIDs stored further on in
    // this same buffer. The vector must stay alive for as long as a caller uses such a pointer.
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(GetTokenInformation(token, c, buffer.data(), needed, &needed));
    return buffer;
}

std::u16string TokenUserText(HANDLE token) {
    // Kept in a named local because User.Sid points into this buffer, which has to exist until
    // SidText has made its string.
    auto info = TokenInfo(token, TokenUser);
    return SidText(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid);
}

std::u16string UserName() {
    // UNLEN leaves out the terminating NUL, hence the extra element. The size passed to
    // GetUserNameW counts characters, not bytes.
    WCHAR name[UNLEN + 1];
    DWORD size = UNLEN + 1;
    if (!GetUserNameW(name, &size)) return u"<failed>";
    return name;
}

// Logs on against the local account database, which is what the "." domain selects. A failed logon
// is recorded with its error code but does not end the test, and the caller then gets a null
// token. On success the caller owns the handle and must close it.
HANDLE Logon(const char16_t* user, const char16_t* password,
             DWORD type = LOGON32_LOGON_INTERACTIVE) {
    HANDLE token = nullptr;
    EXPECT_TRUE(LogonUserW(user, u".", password, type, LOGON32_PROVIDER_DEFAULT, &token))
        << GetLastError();
    return token;
}

// Resolves a name in a single call, which works because SECURITY_MAX_SID_SIZE has room for the
// largest SID. The failure path makes no further API call, so a caller can still read GetLastError
// after getting an empty vector; BrokenTrustGives1788 does this.
std::vector<BYTE> AccountSid(const char16_t* name) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD cbSid = sizeof sid;
    WCHAR domain[256];
    DWORD cch = 256;
    SID_NAME_USE use;
    if (!LookupAccountNameW(nullptr, name, sid, &cbSid, domain, &cch, &use)) return {};
    return std::vector<BYTE>(sid, sid + cbSid);
}

// Asks whether a SID is enabled in a token. With a null token the answer is for the calling
// thread's effective identity: the impersonated user if there is one, otherwise the process.
// Callers use that to watch impersonation take effect and end.
bool IsMember(HANDLE token, const char16_t* sidText) {
    auto sid = SidFromText(sidText);
    // Starts as neither TRUE nor FALSE. Since the result is compared with TRUE, a call that
    // succeeded without writing the answer cannot be taken for membership.
    BOOL member = 2;
    EXPECT_TRUE(CheckTokenMembership(token, sid.data(), &member)) << GetLastError();
    return member == TRUE;
}

class Security : public ::testing::Test {
protected:
    // Runs before each TEST_F, so those tests start from kAccounts whatever profile an earlier
    // test loaded. The plain TEST cases that depend on accounts load a profile of their own.
    void SetUp() override { winsys::testing::LoadAccounts(kAccounts); }
};

// --- SIDs ---------------------------------------------------------------------------

TEST(SecuritySid, BinaryLayoutAsWindows) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    // The count of 2 decides how many of the eight sub-authority arguments are used; the six zeros
    // only fill the remaining parameters.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                         DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sid));
    // Byte 0 is the revision and byte 1 the sub-authority count. The six-byte authority follows
    // with its most significant byte first, so 5 comes last. The sub-authorities are little-endian
    // 32-bit values: 0x20 is 32, and 0x20, 0x02 is 0x0220, which is 544.
    const BYTE expected[] = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 0x02, 0, 0};
    ASSERT_EQ(GetLengthSid(sid), sizeof expected);
    EXPECT_EQ(std::memcmp(sid, expected, sizeof expected), 0);
    EXPECT_TRUE(IsValidSid(sid));
    EXPECT_EQ(*GetSidSubAuthorityCount(sid), 2);
    EXPECT_EQ(*GetSidSubAuthority(sid, 1), 544u);
    EXPECT_EQ(GetSidIdentifierAuthority(sid)->Value[5], 5);
    EXPECT_EQ(SidText(sid), u"S-1-5-32-544");

    BYTE copy[16];
    SetLastError(0);
    // The SID is 16 bytes long, so a stated capacity of 15 is the largest that must still be
    // refused.
    EXPECT_FALSE(CopySid(15, copy, sid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(CopySid(sizeof copy, copy, sid));
    EXPECT_TRUE(EqualSid(copy, sid));
    // The refused CopySid set ERROR_INSUFFICIENT_BUFFER, so a zero here shows that one of the two
    // successful calls since then reset the last error.
    EXPECT_EQ(GetLastError(), 0u);
    *GetSidSubAuthority(copy, 1) = 545;
    // Only the last sub-authority was changed, from 544 to 545, so the comparison has to reach the
    // end of the SID to notice it.
    EXPECT_FALSE(EqualSid(copy, sid));
    // FreeSid belongs to AllocateAndInitializeSid and returns null on success. SIDs made by
    // ConvertStringSidToSidW are released with LocalFree instead, as in SidFromText.
    EXPECT_EQ(FreeSid(sid), nullptr);

    PSID tooMany = nullptr;
    // Nine is one more than the eight sub-authority parameters the function has, so the count
    // itself is refused.
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &tooMany));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    BYTE raw[SECURITY_MAX_SID_SIZE] = {};
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    // InitializeSid fills in only the revision, the count and the authority. The caller must store
    // each sub-authority before the SID means anything, which the next statement does.
    ASSERT_TRUE(InitializeSid(raw, &world, 1));
    *GetSidSubAuthority(raw, 0) = SECURITY_WORLD_RID;
    EXPECT_EQ(SidText(raw), u"S-1-1-0");
    EXPECT_TRUE(IsWellKnownSid(raw, WinWorldSid));
    raw[0] = 2;  // revision must be 1
    EXPECT_FALSE(IsValidSid(raw));
}

TEST(SecuritySid, TextFormsOfAuthorities) {
    // The authority is written in decimal when its top two bytes are zero: 0x12345678 becomes
    // 305419896. Once either of those bytes is set, the form is 0x followed by all twelve hex
    // digits, leading zeros included, as in 0x00ab00000001. The single sub-authority 7 ends each
    // text.
    struct Case {
        BYTE authority[6];
        const char16_t* text;
    } cases[] = {
        {{0, 0, 0, 0, 0, 5}, u"S-1-5-7"},
        {{0, 0, 0x12, 0x34, 0x56, 0x78}, u"S-1-305419896-7"},
        {{1, 0, 0, 0, 0, 0}, u"S-1-0x010000000000-7"},
        {{0, 0xab, 0, 0, 0, 1}, u"S-1-0x00ab00000001-7"},
    };
    for (const auto& c : cases) {
        SID_IDENTIFIER_AUTHORITY a;
        std::memcpy(a.Value, c.authority, 6);
        PSID sid = nullptr;
        ASSERT_TRUE(AllocateAndInitializeSid(&a, 1, 7, 0, 0, 0, 0, 0, 0, 0, &sid));
        EXPECT_EQ(SidText(sid), c.text);
        // Parsing the text again must give the same bytes, which proves that neither the decimal
        // nor the hex form loses part of the authority.
        auto back = SidFromText(c.text);
        ASSERT_EQ(back.size(), GetLengthSid(sid)) << winsys::Utf16ToUtf8Lossy(c.text);
        EXPECT_EQ(std::memcmp(back.data(), sid, back.size()), 0);
        FreeSid(sid);
    }
}

TEST(SecuritySid, StringToSidAcceptsAndRefuses) {
    // The rows mark the edges of the grammar. A SID without sub-authorities is accepted, but a
    // trailing dash is not. 4294967295 is the largest 32-bit sub-authority, and one more is
    // refused instead of wrapping to 0. Fifteen sub-authorities are the maximum, so the row with
    // sixteen fails. Numbers may be hexadecimal (0x20 reads as 32), the leading S may be lower
    // case, and two-letter aliases such as BA expand to full SIDs.
    struct Case {
        const char16_t* text;
        const char16_t* expect;  // null: refused with ERROR_INVALID_SID
    } cases[] = {
        {u"S-1-5-32-544", u"S-1-5-32-544"},
        {u"s-1-5-18", u"S-1-5-18"},
        {u"S-1-5", u"S-1-5"},
        {u"S-1-0x5-0x20", u"S-1-5-32"},
        {u"S-1-5-21-4294967295", u"S-1-5-21-4294967295"},
        {u"BA", u"S-1-5-32-544"},
        {u"WD", u"S-1-1-0"},
        {u"SY", u"S-1-5-18"},
        {u"S-2-5-32", nullptr},
        {u"S-1", nullptr},
        {u"S-1-", nullptr},
        {u"S-1-5-", nullptr},
        {u"S-1-5-x", nullptr},
        {u"S-1-5-4294967296", nullptr},
        {u"X-1-5", nullptr},
        {u"", nullptr},
        {u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15",
         u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"},
        {u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", nullptr},
    };
    for (const auto& c : cases) {
        PSID sid = nullptr;
        // Several refused rows follow one another, so the error is cleared to keep an earlier
        // row's ERROR_INVALID_SID from satisfying the check below.
        SetLastError(0);
        BOOL ok = ConvertStringSidToSidW(c.text, &sid);
        SCOPED_TRACE(winsys::Utf16ToUtf8Lossy(c.text));
        if (!c.expect) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
            // A refused text produced no SID, so there is nothing to compare or free.
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(SidText(sid), c.expect);
        LocalFree(sid);
    }
}

TEST(SecuritySid, WellKnownSidsAndSizing) {
    struct Case {
        WELL_KNOWN_SID_TYPE type;
        const char16_t* text;
    } cases[] = {
        {WinWorldSid, u"S-1-1-0"},
        {WinCreatorOwnerSid, u"S-1-3-0"},
        {WinAuthenticatedUserSid, u"S-1-5-11"},
        {WinLocalSystemSid, u"S-1-5-18"},
        {WinLocalServiceSid, u"S-1-5-19"},
        {WinNetworkServiceSid, u"S-1-5-20"},
        {WinBuiltinAdministratorsSid, u"S-1-5-32-544"},
        {WinBuiltinUsersSid, u"S-1-5-32-545"},
    };
    for (const auto& c : cases) {
        DWORD size = 0;
        // With no buffer and a size of 0 the call must fail and report the size needed, which then
        // dimensions the vector exactly.
        EXPECT_FALSE(CreateWellKnownSid(c.type, nullptr, nullptr, &size));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> sid(size);
        ASSERT_TRUE(CreateWellKnownSid(c.type, nullptr, sid.data(), &size));
        EXPECT_EQ(SidText(sid.data()), c.text);
        EXPECT_TRUE(IsWellKnownSid(sid.data(), c.type));
    }
    auto domain = SidFromText(u"S-1-5-21-1-2-3");
    BYTE admin[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admin;
    // This type is relative to a domain: the account's RID, 500, is appended to the SID passed in,
    // so S-1-5-21-1-2-3 becomes S-1-5-21-1-2-3-500.
    ASSERT_TRUE(CreateWellKnownSid(WinAccountAdministratorSid, domain.data(), admin, &size));
    EXPECT_EQ(SidText(admin), u"S-1-5-21-1-2-3-500");
    // size is both input and output. Restoring the full capacity makes sure that the next refusal
    // is about the missing domain SID and not about a short buffer.
    size = sizeof admin;
    EXPECT_FALSE(CreateWellKnownSid(WinAccountAdministratorSid, nullptr, admin, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// --- Accounts ------------------------------------------------------------------------

TEST_F(Security, LookupAccountNameForms) {
    // The domain column is what the lookup reports, not what was typed: a name given with "." or
    // without a qualifier still reports SERVER01. Everyone and CREATOR OWNER report an empty
    // domain, while the other well-known names belong to NT AUTHORITY and the built-in groups to
    // BUILTIN. The row for SERVER01 resolves the machine name itself to the SID that prefixes its
    // local accounts.
    struct Case {
        const char16_t* name;
        const char16_t* domain;
        SID_NAME_USE use;
        const char16_t* sid;  // null: just check it resolves
    } cases[] = {
        {u"Administrator", u"SERVER01", SidTypeUser,
         u"S-1-5-21-1004336348-1177238915-682003330-500"},
        {u"SERVER01\\Administrator", u"SERVER01", SidTypeUser, nullptr},
        {u".\\administrator", u"SERVER01", SidTypeUser, nullptr},
        {u"Administrator@SERVER01", u"SERVER01", SidTypeUser, nullptr},
        {u"alice", u"SERVER01", SidTypeUser, nullptr},
        {u"Everyone", u"", SidTypeWellKnownGroup, u"S-1-1-0"},
        {u"NT AUTHORITY\\SYSTEM", u"NT AUTHORITY", SidTypeWellKnownGroup, u"S-1-5-18"},
        {u"NETWORK SERVICE", u"NT AUTHORITY", SidTypeWellKnownGroup, u"S-1-5-20"},
        {u"CREATOR OWNER", u"", SidTypeWellKnownGroup, u"S-1-3-0"},
        {u"Authenticated Users", u"NT AUTHORITY", SidTypeWellKnownGroup, u"S-1-5-11"},
        {u"Administrators", u"BUILTIN", SidTypeAlias, u"S-1-5-32-544"},
        {u"BUILTIN\\Users", u"BUILTIN", SidTypeAlias, u"S-1-5-32-545"},
        {u"SERVER01", u"SERVER01", SidTypeDomain, u"S-1-5-21-1004336348-1177238915-682003330"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(winsys::Utf16ToUtf8Lossy(c.name));
        DWORD cbSid = 0, cch = 0;
        SID_NAME_USE use = SidTypeInvalid;
        ASSERT_FALSE(LookupAccountNameW(nullptr, c.name, nullptr, &cbSid, nullptr, &cch, &use));
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        // The sizing call counts the terminating NUL, while the successful call below does not.
        // BUILTIN gives 8 and then 7; the empty domain of Everyone gives 1 and then 0.
        EXPECT_EQ(cch, std::u16string(c.domain).size() + 1);
        std::vector<BYTE> sid(cbSid);
        // Filled with '?' so that a missing terminator or an unwritten empty domain would show up
        // in the comparison instead of passing on zeroed memory.
        std::u16string domain(cch, u'?');
        ASSERT_TRUE(
            LookupAccountNameW(nullptr, c.name, sid.data(), &cbSid, domain.data(), &cch, &use));
        EXPECT_EQ(cbSid, GetLengthSid(sid.data()));
        EXPECT_EQ(cch, std::u16string(c.domain).size());
        EXPECT_EQ(std::u16string(domain.c_str()), c.domain);
        EXPECT_EQ(use, c.use);
        if (c.sid) {
            EXPECT_EQ(SidText(sid.data()), c.sid);
        }
    }
}

TEST_F(Security, LookupAccountNameFailures) {
    // An unknown name, an unknown domain and an unknown suffix after @ all end in
    // ERROR_NONE_MAPPED. The last row names another machine, so the lookup fails on reaching it,
    // even though alice exists locally. The buffers are large enough in all four rows, so size
    // cannot be the cause.
    struct Case {
        const char16_t* system;
        const char16_t* name;
        DWORD error;
    } cases[] = {
        {nullptr, u"nobody", ERROR_NONE_MAPPED},
        {nullptr, u"OTHER\\alice", ERROR_NONE_MAPPED},
        {nullptr, u"alice@elsewhere.example", ERROR_NONE_MAPPED},
        {u"\\\\FARAWAY", u"alice", RPC_S_SERVER_UNAVAILABLE},
    };
    for (const auto& c : cases) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD cbSid = sizeof sid, cch = 64;
        WCHAR domain[64];
        SID_NAME_USE use;
        EXPECT_FALSE(LookupAccountNameW(c.system, c.name, sid, &cbSid, domain, &cch, &use));
        EXPECT_EQ(GetLastError(), c.error) << winsys::Utf16ToUtf8Lossy(c.name);
    }
    // A short domain buffer alone also asks for a second call.
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD cbSid = sizeof sid, cch = 3;
    WCHAR domain[3];
    SID_NAME_USE use;
    EXPECT_FALSE(LookupAccountNameW(nullptr, u"Administrators", sid, &cbSid, domain, &cch, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(cch, 8u);  // "BUILTIN" and its NUL
    // The SID size is reported too, although only the domain buffer was short: S-1-5-32-544 needs
    // 8 + 2 * 4 = 16 bytes.
    EXPECT_EQ(cbSid, 16u);
}

TEST(SecurityDomain, BrokenTrustGives1788) {
    const char* profile = R"(
accounts:
  domain: {name: CORP, dns: corp.example.com, sid: S-1-5-21-7-8-9, trust_broken: %s}
  users:
    - {name: jdoe, domain: CORP, rid: 1105}
)";
    char text[512];
    // The profile's single %s becomes the trust_broken value, so both halves of the test use the
    // same accounts and differ only in the state of the trust.
    std::snprintf(text, sizeof text, profile, "false");
    winsys::testing::LoadAccounts(text);
    EXPECT_EQ(SidText(AccountSid(u"CORP\\jdoe").data()), u"S-1-5-21-7-8-9-1105");
    EXPECT_EQ(SidText(AccountSid(u"jdoe@corp.example.com").data()), u"S-1-5-21-7-8-9-1105");
    // An unqualified name that is not a local account is also looked for in the domain. The result
    // is the domain SID with the profile's rid, 1105, appended.
    EXPECT_EQ(SidText(AccountSid(u"jdoe").data()), u"S-1-5-21-7-8-9-1105");

    std::snprintf(text, sizeof text, profile, "true");
    winsys::testing::LoadAccounts(text);
    // Even "nobody" reports the trust failure. A name unknown locally has to be asked of the
    // domain, and with that out of reach nobody can say it does not exist. Without a domain in the
    // profile the same name gives ERROR_NONE_MAPPED, as LookupAccountNameFailures shows.
    for (const char16_t* name : {u"CORP\\jdoe", u"jdoe", u"jdoe@corp.example.com", u"nobody"}) {
        EXPECT_TRUE(AccountSid(name).empty());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRUSTED_DOMAIN_FAILURE))
            << winsys::Utf16ToUtf8Lossy(name);
    }
    // Local and well-known names still resolve.
    EXPECT_FALSE(AccountSid(u"Administrator").empty());
    EXPECT_FALSE(AccountSid(u"Everyone").empty());
    auto sid = SidFromText(u"S-1-5-21-7-8-9-1105");
    WCHAR name[64], domain[64];
    DWORD n = 64, d = 64;
    SID_NAME_USE use;
    // The reverse direction fails in the same way: the SID lies under the domain's SID, so only
    // the domain could name it.
    EXPECT_FALSE(LookupAccountSidW(nullptr, sid.data(), name, &n, domain, &d, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRUSTED_DOMAIN_FAILURE));
}

TEST_F(Security, LookupAccountSidTwoCallAndEmptyDomain) {
    struct Case {
        const char16_t* sid;
        const char16_t* name;
        const char16_t* domain;
    } cases[] = {
        {u"S-1-1-0", u"Everyone", u""},
        {u"S-1-5-18", u"SYSTEM", u"NT AUTHORITY"},
        {u"S-1-5-20", u"NETWORK SERVICE", u"NT AUTHORITY"},
        {u"S-1-5-32-544", u"Administrators", u"BUILTIN"},
        {u"S-1-5-21-1004336348-1177238915-682003330-500", u"Administrator", u"SERVER01"},
    };
    for (const auto& c : cases) {
        auto sid = SidFromText(c.sid);
        // Zero sizes turn the first call into a sizing call for the name and the domain together.
        // Both counts then include the NUL, and after the second call neither does.
        DWORD n = 0, d = 0;
        SID_NAME_USE use;
        ASSERT_FALSE(LookupAccountSidW(nullptr, sid.data(), nullptr, &n, nullptr, &d, &use));
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(n, std::u16string(c.name).size() + 1);
        EXPECT_EQ(d, std::u16string(c.domain).size() + 1);
        std::u16string name(n, u'?'), domain(d, u'?');
        ASSERT_TRUE(
            LookupAccountSidW(nullptr, sid.data(), name.data(), &n, domain.data(), &d, &use));
        EXPECT_EQ(std::u16string(name.c_str()), c.name);
        EXPECT_EQ(std::u16string(domain.c_str()), c.domain);
        EXPECT_EQ(n, std::u16string(c.name).size());
        EXPECT_EQ(d, std::u16string(c.domain).size());
    }
    // This SID is well formed but lies under neither the machine's SID nor the built-in domain, so
    // no account matches it.
    auto unknown = SidFromText(u"S-1-5-21-1-2-3-4242");
    WCHAR name[64], domain[64];
    DWORD n = 64, d = 64;
    SID_NAME_USE use;
    EXPECT_FALSE(LookupAccountSidW(nullptr, unknown.data(), name, &n, domain, &d, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));

    // The narrow forms.
    auto everyone = SidFromText(u"S-1-1-0");
    char aname[64], adomain[64];
    DWORD an = 64, ad = 64;
    ASSERT_TRUE(LookupAccountSidA(nullptr, everyone.data(), aname, &an, adomain, &ad, &use));
    EXPECT_STREQ(aname, "Everyone");
    EXPECT_STREQ(adomain, "");
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD cb = sizeof sid;
    // ad is both input and output, and the lookup of Everyone has replaced the capacity with the
    // length of an empty domain. It must be set back before the buffer is offered again.
    ad = 64;
    ASSERT_TRUE(
        LookupAccountNameA(nullptr, "BUILTIN\\Administrators", sid, &cb, adomain, &ad, &use));
    EXPECT_STREQ(adomain, "BUILTIN");
    EXPECT_EQ(ad, 7u);
}

TEST_F(Security, GetUserNameSizeProtocol) {
    // GetUserName counts differently from the account lookups: the size includes the NUL on
    // success as well as on failure. "Administrator" has 13 letters, so 14 is reported both times.
    DWORD size = 0;
    EXPECT_FALSE(GetUserNameW(nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 14u);  // "Administrator" and its NUL
    WCHAR name[14];
    EXPECT_TRUE(GetUserNameW(name, &size));
    EXPECT_EQ(std::u16string(name), u"Administrator");
    EXPECT_EQ(size, 14u);
    char narrow[4];
    size = sizeof narrow;
    EXPECT_FALSE(GetUserNameA(narrow, &size));
    // The narrow form also replaces the offered size, 4, with the size it needs.
    EXPECT_EQ(size, 14u);
}

TEST_F(Security, LogonUserChecksProfilePasswords) {
    // The rows separate the reasons for a refusal. User names ignore case, but passwords must
    // match exactly, so a change of case or one extra character fails. A missing account, a group
    // name and an account without a password all give the same ERROR_LOGON_FAILURE. Only bob,
    // whose password is right, learns that the account is disabled.
    struct Case {
        const char16_t* user;
        const char16_t* domain;
        const char16_t* password;
        DWORD error;
    } cases[] = {
        {u"alice", u".", u"Alice#1", 0},
        {u"alice", nullptr, u"Alice#1", 0},
        {u"alice@SERVER01", nullptr, u"Alice#1", 0},
        {u"ALICE", u"SERVER01", u"Alice#1", 0},
        {u"alice", u".", u"alice#1", ERROR_LOGON_FAILURE},
        {u"alice", u".", u"Alice#12", ERROR_LOGON_FAILURE},
        {u"alice", u".", u"", ERROR_LOGON_FAILURE},
        {u"carol", u".", u"", ERROR_LOGON_FAILURE},  // no password: no logon
        {u"nobody", u".", u"x", ERROR_LOGON_FAILURE},
        {u"Administrators", u".", u"x", ERROR_LOGON_FAILURE},
        {u"bob", u".", u"Bob#1", ERROR_ACCOUNT_DISABLED},
    };
    for (const auto& c : cases) {
        HANDLE token = nullptr;
        BOOL ok = LogonUserW(c.user, c.domain, c.password, LOGON32_LOGON_INTERACTIVE,
                             LOGON32_PROVIDER_DEFAULT, &token);
        SCOPED_TRACE(winsys::Utf16ToUtf8Lossy(c.user));
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        ASSERT_TRUE(ok);
        // Each row that succeeds names alice in a different form, so the token must carry her SID
        // every time.
        EXPECT_EQ(TokenUserText(token), SidText(AccountSid(u"alice").data()));
        CloseHandle(token);
    }
}

// --- Tokens --------------------------------------------------------------------------

TEST_F(Security, ProcessTokenInformation) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // kAccounts names no process user, so the process runs as the built-in Administrator, whose
    // RID is 500.
    EXPECT_EQ(TokenUserText(token), u"S-1-5-21-1004336348-1177238915-682003330-500");

    auto groups = TokenInfo(token, TokenGroups);
    auto* g = reinterpret_cast<TOKEN_GROUPS*>(groups.data());
    bool admins = false;
    for (DWORD i = 0; i < g->GroupCount; ++i) {
        // Finding the group is not enough: a group can be listed without being enabled, so its
        // attributes are checked too.
        if (SidText(g->Groups[i].Sid) == u"S-1-5-32-544") {
            admins = true;
            EXPECT_TRUE(g->Groups[i].Attributes & SE_GROUP_ENABLED);
        }
    }
    EXPECT_TRUE(admins);

    auto privileges = TokenInfo(token, TokenPrivileges);
    auto* p = reinterpret_cast<TOKEN_PRIVILEGES*>(privileges.data());
    // TOKEN_PRIVILEGES declares an array of one, so its sizeof does not fit other counts. The size
    // reported must be the offset of the array plus one entry for each privilege, with nothing
    // left over.
    EXPECT_EQ(privileges.size(), offsetof(TOKEN_PRIVILEGES, Privileges) +
                                     p->PrivilegeCount * sizeof(LUID_AND_ATTRIBUTES));
    bool shutdown = false;
    // Privileges are identified by number here; 19 is SeShutdownPrivilege, as the table in
    // LookupPrivilegeValues shows.
    for (DWORD i = 0; i < p->PrivilegeCount; ++i)
        if (p->Privileges[i].Luid.LowPart == 19) shutdown = true;
    EXPECT_TRUE(shutdown);

    auto owner = TokenInfo(token, TokenOwner);
    EXPECT_EQ(SidText(reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner),
              u"S-1-5-21-1004336348-1177238915-682003330-500");
    // The primary group is a SID of the machine, with the same prefix as the user and 513 as its
    // RID.
    auto primary = TokenInfo(token, TokenPrimaryGroup);
    EXPECT_EQ(SidText(reinterpret_cast<TOKEN_PRIMARY_GROUP*>(primary.data())->PrimaryGroup),
              u"S-1-5-21-1004336348-1177238915-682003330-513");
    auto elevation = TokenInfo(token, TokenElevation);
    EXPECT_EQ(reinterpret_cast<TOKEN_ELEVATION*>(elevation.data())->TokenIsElevated, 1u);
    auto type = TokenInfo(token, TokenType);
    EXPECT_EQ(*reinterpret_cast<TOKEN_TYPE*>(type.data()), TokenPrimary);

    DWORD size = 0;
    DWORD level = 0;
    // A primary token has no impersonation level. The four-byte buffer is large enough, so the
    // refusal concerns the kind of token and not the size.
    EXPECT_FALSE(GetTokenInformation(token, TokenImpersonationLevel, &level, 4, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(token);

    // Without TOKEN_QUERY nothing can be read.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    BYTE buffer[256];
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(token);
    // The handle is closed now, and the same query changes from ERROR_ACCESS_DENIED to
    // ERROR_INVALID_HANDLE, so missing rights and a dead handle stay distinguishable.
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(SecurityElevation, ElevationFollowsTheProfile) {
    // The elevation flag and the elevation type are independent. SYSTEM and alice both have the
    // default type, yet one is elevated and the other is not. Only dave, an administrator other
    // than the built-in one, has a split token: Full when elevated and Limited when the profile
    // says elevated: false.
    struct Case {
        const char* yaml;
        DWORD elevated;
        TOKEN_ELEVATION_TYPE type;
        bool admin;
    } cases[] = {
        {"", 1, TokenElevationTypeDefault, true},  // built-in Administrator: no split token
        {"accounts: {users: [{name: dave, groups: [Administrators]}], process_token: {user: dave}}",
         1, TokenElevationTypeFull, true},
        {"accounts: {users: [{name: dave, groups: [Administrators]}], process_token: {user: dave, "
         "elevated: false}}",
         0, TokenElevationTypeLimited, false},
        {"accounts: {users: [{name: alice, groups: [Users]}], process_token: {user: alice}}", 0,
         TokenElevationTypeDefault, false},
        {"accounts: {process_token: {user: SYSTEM}}", 1, TokenElevationTypeDefault, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        // The process token comes from the loaded profile, so the load has to precede
        // OpenProcessToken in each round.
        winsys::testing::LoadAccounts(c.yaml);
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        auto e = TokenInfo(token, TokenElevation);
        EXPECT_EQ(reinterpret_cast<TOKEN_ELEVATION*>(e.data())->TokenIsElevated, c.elevated);
        auto t = TokenInfo(token, TokenElevationType);
        EXPECT_EQ(*reinterpret_cast<TOKEN_ELEVATION_TYPE*>(t.data()), c.type);
        // A filtered administrator's Administrators group is for deny only.
        EXPECT_EQ(IsMember(nullptr, u"S-1-5-32-544"), c.admin);
        CloseHandle(token);
    }
}

TEST_F(Security, OpenThreadTokenWithoutImpersonationIs1008) {
    HANDLE token = nullptr;
    // The flag only chooses whose identity is used for the access check on the token. With no
    // thread token to open, both values must give the same error.
    for (BOOL asSelf : {FALSE, TRUE}) {
        SetLastError(0);
        EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, asSelf, &token));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
    }
    // Gives the thread an impersonation copy of the process's own token. The user stays the same,
    // but from here on there is a thread token to open, and its type is TokenImpersonation
    // although the process token is primary.
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    auto level = TokenInfo(token, TokenImpersonationLevel);
    EXPECT_EQ(*reinterpret_cast<SECURITY_IMPERSONATION_LEVEL*>(level.data()),
              SecurityImpersonation);
    auto type = TokenInfo(token, TokenType);
    EXPECT_EQ(*reinterpret_cast<TOKEN_TYPE*>(type.data()), TokenImpersonation);
    CloseHandle(token);
    EXPECT_TRUE(RevertToSelf());
    // Dropping the impersonation removes the thread token altogether, so the original error
    // returns.
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST_F(Security, ImpersonationIsPerThread) {
    HANDLE alice = Logon(u"alice", u"Alice#1");
    ASSERT_TRUE(ImpersonateLoggedOnUser(alice));
    EXPECT_EQ(UserName(), u"alice");
    // alice is in Users but not in Administrators, while the process user is an administrator. The
    // pair of checks therefore shows that a null token follows the thread and not the process.
    EXPECT_FALSE(IsMember(nullptr, u"S-1-5-32-544"));
    EXPECT_TRUE(IsMember(nullptr, u"S-1-5-32-545"));

    // Another thread is not impersonating: it is the process's identity.
    std::u16string otherName;
    DWORD otherError = 0;
    bool otherAdmin = false;
    // The thread is joined in the same statement, so the locals captured by reference are
    // complete, and no longer written to, when the checks below read them.
    std::thread([&] {
        HANDLE t = nullptr;
        if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &t))
            otherError = GetLastError();
        otherName = UserName();
        otherAdmin = IsMember(nullptr, u"S-1-5-32-544");
    }).join();
    EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_NO_TOKEN));
    EXPECT_EQ(otherName, u"Administrator");
    EXPECT_TRUE(otherAdmin);

    // A thread started under a captured token reports that user (the
    // creator opens its thread token and the new thread impersonates it).
    HANDLE captured = nullptr;
    // This must happen before RevertToSelf, since afterwards the thread has no token to open. The
    // handle keeps the token usable once the impersonation that supplied it has ended.
    ASSERT_TRUE(OpenThreadToken(
        GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY, TRUE, &captured));
    ASSERT_TRUE(RevertToSelf());
    std::u16string capturedName;
    std::thread([&] {
        // If this fails, capturedName stays empty and the comparison after the join reports it.
        if (ImpersonateLoggedOnUser(captured)) {
            capturedName = UserName();
            RevertToSelf();
        }
    }).join();
    EXPECT_EQ(capturedName, u"alice");
    // The same handle works again on the original thread, so using it in the other thread did not
    // consume it.
    ASSERT_TRUE(ImpersonateLoggedOnUser(captured));
    EXPECT_EQ(UserName(), u"alice");
    CloseHandle(captured);

    // RevertToSelf restores the process identity.
    EXPECT_TRUE(RevertToSelf());
    EXPECT_EQ(UserName(), u"Administrator");
    EXPECT_TRUE(IsMember(nullptr, u"S-1-5-32-544"));
    CloseHandle(alice);
}

// What a thread started with CreateThread sees: its own (process) identity,
// or the creator's user once it impersonates the token the creator captured.
struct ThreadReport {
    // The only input: the creator sets it before starting the thread, and null skips the
    // impersonation step. The other fields are written by the thread and may be read only after it
    // has ended.
    HANDLE captured = nullptr;
    DWORD openError = 0;
    std::u16string before, after;
};

// The parameter is a ThreadReport owned by the creator, which must keep it alive until the thread
// ends. The identity is first recorded as the thread finds it, and then again under the captured
// token. If that impersonation fails, after stays empty and a comparison with a user name cannot
// succeed.
DWORD WINAPI ReportIdentity(LPVOID parameter) {
    auto* r = static_cast<ThreadReport*>(parameter);
    HANDLE t = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &t)) r->openError = GetLastError();
    r->before = UserName();
    if (r->captured && ImpersonateLoggedOnUser(r->captured)) {
        r->after = UserName();
        RevertToSelf();
    }
    return 0;
}

TEST_F(Security, ThreadsOfTheStandInStartAsTheProcess) {
    HANDLE alice = Logon(u"alice", u"Alice#1");
    // The creator is impersonating when it calls CreateThread, which is the point of the test: the
    // new thread must still start with the process identity.
    ASSERT_TRUE(ImpersonateLoggedOnUser(alice));
    ThreadReport report;
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(),
                                TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY, TRUE,
                                &report.captured));
    HANDLE thread = CreateThread(nullptr, 0, &ReportIdentity, &report, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The report lives on this stack frame and is filled in by the other thread, so nothing in it
    // may be read, and the function may not return, before this wait is over.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), 0u);
    CloseHandle(thread);
    EXPECT_EQ(report.openError, static_cast<DWORD>(ERROR_NO_TOKEN));
    EXPECT_EQ(report.before, u"Administrator");
    EXPECT_EQ(report.after, u"alice");
    EXPECT_EQ(UserName(), u"alice");  // the creator still impersonates
    RevertToSelf();
    CloseHandle(report.captured);
    CloseHandle(alice);
}

TEST_F(Security, ImpersonationNeedsTheDocumentedAccess) {
    HANDLE primary = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &primary));
    EXPECT_FALSE(ImpersonateLoggedOnUser(primary));  // a primary token needs TOKEN_DUPLICATE
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A null first argument means the calling thread. The handle has only TOKEN_QUERY, and that is
    // reported before the token's type is considered.
    EXPECT_FALSE(SetThreadToken(nullptr, primary));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(primary);
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &primary));
    // With full access the rights no longer matter, and the remaining objection appears: a primary
    // token cannot be assigned to a thread.
    EXPECT_FALSE(SetThreadToken(nullptr, primary));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_TOKEN_TYPE));

    HANDLE impersonation = nullptr;
    // DuplicateToken makes an impersonation token, which turns the refused primary token into one
    // that SetThreadToken accepts.
    ASSERT_TRUE(DuplicateToken(primary, SecurityImpersonation, &impersonation));
    HANDLE thread = GetCurrentThread();
    // The thread is passed by address, so the pseudo-handle from GetCurrentThread has to be stored
    // in a variable first.
    ASSERT_TRUE(SetThreadToken(&thread, impersonation));
    HANDLE opened = nullptr;
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &opened));
    CloseHandle(opened);
    ASSERT_TRUE(SetThreadToken(nullptr, nullptr));  // a null token reverts
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &opened));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
    CloseHandle(impersonation);
    CloseHandle(primary);
}

TEST_F(Security, DuplicateTokenEx) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    HANDLE copy = nullptr;
    // Copying needs TOKEN_DUPLICATE on the source handle, and TOKEN_QUERY alone does not include
    // it. The rights requested for the copy play no part in this refusal.
    EXPECT_FALSE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                                  TokenPrimary, &copy));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(token);

    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(),
                                 TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &token));
    struct Case {
        TOKEN_TYPE type;
        SECURITY_IMPERSONATION_LEVEL level;
    } cases[] = {{TokenPrimary, SecurityImpersonation},
                 {TokenImpersonation, SecurityImpersonation},
                 {TokenImpersonation, SecurityIdentification}};
    for (const auto& c : cases) {
        ASSERT_TRUE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, c.level, c.type, &copy));
        auto type = TokenInfo(copy, TokenType);
        EXPECT_EQ(*reinterpret_cast<TOKEN_TYPE*>(type.data()), c.type);
        // Only impersonation tokens have a level to read; asking a primary token for it fails, as
        // ProcessTokenInformation shows.
        if (c.type == TokenImpersonation) {
            auto level = TokenInfo(copy, TokenImpersonationLevel);
            EXPECT_EQ(*reinterpret_cast<SECURITY_IMPERSONATION_LEVEL*>(level.data()), c.level);
            // An identification token cannot be raised to impersonation.
            HANDLE raised = nullptr;
            if (c.level == SecurityIdentification) {
                // An access of 0 asks for the same rights as the source handle, and copy was
                // opened with all of them, so the level is the only reason left to refuse.
                EXPECT_FALSE(DuplicateTokenEx(copy, 0, nullptr, SecurityImpersonation,
                                              TokenImpersonation, &raised));
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_IMPERSONATION_LEVEL));
            }
        }
        // MAXIMUM_ALLOWED gives every right, adjusting privileges included.
        TOKEN_PRIVILEGES tp{1, {{{20, 0}, SE_PRIVILEGE_ENABLED}}};
        // The source handle was opened without TOKEN_ADJUST_PRIVILEGES, so success here shows that
        // the rights of the copy come from the request and not from the source. Privilege 20 is
        // SeDebugPrivilege.
        EXPECT_TRUE(AdjustTokenPrivileges(copy, FALSE, &tp, 0, nullptr, nullptr));
        CloseHandle(copy);
    }
    // The copy's privileges were its own.
    EXPECT_FALSE(winsys::security::TokenHasEnabledPrivilege(winsys::security::ProcessToken(),
                                                            u"SeDebugPrivilege"));
    CloseHandle(token);
}

TEST_F(Security, LookupPrivilegeValues) {
    struct Case {
        const char* name;
        DWORD luid;
    } cases[] = {
        {"SeSecurityPrivilege", 8},     {"SeTakeOwnershipPrivilege", 9},
        {"SeLoadDriverPrivilege", 10},  {"SeBackupPrivilege", 17},
        {"SeRestorePrivilege", 18},     {"SeShutdownPrivilege", 19},
        {"SeDebugPrivilege", 20},       {"SeChangeNotifyPrivilege", 23},
        {"SeImpersonatePrivilege", 29}, {"seshutdownprivilege", 19},
    };
    for (const auto& c : cases) {
        // Both halves start at 99, so the checks show that the lookup writes HighPart as well as
        // LowPart. The last row of the table shows that case is ignored.
        LUID luid{99, 99};
        ASSERT_TRUE(LookupPrivilegeValueA(nullptr, c.name, &luid)) << c.name;
        EXPECT_EQ(luid.LowPart, c.luid);
        EXPECT_EQ(luid.HighPart, 0);
    }
    LUID luid;
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &luid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));

    luid = {19, 0};
    DWORD cch = 0;
    EXPECT_FALSE(LookupPrivilegeNameW(nullptr, &luid, nullptr, &cch));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // SeShutdownPrivilege has 19 letters. The sizing call adds the NUL and gives 20, and the
    // successful call below gives 19.
    EXPECT_EQ(cch, 20u);
    std::u16string name(cch, u'?');
    ASSERT_TRUE(LookupPrivilegeNameW(nullptr, &luid, name.data(), &cch));
    EXPECT_EQ(cch, 19u);
    EXPECT_EQ(std::u16string(name.c_str()), u"SeShutdownPrivilege");
}

TEST_F(Security, AdjustTokenPrivilegesReportsWhatWasAssigned) {
    HANDLE token = nullptr;
    ASSERT_TRUE(
        OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    // The rows run in order against one token: the first enables privilege 10 and the second must
    // find it enabled to turn it off again. Reordering them would leave the second with nothing to
    // undo.
    struct Case {
        DWORD luid;
        DWORD attributes;
        DWORD error;
        bool enabledAfter;
    } cases[] = {
        {10, SE_PRIVILEGE_ENABLED, ERROR_SUCCESS, true},  // SeLoadDriverPrivilege, held
        {10, 0, ERROR_SUCCESS, false},
        {7, SE_PRIVILEGE_ENABLED, ERROR_NOT_ALL_ASSIGNED, false},  // SeTcbPrivilege, not held
    };
    for (const auto& c : cases) {
        TOKEN_PRIVILEGES tp{1, {{{c.luid, 0}, c.attributes}}};
        // The call returns TRUE even when a privilege is not held, so the last error is the only
        // sign of that. The arbitrary 12345 proves that the call writes ERROR_SUCCESS itself
        // instead of leaving the old value.
        SetLastError(12345);
        EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        auto info = TokenInfo(token, TokenPrivileges);
        auto* p = reinterpret_cast<TOKEN_PRIVILEGES*>(info.data());
        // Stays false when the loop finds no matching entry, which is the case for privilege 7,
        // since the token does not hold it.
        bool enabled = false;
        for (DWORD i = 0; i < p->PrivilegeCount; ++i)
            if (p->Privileges[i].Luid.LowPart == c.luid)
                enabled = p->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED;
        EXPECT_EQ(enabled, c.enabledAfter) << c.luid;
    }

    // The previous state: too small a buffer changes nothing.
    TOKEN_PRIVILEGES on{1, {{{19, 0}, SE_PRIVILEGE_ENABLED}}};
    TOKEN_PRIVILEGES previous{};
    DWORD length = 0;
    // A capacity of 4 cannot hold the previous state of one privilege. The call reports the size
    // needed in length and must not enable anything, which the check on the process token
    // confirms.
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &on, 4, &previous, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, sizeof(TOKEN_PRIVILEGES));
    EXPECT_FALSE(winsys::security::TokenHasEnabledPrivilege(winsys::security::ProcessToken(),
                                                            u"SeShutdownPrivilege"));
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &on, sizeof previous, &previous, &length));
    EXPECT_EQ(previous.PrivilegeCount, 1u);
    EXPECT_EQ(previous.Privileges[0].Luid.LowPart, 19u);
    // Attributes of 0 mean held but disabled. This is the state before the change, so passing the
    // structure back unaltered restores it.
    EXPECT_EQ(previous.Privileges[0].Attributes, 0u);
    EXPECT_TRUE(winsys::security::TokenHasEnabledPrivilege(winsys::security::ProcessToken(),
                                                           u"SeShutdownPrivilege"));
    // Putting the previous state back undoes it.
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr));
    EXPECT_FALSE(winsys::security::TokenHasEnabledPrivilege(winsys::security::ProcessToken(),
                                                            u"SeShutdownPrivilege"));
    CloseHandle(token);

    // Without TOKEN_ADJUST_PRIVILEGES.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &on, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(token);
}

TEST_F(Security, CheckTokenMembershipTokens) {
    HANDLE primary = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &primary));
    auto admins = SidFromText(u"S-1-5-32-544");
    BOOL member = FALSE;
    // A token passed explicitly must be an impersonation token; a primary one is refused before
    // any group is looked at.
    EXPECT_FALSE(CheckTokenMembership(primary, admins.data(), &member));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_IMPERSONATION_TOKEN));
    HANDLE impersonation = nullptr;
    // The identification level is enough here, because the check only reads the token and does not
    // act as the user.
    ASSERT_TRUE(DuplicateToken(primary, SecurityIdentification, &impersonation));
    EXPECT_TRUE(IsMember(impersonation, u"S-1-5-32-544"));
    EXPECT_TRUE(IsMember(impersonation, u"S-1-1-0"));
    // The token's own user SID counts as a member, not just the SIDs of its groups.
    EXPECT_TRUE(IsMember(impersonation, u"S-1-5-21-1004336348-1177238915-682003330-500"));
    EXPECT_FALSE(IsMember(impersonation, u"S-1-5-18"));
    CloseHandle(impersonation);
    CloseHandle(primary);
}

TEST_F(Security, ForcedFailures) {
    // Each name must match both the name that FailNextCalls recognises and a branch of the lambda
    // below. CheckTokenMembership has no branch of its own and is what the lambda falls through
    // to, so a name added here without a branch would exercise that function instead.
    const char* functions[] = {"OpenThreadToken",      "OpenProcessToken",
                               "DuplicateTokenEx",     "GetTokenInformation",
                               "LookupAccountNameW",   "AdjustTokenPrivileges",
                               "CheckTokenMembership", "AllocateAndInitializeSid"};
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
    // Without a thread token the second OpenThreadToken call would fail with ERROR_NO_TOKEN, and
    // the check that only one call fails could not pass.
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    for (const char* f : functions) {
        // Arms exactly one failure. The first call() uses it up and reports the chosen error, and
        // the second must work normally.
        winsys::testing::FailNextCalls(f, 1, ERROR_NOT_ENOUGH_MEMORY);
        HANDLE out = nullptr;
        BYTE buffer[256];
        DWORD size = sizeof buffer, cch = 64;
        WCHAR domain[64];
        SID_NAME_USE use;
        BOOL member;
        TOKEN_PRIVILEGES tp{1, {{{19, 0}, SE_PRIVILEGE_ENABLED}}};
        auto call = [&]() -> BOOL {
            std::string n = f;
            if (n == "OpenThreadToken")
                return OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &out);
            if (n == "OpenProcessToken")
                return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &out);
            if (n == "DuplicateTokenEx")
                return DuplicateTokenEx(token, 0, nullptr, SecurityImpersonation, TokenPrimary,
                                        &out);
            if (n == "GetTokenInformation")
                return GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
            if (n == "LookupAccountNameW")
                return LookupAccountNameW(nullptr, u"Administrator", buffer, &size, domain, &cch,
                                          &use);
            if (n == "AdjustTokenPrivileges")
                return AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
            if (n == "AllocateAndInitializeSid") {
                SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
                PSID made = nullptr;
                const BOOL ok = AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0,
                                                         0, 0, 0, 0, &made);
                // The successful second call does allocate a SID. It is freed here because the
                // lambda returns only the result.
                if (made) FreeSid(made);
                return ok;
            }
            // Building the SID uses functions that are not in the list, so the armed failure is
            // still waiting when CheckTokenMembership is reached.
            auto sid = SidFromText(u"S-1-1-0");
            return CheckTokenMembership(nullptr, sid.data(), &member);
        };
        EXPECT_FALSE(call()) << f;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) << f;
        EXPECT_TRUE(call()) << f;  // only the next call failed
        // Reset to null in each round, so only a handle opened by the successful call in this
        // round is closed.
        if (out) CloseHandle(out);
    }
    RevertToSelf();
    CloseHandle(token);
}

// --- Shutdown ----------------------------------------------------------------------------

TEST_F(Security, ShutdownIsRecordedOnlyWithThePrivilegeEnabled) {
    WCHAR message[] = u"Restarting";
    EXPECT_FALSE(InitiateSystemShutdownW(nullptr, message, 0, FALSE, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_EQ(NtShutdownSystem(1), STATUS_PRIVILEGE_NOT_HELD);
    // The three refused requests must leave no trace, so the count further down covers only the
    // requests made after this point.
    EXPECT_TRUE(winsys::testing::ShutdownRequests().empty());

    HANDLE token = nullptr;
    ASSERT_TRUE(
        OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    LUID luid;
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &luid));
    TOKEN_PRIVILEGES tp{1, {{luid, SE_PRIVILEGE_ENABLED}}};
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    // AdjustTokenPrivileges returns TRUE even if the privilege could not be assigned, so the last
    // error has to be checked before relying on it.
    ASSERT_EQ(GetLastError(), 0u);
    CloseHandle(token);

    ASSERT_TRUE(InitiateSystemShutdownW(nullptr, message, 0, FALSE, TRUE));
    winsys::testing::SetMachineLocked(true);
    // The privilege is now enabled, and the request is refused because the machine is locked and
    // force is FALSE. The same request with force set to TRUE goes through on the next line.
    EXPECT_FALSE(InitiateSystemShutdownExW(nullptr, message, 30, FALSE, FALSE, 0x80040002u));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MACHINE_LOCKED));
    ASSERT_TRUE(InitiateSystemShutdownExW(nullptr, message, 30, TRUE, FALSE, 0x80040002u));
    ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0));
    EXPECT_EQ(NtShutdownSystem(2), STATUS_SUCCESS);

    auto r = winsys::testing::ShutdownRequests();
    // Five requests were made with the privilege enabled and one was refused for the lock, so four
    // are recorded, in the order of the calls.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].function, "InitiateSystemShutdownW");
    EXPECT_EQ(r[0].message, u"Restarting");
    EXPECT_TRUE(r[0].reboot);
    EXPECT_FALSE(r[0].force);
    EXPECT_EQ(r[1].function, "InitiateSystemShutdownExW");
    EXPECT_TRUE(r[1].force);
    EXPECT_EQ(r[1].timeout, 30u);
    EXPECT_EQ(r[1].reason, 0x80040002u);
    EXPECT_EQ(r[2].flags, EWX_REBOOT | EWX_FORCE);
    // The number passed to NtShutdownSystem is recorded unchanged as the action.
    EXPECT_EQ(r[3].action, 2u);

    // An impersonated user without the privilege enabled cannot shut down.
    HANDLE alice = Logon(u"alice", u"Alice#1");
    ASSERT_TRUE(ImpersonateLoggedOnUser(alice));
    // The process token still has the privilege enabled, so the refusal shows that the check uses
    // the impersonated user's token. Force is TRUE because the machine is still locked, which
    // rules out the lock as the cause.
    EXPECT_FALSE(InitiateSystemShutdownW(nullptr, message, 0, TRUE, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    RevertToSelf();
    CloseHandle(alice);
}

TEST_F(Security, ProcessTokenHooks) {
    winsys::testing::SetProcessTokenPrivileges({{"SeShutdownPrivilege", true}});
    auto t = winsys::security::ProcessToken();
    EXPECT_TRUE(winsys::security::TokenHasEnabledPrivilege(t, u"SeShutdownPrivilege"));
    EXPECT_FALSE(winsys::security::TokenHasEnabledPrivilege(t, u"SeChangeNotifyPrivilege"));
    // An entry can be a name with an enabled flag or just a name. The bare SeBackupPrivilege does
    // not end up enabled. The load also discards the privileges set through the hook above.
    winsys::testing::LoadAccounts(
        "accounts: {process_token: {user: Administrator, privileges: "
        "[{name: SeLoadDriverPrivilege, enabled: true}, SeBackupPrivilege]}}");
    // Fetched again after the load, since t still refers to the token that was current before it.
    t = winsys::security::ProcessToken();
    EXPECT_TRUE(winsys::security::TokenHasEnabledPrivilege(t, u"SeLoadDriverPrivilege"));
    EXPECT_FALSE(winsys::security::TokenHasEnabledPrivilege(t, u"SeBackupPrivilege"));
    EXPECT_FALSE(winsys::security::TokenHasEnabledPrivilege(t, u"SeShutdownPrivilege"));
    EXPECT_EQ(winsys::security::TokenUserName(t), u"SERVER01\\Administrator");
}

}  // namespace

namespace {

// The accounts section of machine.yaml itself.
TEST(SecurityProfile, AccountsComeFromTheMachineProfile) {
    // LoadProfile takes the whole machine profile, so the computer name is set together with the
    // accounts. That name is then the domain part under which svc is found.
    winsys::testing::LoadProfile(R"(
names:
  computer: HOST7
accounts:
  machine_sid: S-1-5-21-11-22-33
  users:
    - {name: svc, password: "Svc#1", groups: [Administrators]}
  process_token: {user: svc, elevated: false}
)");
    // svc has no rid in the profile and gets 1000, appended to the profile's machine_sid. The
    // built-in Administrator exists without being listed and keeps 500 under the same SID.
    EXPECT_EQ(SidText(AccountSid(u"HOST7\\svc").data()), u"S-1-5-21-11-22-33-1000");
    EXPECT_EQ(SidText(AccountSid(u"Administrator").data()), u"S-1-5-21-11-22-33-500");
    EXPECT_EQ(UserName(), u"svc");
    EXPECT_FALSE(IsMember(nullptr, u"S-1-5-32-544"));  // filtered token
    // This load replaces the whole profile, so the user and the machine SID checked below are the
    // default ones again and HOST7 does not carry over into later tests.
    winsys::testing::LoadProfile(std::string());
    EXPECT_EQ(UserName(), u"Administrator");
    EXPECT_EQ(SidText(AccountSid(u"Administrator").data()),
              u"S-1-5-21-1004336348-1177238915-682003330-500");
}

}  // namespace

namespace {

// A profile group with the SID of a built-in group renames it, as on a
// localised system; the memberships follow the new name.
TEST(SecurityLocalisedNames, BuiltinGroupTakesTheProfilesName) {
    // The text starts directly with groups and users, without the enclosing accounts key that
    // kAccounts has; LoadAccounts is given both forms.
    winsys::testing::LoadAccounts(
        "groups:\n  - {name: Administratoren, sid: S-1-5-32-544}\n"
        "users:\n  - {name: alice, groups: [Administratoren]}\n");
    auto sid = SidFromText(u"S-1-5-32-544");
    WCHAR name[64], domain[64];
    DWORD n = 64, d = 64;
    SID_NAME_USE use;
    ASSERT_TRUE(LookupAccountSidW(nullptr, sid.data(), name, &n, domain, &d, &use));
    EXPECT_EQ(std::u16string(name), u"Administratoren");
    EXPECT_EQ(std::u16string(domain), u"BUILTIN");
    EXPECT_EQ(use, SidTypeAlias);
    BYTE found[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof found;
    WCHAR refDomain[64];
    DWORD refSize = 64;
    // The profile's name replaces the built-in one and does not merely add to it, so the English
    // name must no longer resolve even when qualified with BUILTIN.
    EXPECT_FALSE(LookupAccountNameW(nullptr, u"BUILTIN\\Administrators", found, &size, refDomain,
                                    &refSize, &use));
    // The failed lookup may have changed both sizes, so the capacities are set again before the
    // buffers are reused.
    size = sizeof found;
    refSize = 64;
    ASSERT_TRUE(
        LookupAccountNameW(nullptr, u"Administratoren", found, &size, refDomain, &refSize, &use));
    EXPECT_TRUE(EqualSid(found, sid.data()));
    // The built-in administrator stays a member under the new name.
    LOCALGROUP_MEMBERS_INFO_2* members = nullptr;
    DWORD read = 0, total = 0;
    // Level 2 returns an array of LOCALGROUP_MEMBERS_INFO_2 allocated by the API, with read as its
    // length. The caller has to release it with NetApiBufferFree.
    ASSERT_EQ(
        NetLocalGroupGetMembers(nullptr, u"Administratoren", 2, reinterpret_cast<LPBYTE*>(&members),
                                MAX_PREFERRED_LENGTH, &read, &total, nullptr),
        static_cast<DWORD>(NERR_Success));
    std::vector<std::u16string> names;
    // Copies each name, because the strings belong to the buffer that is freed next.
    for (DWORD i = 0; i < read; ++i) names.push_back(members[i].lgrmi2_domainandname);
    NetApiBufferFree(members);
    // The two members are alice, through the profile, and the built-in administrator, who is not
    // listed there.
    EXPECT_EQ(names.size(), 2u);
    winsys::testing::LoadAccounts("");
}

}  // namespace
