// Forced deletion of registry keys that the caller may not delete as they
// are: owned by another account, with a DACL that denies the caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/reg_key.h"
#include "platform/registry_access.h"
#include "platform/security.h"
#include "support/check_result.h"
#include "winsys/testing.h"
#include "winsys/testing_security.h"

namespace {

struct Ace {
    bool allow;
    const char16_t* sid;  // null: the current user
    DWORD mask;
};

std::u16string CurrentUserSid() {
    WCHAR text[256] = {};
    EXPECT_TRUE(Windows::GetCurrentUserSidString(text));
    return text;
}

// Creates `path` (in the view of `view`) and gives it `owner` and a DACL
// of `aces` (deny entries first, as given).
[[nodiscard]] ::testing::AssertionResult CreateProtected(HKEY root, const std::u16string& path,
                                                         REGSAM view, const char16_t* owner,
                                                         const std::vector<Ace>& aces) {
    HKEY k = nullptr;
    CHECK_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0,
                                            KEY_ALL_ACCESS | view, nullptr, &k, nullptr));
    std::vector<BYTE> acl(1024);
    PACL dacl = reinterpret_cast<PACL>(acl.data());
    CHECK_TRUE(InitializeAcl(dacl, static_cast<DWORD>(acl.size()), ACL_REVISION));
    std::u16string user = CurrentUserSid();
    for (const Ace& a : aces) {
        PSID sid = Windows::ConvertStringToSid(a.sid ? a.sid : user.c_str());
        CHECK_NE(nullptr, sid);
        CHECK_TRUE(a.allow ? AddAccessAllowedAce(dacl, ACL_REVISION, a.mask, sid)
                           : AddAccessDeniedAce(dacl, ACL_REVISION, a.mask, sid));
        FreeSid(sid);
    }
    CHECK_EQ(ERROR_SUCCESS, SetSecurityInfo(k, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, dacl, nullptr));
    PSID ownerSid = Windows::ConvertStringToSid(owner);
    CHECK_EQ(ERROR_SUCCESS, SetSecurityInfo(k, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION,
                                            ownerSid, nullptr, nullptr, nullptr));
    FreeSid(ownerSid);
    RegCloseKey(k);
    return ::testing::AssertionSuccess();
}

bool Exists(HKEY root, const std::u16string& path, REGSAM view) {
    HKEY k = nullptr;
    LSTATUS rc = RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &k);
    if (rc == ERROR_SUCCESS) RegCloseKey(k);
    return rc != ERROR_FILE_NOT_FOUND;
}

const std::vector<Ace> kDenyCaller = {{false, nullptr, KEY_ALL_ACCESS},
                                      {true, u"S-1-5-18", KEY_ALL_ACCESS}};

TEST(ForcedDelete, AKeyThatCanGoIsDeletedAtOnce) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Forced\\Plain", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegCloseKey(k);
    EXPECT_EQ(ERROR_SUCCESS,
              Windows::DeleteRegistryKeyForced(HKEY_CURRENT_USER, u"Software\\Forced\\Plain", 0));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Forced\\Plain", 0));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              Windows::DeleteRegistryKeyForced(HKEY_CURRENT_USER, u"Software\\Forced\\Plain", 0));
}

TEST(ForcedDelete, ProtectedTreeInThe64BitViewIsDeletedCompletely) {
    const REGSAM view = KEY_WOW64_64KEY;
    const std::u16string base = u"SOFTWARE\\ForcedTree";
    // The same name in the 32-bit view must survive.
    HKEY other = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, base.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &other, nullptr));
    RegCloseKey(other);
    // Children first: once the parent denies the caller, it cannot create them.
    for (const char16_t* sub : {u"", u"\\A", u"\\A\\Deep", u"\\B"}) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_LOCAL_MACHINE, (base + sub).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | view, nullptr, &k, nullptr));
        RegCloseKey(k);
    }
    for (const char16_t* sub : {u"\\A\\Deep", u"\\A", u"\\B", u""})
        ASSERT_TRUE(
            CreateProtected(HKEY_LOCAL_MACHINE, base + sub, view, u"S-1-5-18", kDenyCaller));

    HKEY probe = nullptr;
    ASSERT_EQ(ERROR_ACCESS_DENIED,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, base.c_str(), 0, KEY_READ | view, &probe));
    ASSERT_NE(ERROR_SUCCESS, Windows::DeleteRegistryKey(HKEY_LOCAL_MACHINE, base.c_str(), view));

    bool heldBefore = false;
    Windows::TokenHasPrivilege("SeTakeOwnershipPrivilege", nullptr, &heldBefore);
    EXPECT_EQ(ERROR_SUCCESS,
              Windows::DeleteRegistryKeyForced(HKEY_LOCAL_MACHINE, base.c_str(), view));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, base, view));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, base, KEY_WOW64_32KEY));
    // The privilege is back in its former (disabled) state.
    TOKEN_PRIVILEGES* p =
        static_cast<TOKEN_PRIVILEGES*>(Windows::QueryTokenInformation(TokenPrivileges));
    ASSERT_NE(nullptr, p);
    LUID luid{};
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "SeTakeOwnershipPrivilege", &luid));
    for (DWORD i = 0; i < p->PrivilegeCount; ++i) {
        if (p->Privileges[i].Luid.LowPart == luid.LowPart) {
            EXPECT_EQ(0u, p->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED);
        }
    }
    HeapFree(GetProcessHeap(), 0, p);
}

TEST(ForcedDelete, KeyObjectForcedDeletionReportsTheWindowsError) {
    ASSERT_TRUE(CreateProtected(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ForcedObj\\Sub", KEY_WOW64_64KEY,
                                u"S-1-5-18", kDenyCaller));
    std::unique_ptr<Common::RegKey> key;
    ASSERT_FALSE(Common::RegistryOpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ForcedObj", false, key));
    EXPECT_EQ(Common::kRegDeleteSubkeyFailed, key->DeleteSubkey(u"Sub").GetCode());
    EXPECT_FALSE(key->DeleteSubkeyForced(u"Sub", KEY_WOW64_64KEY));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ForcedObj\\Sub", KEY_WOW64_64KEY));
    Common::Error e = key->DeleteSubkeyForced(u"Sub", KEY_WOW64_64KEY);
    EXPECT_EQ(Common::kRegForcedDeleteFailed, e.GetCode());
    EXPECT_TRUE(e.GetCause().IsSet());
}

TEST(ForcedDelete, AKeyThatStaysIsSkippedAndTheParentGetsItsSecurityBack) {
    // Without SeTakeOwnershipPrivilege a key owned by SYSTEM that denies
    // the caller cannot be taken over.
    winsys::testing::SetProcessTokenPrivileges({{"SeShutdownPrivilege", false}});
    const std::u16string base = u"Software\\ForcedSkip";
    for (const char16_t* sub : {u"\\Free", u"\\Stuck"}) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, (base + sub).c_str(), 0,
                                                 nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        RegCloseKey(k);
    }
    ASSERT_TRUE(CreateProtected(HKEY_CURRENT_USER, base + u"\\Stuck", 0, u"S-1-5-18", kDenyCaller));
    // The parent: owned by SYSTEM, open to everyone.
    ASSERT_TRUE(CreateProtected(HKEY_CURRENT_USER, base, 0, u"S-1-5-18",
                                {{true, u"S-1-1-0", KEY_ALL_ACCESS}}));

    EXPECT_EQ(ERROR_ACCESS_DENIED,
              Windows::DeleteRegistryKeyForced(HKEY_CURRENT_USER, base.c_str(), 0));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, base + u"\\Free", 0));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, base + u"\\Stuck", 0));

    // No weakened security stays behind: the owner and the DACL are those
    // the parent had.
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, READ_CONTROL, &k));
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, GetSecurityInfo(k, SE_REGISTRY_KEY,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &dacl, nullptr, &sd));
    WCHAR text[256];
    ASSERT_TRUE(Windows::ConvertSidToString(text, owner));
    EXPECT_EQ(std::u16string(u"S-1-5-18"), text);
    ULONG count = 0;
    PEXPLICIT_ACCESS_W entries = nullptr;
    ASSERT_EQ(0u, GetExplicitEntriesFromAclW(dacl, &count, &entries));
    ASSERT_EQ(1u, count);
    ASSERT_TRUE(Windows::ConvertSidToString(text, entries[0].Trustee.ptstrName));
    EXPECT_EQ(std::u16string(u"S-1-1-0"), text);
    LocalFree(entries);
    LocalFree(sd);
    RegCloseKey(k);
}

}  // namespace
