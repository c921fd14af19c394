// SIDs, tokens, privileges, trustee DACLs, the security context and
// shutdown.
#include "platform/security.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "winsys/testing.h"
#include "winsys/testing_security.h"

namespace {

std::u16string SidText(PSID sid) {
    WCHAR buffer[256] = {};
    EXPECT_TRUE(Windows::ConvertSidToString(buffer, sid));
    return buffer;
}

TEST(PlatformSecurity, SidTextRoundTripsAndEdgeCases) {
    struct Case {
        const char16_t* text;
        const char16_t* expected;  // null: the text is refused
    } cases[] = {
        {u"S-1-5-32-544", u"S-1-5-32-544"},
        {u"S-1-5-0x20-0x220", u"S-1-5-32-544"},  // hexadecimal fields
        {u"S-1-5-040", u"S-1-5-32"},             // a leading 0 is octal
        {u"S-1-5", u"S-1-5"},                    // no sub-authorities
        {u"S-1-305419896-7", u"S-1-305419896-7"},
        {u"S-1-0x010000000000-1", u"S-1-0x010000000000-1"},
        {u"S-1-5-1-2-3-4-5-6-7-8-9", u"S-1-5-1-2-3-4-5-6-7-8"},  // eight kept
        {u"S-2-5-32", nullptr},
        {u"S-1", nullptr},
        {u"X-1-5", nullptr},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        PSID sid = Windows::ConvertStringToSid(c.text);
        if (!c.expected) {
            EXPECT_EQ(nullptr, sid) << std::string(c.text, c.text + 3);
            EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
            continue;
        }
        ASSERT_NE(nullptr, sid);
        EXPECT_EQ(std::u16string(c.expected), SidText(sid));
        PSID copy = Windows::DuplicateSid(sid);
        ASSERT_NE(nullptr, copy);
        EXPECT_TRUE(EqualSid(sid, copy));
        HeapFree(GetProcessHeap(), 0, copy);
        FreeSid(sid);
    }
    WCHAR buffer[256];
    EXPECT_FALSE(Windows::ConvertSidToString(buffer, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(nullptr, Windows::ConvertStringToSid(nullptr));
}

TEST(PlatformSecurity, AccountsAndTheCurrentUser) {
    EXPECT_EQ(std::u16string(u"\\Everyone"), Windows::GetAccountNameFromSidString(u"S-1-1-0"));
    EXPECT_EQ(std::u16string(u"BUILTIN\\Administrators"),
              Windows::GetAccountNameFromSidString(u"S-1-5-32-544"));
    EXPECT_EQ(std::u16string(), Windows::GetAccountNameFromSidString(u"S-1-5-21-1-2-3-4242"));

    WCHAR domain[257], name[257];
    ASSERT_TRUE(Windows::GetCurrentUserAccount(domain, name));
    EXPECT_EQ(std::u16string(u"Administrator"), name);
    PSID sid = Windows::GetAccountSid(domain, name);
    ASSERT_NE(nullptr, sid);
    WCHAR text[256];
    ASSERT_TRUE(Windows::GetCurrentUserSidString(text));
    EXPECT_EQ(std::u16string(text), SidText(sid));
    HeapFree(GetProcessHeap(), 0, sid);

    // A joined name longer than the lookup buffer is refused, not overrun.
    std::u16string longName(300, u'a');
    EXPECT_EQ(nullptr, Windows::GetAccountSid(u"DOMAIN", longName.c_str()));
    EXPECT_TRUE(Windows::IsAdministrator());
}

TEST(PlatformSecurity, PrivilegesHeldDisabledAndNotHeld) {
    winsys::testing::SetProcessTokenPrivileges({{"SeShutdownPrivilege", false}});
    bool read = false;
    EXPECT_TRUE(Windows::TokenHasPrivilege("SeShutdownPrivilege", nullptr, &read));
    EXPECT_TRUE(read);
    EXPECT_FALSE(Windows::TokenHasPrivilege("SeDebugPrivilege"));
    EXPECT_TRUE(Windows::EnablePrivilege("SeShutdownPrivilege", nullptr, true));
    EXPECT_FALSE(Windows::EnablePrivilege("SeDebugPrivilege", nullptr, true));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED), GetLastError());
}

TEST(PlatformSecurity, CurrentUserDaclAndBadTrustee) {
    Windows::SecurityAttributes sa(u"!curuser", KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE);
    ASSERT_EQ(0u, sa.Status());
    ASSERT_NE(nullptr, sa.Descriptor());
    EXPECT_EQ(sa.Descriptor(), sa.Get()->lpSecurityDescriptor);
    ULONG count = 0;
    PEXPLICIT_ACCESS_W entries = nullptr;
    ASSERT_EQ(0u, GetExplicitEntriesFromAclW(sa.Dacl(), &count, &entries));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(static_cast<DWORD>(KEY_ALL_ACCESS), entries[0].grfAccessPermissions);
    EXPECT_EQ(static_cast<DWORD>(CONTAINER_INHERIT_ACE), entries[0].grfInheritance);
    WCHAR user[256];
    ASSERT_TRUE(Windows::GetCurrentUserSidString(user));
    EXPECT_EQ(std::u16string(user), SidText(entries[0].Trustee.ptstrName));
    LocalFree(entries);

    // Merging another trustee's entry keeps both.
    Windows::SecurityAttributes other(u"S-1-5-18", KEY_READ, 0);
    sa.MergeDacl(other);
    EXPECT_EQ(0u, sa.Status());
    ASSERT_EQ(0u, GetExplicitEntriesFromAclW(sa.Dacl(), &count, &entries));
    EXPECT_EQ(2u, count);
    LocalFree(entries);

    Windows::SecurityAttributes bad(u"not a sid", KEY_READ, 0);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), bad.Status());
    EXPECT_EQ(nullptr, bad.Descriptor());
    Windows::SecurityAttributes none(u"", KEY_READ, 0);
    EXPECT_EQ(0u, none.Status());
    EXPECT_EQ(nullptr, none.Descriptor());
}

TEST(PlatformSecurity, SecurityContextRestoresImpersonation) {
    // Not impersonating: nothing to restore.
    { Windows::SecurityContext context; }
    HANDLE t = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &t));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_TOKEN), GetLastError());

    // Impersonating: the scope runs as the process and the impersonation
    // comes back.
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    {
        Windows::SecurityContext context;
        EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &t));
    }
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &t));
    CloseHandle(t);

    // A failing save raises 0x141771 with the Windows error as cause.
    winsys::testing::FailNextCalls("OpenThreadToken", 1, ERROR_ACCESS_DENIED);
    try {
        Windows::SecurityContext context;
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(0x141771u, e.GetCode());
        EXPECT_TRUE(e.GetCause().IsSet());
    }
    // A failing impersonation of the given token raises 0x141772 and puts
    // the saved impersonation back (the saved token is not leaked).
    winsys::testing::FailNextCalls("ImpersonateLoggedOnUser", 1, ERROR_BAD_TOKEN_TYPE);
    try {
        Windows::SecurityContext context(GetCurrentProcess());
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(0x141772u, e.GetCode());
    }
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &t));
    CloseHandle(t);
    RevertToSelf();
}

TEST(PlatformSecurity, ShutdownOnALockedMachineIsNotForced) {
    winsys::testing::SetMachineLocked(true);
    winsys::testing::ClearShutdownRequests();
    EXPECT_EQ(static_cast<DWORD>(ERROR_MACHINE_LOCKED), Windows::ShutdownSystem(false, true));
    for (const auto& r : winsys::testing::ShutdownRequests()) EXPECT_FALSE(r.force);
    winsys::testing::SetMachineLocked(false);
    winsys::testing::ClearShutdownRequests();
    EXPECT_EQ(0u, Windows::RebootSystem(false));
    auto requests = winsys::testing::ShutdownRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("InitiateSystemShutdownW", requests[0].function);
    EXPECT_TRUE(requests[0].reboot);
    EXPECT_EQ(std::u16string(u"Diruv Izirivo Duvaz"), requests[0].message);
}

TEST(PlatformSecurity, ShutdownUnderWindowsPeUsesNtShutdownSystem) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\MiniNT", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegCloseKey(k);
    winsys::testing::ClearShutdownRequests();
    EXPECT_EQ(0u, Windows::ShutdownSystem(false, false));
    auto requests = winsys::testing::ShutdownRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("NtShutdownSystem", requests[0].function);
    EXPECT_EQ(2u, requests[0].action);
}

}  // namespace
