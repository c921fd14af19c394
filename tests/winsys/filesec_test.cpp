// Named security of folders and files: two-call reads, protection,
// re-inheritance, propagation to children, owners and inheritance sources.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "support/check_result.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

std::vector<BYTE> Sid(const char16_t* text) {
    PSID sid = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidW(text, &sid));
    std::vector<BYTE> out(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
    LocalFree(sid);
    return out;
}

struct Entry {
    std::vector<BYTE> sid;
    DWORD mask;
    BYTE flags;
};

std::vector<Entry> Dacl(const char16_t* path, bool* isProtected = nullptr) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<Entry> out;
    ACL_SIZE_INFORMATION info{};
    GetAclInformation(dacl, &info, sizeof(info), AclSizeInformation);
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* p = nullptr;
        GetAce(dacl, i, &p);
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(p);
        auto* sid = reinterpret_cast<BYTE*>(&ace->SidStart);
        out.push_back(
            {std::vector<BYTE>(sid, sid + GetLengthSid(sid)), ace->Mask, ace->Header.AceFlags});
    }
    if (isProtected) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(sd, &control, &revision);
        *isProtected = (control & SE_DACL_PROTECTED) != 0;
    }
    LocalFree(sd);
    return out;
}

std::vector<BYTE> AclOf(std::initializer_list<std::pair<const char16_t*, BYTE>> entries) {
    std::vector<BYTE> acl(1024);
    InitializeAcl(reinterpret_cast<PACL>(acl.data()), 1024, ACL_REVISION);
    for (const auto& [sid, flags] : entries) {
        auto s = Sid(sid);
        AddAccessAllowedAceEx(reinterpret_cast<PACL>(acl.data()), ACL_REVISION, flags,
                              FILE_ALL_ACCESS, s.data());
    }
    return acl;
}

bool Has(const std::vector<Entry>& dacl, const char16_t* sid, bool inherited) {
    auto s = Sid(sid);
    for (const auto& e : dacl)
        if (e.sid == s && ((e.flags & INHERITED_ACE) != 0) == inherited) return true;
    return false;
}

}  // namespace

TEST(FileSecurity, DefaultsTwoCallReadAndMissingFiles) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\fs1", nullptr));
    DWORD needed = 0;
    EXPECT_FALSE(GetFileSecurityW(u"C:\\fs1", DACL_SECURITY_INFORMATION, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> sd(needed);
    ASSERT_TRUE(
        GetFileSecurityW(u"C:\\fs1", DACL_SECURITY_INFORMATION, sd.data(), needed, &needed));
    bool isProtected = true;
    auto dacl = Dacl(u"C:\\fs1", &isProtected);
    EXPECT_FALSE(isProtected);
    EXPECT_TRUE(Has(dacl, u"S-1-5-32-544", true));
    EXPECT_FALSE(
        GetFileSecurityW(u"C:\\fs1\\none", DACL_SECURITY_INFORMATION, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(FileSecurity, ProtectionPropagationAndReinheritance) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\fs2", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\fs2\\child", nullptr));
    HANDLE f = CreateFileW(u"C:\\fs2\\child\\file.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);

    auto acl = AclOf({{u"S-1-5-18", OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
                      {u"S-1-5-32-544", OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
                      {u"S-1-5-20", 0}});
    ASSERT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(u"C:\\fs2"), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, reinterpret_cast<PACL>(acl.data()), nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    bool isProtected = false;
    auto root = Dacl(u"C:\\fs2", &isProtected);
    EXPECT_TRUE(isProtected);
    EXPECT_EQ(root.size(), 3u);
    EXPECT_FALSE(Has(root, u"S-1-5-32-545", true));  // Users no longer inherited

    auto child = Dacl(u"C:\\fs2\\child");
    EXPECT_TRUE(Has(child, u"S-1-5-18", true));
    EXPECT_FALSE(Has(child, u"S-1-5-20", true));  // not inheritable
    auto file = Dacl(u"C:\\fs2\\child\\file.txt");
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0].flags, INHERITED_ACE);

    // The child protects itself with a copy, then inherits again.
    auto own = AclOf({{u"S-1-5-32-545", 0}});
    ASSERT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(u"C:\\fs2\\child"), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, reinterpret_cast<PACL>(own.data()), nullptr),
              0u);
    EXPECT_EQ(Dacl(u"C:\\fs2\\child").size(), 1u);
    ASSERT_EQ(
        SetNamedSecurityInfoW(const_cast<LPWSTR>(u"C:\\fs2\\child"), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, reinterpret_cast<PACL>(own.data()), nullptr),
        0u);
    child = Dacl(u"C:\\fs2\\child");
    EXPECT_EQ(child.size(), 3u);
    EXPECT_TRUE(Has(child, u"S-1-5-32-545", false));
    EXPECT_TRUE(Has(child, u"S-1-5-32-544", true));

    // Inheritance sources: own entries have none, inherited ones name C:\fs2.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(
        GetNamedSecurityInfoW(u"C:\\fs2\\child\\file.txt", SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
        0u);
    std::vector<INHERITED_FROMW> from(dacl->AceCount);
    GENERIC_MAPPING mapping{0x120089, 0x120116, 0x1200A0, FILE_ALL_ACCESS};
    ASSERT_EQ(GetInheritanceSourceW(const_cast<LPWSTR>(u"C:\\fs2\\child\\file.txt"), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, FALSE, nullptr, 0, dacl, nullptr,
                                    &mapping, from.data()),
              0u);
    bool sawRoot = false;
    for (const auto& e : from)
        if (e.AncestorName && std::u16string(e.AncestorName) == u"C:\\fs2" && e.GenerationGap == 2)
            sawRoot = true;
    EXPECT_TRUE(sawRoot);
    FreeInheritedFromArray(from.data(), static_cast<USHORT>(from.size()), nullptr);
    LocalFree(sd);
}

TEST(FileSecurity, OwnersAndDeniedReads) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\fs3", nullptr));
    auto admins = Sid(u"S-1-5-32-544");
    ASSERT_EQ(
        SetNamedSecurityInfoW(const_cast<LPWSTR>(u"C:\\fs3"), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, admins.data(), nullptr, nullptr, nullptr),
        0u);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(u"C:\\fs3", SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                    nullptr, nullptr, nullptr, &sd),
              0u);
    EXPECT_TRUE(EqualSid(owner, admins.data()));
    LocalFree(sd);
    auto guest = Sid(u"S-1-5-21-1-2-3-501");
    EXPECT_EQ(
        SetNamedSecurityInfoW(const_cast<LPWSTR>(u"C:\\fs3"), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, guest.data(), nullptr, nullptr, nullptr),
        static_cast<DWORD>(ERROR_INVALID_OWNER));
    winsys::testing::FailNextCalls("SetNamedSecurityInfoW", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(
        SetNamedSecurityInfoW(const_cast<LPWSTR>(u"C:\\fs3"), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, admins.data(), nullptr, nullptr, nullptr),
        static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

namespace {

// Enables or disables a privilege of the process token.
[[nodiscard]] ::testing::AssertionResult SetPrivilege(const char16_t* name, bool enabled) {
    HANDLE token = nullptr;
    CHECK_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    TOKEN_PRIVILEGES tp{1, {{{0, 0}, enabled ? DWORD{SE_PRIVILEGE_ENABLED} : 0}}};
    CHECK_TRUE(LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid));
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(token);
    return ::testing::AssertionSuccess();
}

// The SACL of a file, held by the process token's SeSecurityPrivilege
// (disabled by default, as on Windows); the privilege is disabled again
// after each test.
class FileSacl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(Dir(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        // An audit entry: the layout of an allowed entry with the audit
        // type and the success and failure flags.
        acl_ = AclOf({{u"S-1-1-0", OBJECT_INHERIT_ACE}});
        void* p = nullptr;
        ASSERT_TRUE(GetAce(reinterpret_cast<PACL>(acl_.data()), 0, &p));
        auto* ace = static_cast<ACE_HEADER*>(p);
        ace->AceType = SYSTEM_AUDIT_ACE_TYPE;
        ace->AceFlags |= SUCCESSFUL_ACCESS_ACE_FLAG | FAILED_ACCESS_ACE_FLAG;
    }
    void TearDown() override { EXPECT_TRUE(SetPrivilege(u"SeSecurityPrivilege", false)); }

    static LPWSTR Dir() { return const_cast<LPWSTR>(u"C:\\fsacl"); }
    PACL Sacl() { return reinterpret_cast<PACL>(acl_.data()); }

    DWORD Set(SECURITY_INFORMATION info, PACL sacl) {
        return SetNamedSecurityInfoW(Dir(), SE_FILE_OBJECT, info, nullptr, nullptr, nullptr, sacl);
    }
    // The SACL read back: its entries' (type, flags, mask) and whether the
    // descriptor has one and calls it protected.
    DWORD Get(std::vector<std::tuple<BYTE, BYTE, DWORD>>* entries, bool* present,
              bool* isProtected = nullptr) {
        PACL sacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        DWORD rc = GetNamedSecurityInfoW(Dir(), SE_FILE_OBJECT, SACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, nullptr, &sacl, &sd);
        if (rc != ERROR_SUCCESS) return rc;
        entries->clear();
        *present = sacl != nullptr;
        for (DWORD i = 0; sacl && i < sacl->AceCount; ++i) {
            void* p = nullptr;
            GetAce(sacl, i, &p);
            auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(p);
            entries->emplace_back(ace->Header.AceType, ace->Header.AceFlags, ace->Mask);
        }
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(sd, &control, &revision);
        if (isProtected) *isProtected = (control & SE_SACL_PROTECTED) != 0;
        LocalFree(sd);
        return rc;
    }

    std::vector<BYTE> acl_;
};

TEST_F(FileSacl, NeedsTheSecurityPrivilegeToSetAndRead) {
    // Held but not enabled: both directions are refused, nothing is kept.
    EXPECT_EQ(Set(SACL_SECURITY_INFORMATION, Sacl()), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    std::vector<std::tuple<BYTE, BYTE, DWORD>> entries;
    bool present = true;
    EXPECT_EQ(Get(&entries, &present), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    DWORD needed = 0;
    EXPECT_FALSE(GetFileSecurityW(Dir(), SACL_SECURITY_INFORMATION, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    // The other parts stay readable without it.
    EXPECT_FALSE(Dacl(Dir()).empty());

    ASSERT_TRUE(SetPrivilege(u"SeSecurityPrivilege", true));
    ASSERT_EQ(Get(&entries, &present), 0u);
    EXPECT_FALSE(present);  // none of its own yet
    ASSERT_EQ(Set(SACL_SECURITY_INFORMATION, Sacl()), 0u);
    bool isProtected = true;
    ASSERT_EQ(Get(&entries, &present, &isProtected), 0u);
    EXPECT_TRUE(present);
    EXPECT_FALSE(isProtected);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], std::make_tuple(BYTE{SYSTEM_AUDIT_ACE_TYPE},
                                          BYTE{OBJECT_INHERIT_ACE | SUCCESSFUL_ACCESS_ACE_FLAG |
                                               FAILED_ACCESS_ACE_FLAG},
                                          DWORD{FILE_ALL_ACCESS}));

    // Kept apart from the DACL: setting one leaves the other.
    auto dacl = AclOf({{u"S-1-5-32-544", 0}});
    ASSERT_EQ(SetNamedSecurityInfoW(Dir(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, reinterpret_cast<PACL>(dacl.data()), nullptr),
              0u);
    ASSERT_EQ(Get(&entries, &present), 0u);
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(Dacl(Dir()).size(), 1u);

    // Disabled again: refused again, and what was kept stays.
    ASSERT_TRUE(SetPrivilege(u"SeSecurityPrivilege", false));
    EXPECT_EQ(Set(SACL_SECURITY_INFORMATION, nullptr),
              static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_EQ(Get(&entries, &present), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    ASSERT_TRUE(SetPrivilege(u"SeSecurityPrivilege", true));
    ASSERT_EQ(Get(&entries, &present), 0u);
    EXPECT_EQ(entries.size(), 1u);

    // Protection, through a descriptor; a null SACL removes the object's own.
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorSacl(&sd, TRUE, Sacl(), FALSE);
    SetSecurityDescriptorControl(&sd, SE_SACL_PROTECTED, SE_SACL_PROTECTED);
    ASSERT_TRUE(SetFileSecurityW(Dir(), SACL_SECURITY_INFORMATION, &sd));
    ASSERT_EQ(Get(&entries, &present, &isProtected), 0u);
    EXPECT_TRUE(isProtected);
    EXPECT_EQ(entries.size(), 1u);
    ASSERT_EQ(Set(SACL_SECURITY_INFORMATION | UNPROTECTED_SACL_SECURITY_INFORMATION, nullptr), 0u);
    ASSERT_EQ(Get(&entries, &present, &isProtected), 0u);
    EXPECT_FALSE(present);
    EXPECT_FALSE(isProtected);
}

}  // namespace

namespace {

// The explicit entries of an object's DACL, as SDDL.
std::u16string ExplicitDacl(const std::u16string& path) {
    DWORD needed = 0;
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<BYTE> sd(needed);
    if (!GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd.data(), needed, &needed))
        return u"<error>";
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted);
    std::u16string out;
    ACL_SIZE_INFORMATION size{};
    GetAclInformation(dacl, &size, sizeof size, AclSizeInformation);
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* p = nullptr;
        GetAce(dacl, i, &p);
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(p);
        if (ace->Header.AceFlags & INHERITED_ACE) continue;
        LPWSTR text = nullptr;
        ConvertSidToStringSidW(&ace->SidStart, &text);
        out += text;
        out += u";";
        LocalFree(text);
    }
    return out;
}

[[nodiscard]] ::testing::AssertionResult Explicit(const std::u16string& path,
                                                  const char16_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    CHECK_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, 1, &sd, nullptr));
    CHECK_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    return ::testing::AssertionSuccess();
}

[[nodiscard]] ::testing::AssertionResult Touch(const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    CHECK_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(FileSecurity, RenamesCarryEntriesAndDeletionsDropThem) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\fsm", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\fsm\\d", nullptr));
    ASSERT_TRUE(Touch(u"C:\\fsm\\d\\f"));
    ASSERT_TRUE(Touch(u"C:\\fsm\\g"));
    ASSERT_TRUE(Explicit(u"C:\\fsm\\d", u"D:(A;;FA;;;S-1-5-21-1-2-3-1001)"));
    ASSERT_TRUE(Explicit(u"C:\\fsm\\d\\f", u"D:(A;;FR;;;S-1-5-21-1-2-3-1002)"));
    ASSERT_TRUE(Explicit(u"C:\\fsm\\g", u"D:(A;;FR;;;S-1-5-21-1-2-3-1003)"));
    // A file renamed keeps its entries; nothing stays at the old name.
    ASSERT_TRUE(MoveFileExW(u"C:\\fsm\\g", u"C:\\fsm\\h", 0));
    EXPECT_EQ(ExplicitDacl(u"C:\\fsm\\h"), u"S-1-5-21-1-2-3-1003;");
    ASSERT_TRUE(Touch(u"C:\\fsm\\g"));
    EXPECT_EQ(ExplicitDacl(u"C:\\fsm\\g"), u"");
    // A folder renamed carries what is below it.
    ASSERT_TRUE(MoveFileExW(u"C:\\fsm\\d", u"C:\\fsm\\e", 0));
    EXPECT_EQ(ExplicitDacl(u"C:\\fsm\\e"), u"S-1-5-21-1-2-3-1001;");
    EXPECT_EQ(ExplicitDacl(u"C:\\fsm\\e\\f"), u"S-1-5-21-1-2-3-1002;");
    // A rename over another file: the replaced file's entries go.
    ASSERT_TRUE(MoveFileExW(u"C:\\fsm\\h", u"C:\\fsm\\g", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ExplicitDacl(u"C:\\fsm\\g"), u"S-1-5-21-1-2-3-1003;");
    // A new file at a deleted one's path starts with nothing of its own.
    ASSERT_TRUE(DeleteFileW(u"C:\\fsm\\e\\f"));
    ASSERT_TRUE(Touch(u"C:\\fsm\\e\\f"));
    EXPECT_EQ(ExplicitDacl(u"C:\\fsm\\e\\f"), u"");
    ASSERT_TRUE(DeleteFileW(u"C:\\fsm\\e\\f"));
    ASSERT_TRUE(RemoveDirectoryW(u"C:\\fsm\\e"));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\fsm\\e", nullptr));
    EXPECT_EQ(ExplicitDacl(u"C:\\fsm\\e"), u"");
}
