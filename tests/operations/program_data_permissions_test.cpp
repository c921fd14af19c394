// The ownership check of the product's program-data folder: links, owners
// and memberships through nested local and domain groups.
#include "operations/program_data_permissions.h"

#include <gtest/gtest.h>

#include <memory>

#include "fs/file_object.h"
#include "fs/tree_utils.h"
#include "platform/security.h"
#include "support/check_result.h"
#include "support/operations/operations_test_util.h"

namespace {

using namespace EnterpriseInstaller;
using optest::CodesOf;
using Codes = std::vector<std::uint32_t>;

constexpr char16_t kFolder[] = u"C:\\ProgramData\\Vudozud";
constexpr char kDomainSid[] = "S-1-5-21-111-222-333";

// CORP\bob is in CORP\Domain Admins, which is in the local Administrators;
// alice is a standard local user; Ring1 and Ring2 hold each other.
const std::string kAccounts =
    std::string(
        "accounts:\n"
        "  domain: {name: CORP, dns: corp.example.com, sid: ") +
    kDomainSid +
    "}\n"
    "  systems: [DC01]\n"
    "  groups:\n"
    "    - {name: Domain Admins, domain: CORP, rid: 512, groups: "
    "[Administrators]}\n"
    "    - {name: Ring1, rid: 1201, groups: [Ring2]}\n"
    "    - {name: Ring2, rid: 1202, groups: [Ring1]}\n"
    "  users:\n"
    "    - {name: bob, domain: CORP, rid: 1105, groups: [CORP\\Domain Admins]}\n"
    "    - {name: alice, rid: 1001, groups: [Users, Ring1]}\n"
    "names: {dns_domain: corp.example.com}\n"
    "netapi: {dc_name: \"\\\\\\\\DC01\", dc_domain: corp.example.com}\n";

std::u16string SidOf(const char16_t* name) {
    PSID sid = Windows::GetAccountSid(nullptr, name);
    WCHAR text[256] = {};
    if (sid) {
        Windows::ConvertSidToString(text, sid);
        HeapFree(GetProcessHeap(), 0, sid);
    }
    return text;
}

class ProgramDataPermissions : public ::testing::Test {
protected:
    void SetUp() override {
        // The hooks' reset before each test unloads every module, also the
        // one the platform layer loaded once for the process: load it again.
        netapi_ = LoadLibraryA("Netapi32.dll");
        winsys::testing::LoadProfile(kAccounts);
        CreateDirectoryW(u"C:\\ProgramData", nullptr);
        RemoveDirectoryW(kFolder);
    }
    void TearDown() override {
        RemoveDirectoryW(kFolder);
        winsys::testing::LoadProfile("");
        FreeLibrary(netapi_);
    }
    HMODULE netapi_ = nullptr;
    [[nodiscard]] ::testing::AssertionResult Owned(const std::u16string& sidText) {
        CHECK_TRUE(CreateDirectoryW(kFolder, nullptr));
        // Making another account the owner takes the restore privilege.
        CHECK_TRUE(Windows::EnablePrivilege("SeRestorePrivilege", nullptr, true));
        PSID sid = nullptr;
        CHECK_TRUE(ConvertStringSidToSidW(sidText.c_str(), &sid));
        std::u16string path = kFolder;
        CHECK_EQ(SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid,
                                       nullptr, nullptr, nullptr),
                 static_cast<DWORD>(ERROR_SUCCESS));
        LocalFree(sid);
        return ::testing::AssertionSuccess();
    }
};

TEST_F(ProgramDataPermissions, NoFolderNothingReported) {
    optest::LogProbe log;
    ProgramDataPermissionsInspector inspector;
    EXPECT_EQ(CodesOf(inspector), Codes{});
    EXPECT_TRUE(log.Has("directory is not exists. Nothing to do."));
}

TEST_F(ProgramDataPermissions, AJunctionIsALink) {
    CreateDirectoryW(u"C:\\Elsewhere", nullptr);
    {
        std::unique_ptr<rio_dir> current(OpenCurrentDir());
        std::unique_ptr<rio_dir> parent(current->OpenDir(u"C:\\ProgramData"));
        ASSERT_TRUE(parent);
        parent->CreateSymLink(u"Vudozud", u"C:\\Elsewhere", 0, nullptr);
        ASSERT_TRUE(parent->IsOk()) << parent->PeekLastError().ToUtf8String();
    }
    optest::LogProbe log;
    ProgramDataPermissionsInspector inspector;
    auto issues = optest::IssuesOf(inspector);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, kIssueFolderIsLink);
    EXPECT_EQ(issues[0].text,
              u"Folder C:\\ProgramData\\Vudozud is a link to another folder. Delete this link "
              u"manually, and then start the installation again.");
    for (const auto& line : log.Lines()) EXPECT_EQ(line.find("owner"), std::string::npos) << line;
    RemoveDirectoryW(kFolder);
    RemoveDirectoryW(u"C:\\Elsewhere");
}

TEST_F(ProgramDataPermissions, TrustedOwnersEnumerateNoGroup) {
    for (const char16_t* sid : {u"S-1-5-32-544", u"S-1-5-18"}) {
        RemoveDirectoryW(kFolder);
        ASSERT_TRUE(Owned(sid));
        optest::LogProbe log;
        ProgramDataPermissionsInspector inspector;
        try {
            EXPECT_EQ(CodesOf(inspector), Codes{}) << Core::ConvertToUtf8(sid);
        } catch (const Common::Error& e) {
            ADD_FAILURE() << e.ToUtf8String();
        }
        for (const auto& line : log.Lines())
            EXPECT_EQ(line.find("Processing group"), std::string::npos) << line;
    }
}

TEST_F(ProgramDataPermissions, AUserOfANestedDomainGroupIsAccepted) {
    const std::u16string bob = SidOf(u"bob");
    ASSERT_EQ(bob, Core::WidenUtf8String(std::string(kDomainSid) + "-1105"));
    ASSERT_TRUE(Owned(bob));
    optest::LogProbe log;
    ProgramDataPermissionsInspector inspector;
    EXPECT_EQ(CodesOf(inspector), Codes{});
    EXPECT_TRUE(log.Has("No local group 'CORP\\Domain Admins' found. Processing global groups."));
    EXPECT_TRUE(log.Has("user is a member of 'CORP\\Domain Admins' group."));
}

TEST_F(ProgramDataPermissions, AStandardUserIsNot) {
    ASSERT_TRUE(Owned(SidOf(u"alice")));
    ProgramDataPermissionsInspector inspector;
    auto issues = optest::IssuesOf(inspector);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, kIssueFolderNotByAdministrator);
    EXPECT_EQ(issues[0].text,
              u"Folder C:\\ProgramData\\Vudozud is created by non-administrator. Delete this "
              u"folder manually, and then start the installation again.");
}

TEST_F(ProgramDataPermissions, LocalisedAdministratorsGroupIsFoundBySid) {
    winsys::testing::LoadProfile(
        "accounts:\n  groups:\n    - {name: Administratoren, sid: S-1-5-32-544}\n"
        "  users:\n    - {name: anna, rid: 1002, groups: [Administratoren]}\n");
    ASSERT_TRUE(Owned(SidOf(u"anna")));
    optest::LogProbe log;
    ProgramDataPermissionsInspector inspector;
    EXPECT_EQ(CodesOf(inspector), Codes{});
    EXPECT_TRUE(log.Has("built-in administrators group: 'BUILTIN\\Administratoren'."));
}

TEST_F(ProgramDataPermissions, MembershipFailuresAndLoopsEnd) {
    const std::u16string alice = SidOf(u"alice");
    EXPECT_FALSE(IsGroupMember(alice, u""));
    EXPECT_TRUE(IsGroupMember(alice, u"Ring2"));  // through Ring1
    // Ring1 and Ring2 hold each other: the walk ends.
    EXPECT_FALSE(IsGroupMember(SidOf(u"bob"), u"Ring1"));
    EXPECT_FALSE(IsGroupMember(alice, u"NOWHERE\\Nobody"));
    EXPECT_FALSE(IsGroupMember(u"S-1-5-21-9-9-9-9", u"Administrators"));
    std::vector<GroupMember> members;
    Common::Error listed = GetGlobalGroupMembers(u"\\\\DC01", u"Domain Admins", members);
    EXPECT_FALSE(listed) << listed.ToUtf8String();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, u"bob");
    EXPECT_EQ(members[0].kind, 0);
    members.clear();
    EXPECT_TRUE(GetGlobalGroupMembers(u"\\\\DC01", u"No Such Group", members).IsSet());
}

}  // namespace
