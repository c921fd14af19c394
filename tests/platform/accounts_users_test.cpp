// Users, groups and domain controllers through the run-time loaded
// Netapi32: lists, paging, status errors, the domain-controller tests.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "platform/accounts.h"
#include "winsys/testing.h"

using namespace Windows;

namespace {

const char* kProfile = R"(
accounts:
  domain: {name: CORP, dns: corp.example.com, sid: S-1-5-21-1-2-3}
  groups:
    - {name: Agent Users, domain: SERVER01}
    - {name: Domain Admins, domain: CORP, rid: 512, groups: [Administrators]}
  users:
    - {name: alice, domain: SERVER01, groups: [Administrators, Agent Users]}
    - {name: carol, domain: CORP, groups: [Domain Admins]}
    - {name: dave, domain: CORP, groups: [Domain Admins]}
netapi:
  page_size: 1
  dc_name: \\DC01
  local_group_members:
    Agent Users: [Everyone]
)";

class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::LoadProfile(kProfile);
        // The module stays loaded for the process; the machine's reset
        // between tests unloads it, so load it again.
        LoadLibraryA("Netapi32.dll");
    }
    void TearDown() override { winsys::testing::LoadProfile(""); }
};

}  // namespace

TEST_F(AccountsTest, MembersAcrossPagesWithKinds) {
    std::list<LocalGroupMember> members;
    ASSERT_FALSE(LocalGroupGetMembers(nullptr, u"Agent Users", members));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members.front().Name(), u"SERVER01\\alice");
    EXPECT_EQ(members.front().Kind(), LocalGroupMemberUser);
    EXPECT_TRUE(IsValidSid(members.front().Sid()));
    EXPECT_EQ(members.back().Kind(), LocalGroupMemberWellKnownGroup);

    std::list<LocalGroupMember> admins;
    ASSERT_FALSE(LocalGroupGetMembers(nullptr, u"Administrators", admins));
    bool sawGroup = false;
    for (const auto& m : admins) sawGroup |= m.Kind() == LocalGroupMemberGroup;
    EXPECT_TRUE(sawGroup);
    EXPECT_EQ(MemberKindOf(SidTypeDeletedAccount), LocalGroupMemberDeletedAccount);
    EXPECT_EQ(MemberKindOf(SidTypeAlias), LocalGroupMemberUnknown);
}

TEST_F(AccountsTest, StatusErrorsAndTheFailedListIsEmptied) {
    std::list<LocalGroupMember> members;
    Common::Error e = LocalGroupGetMembers(nullptr, u"No Such Group", members);
    EXPECT_EQ(e.GetCode(), 0x140BC3u);
    EXPECT_EQ(e.GetText(), u"The specified group does not exist.");

    std::list<std::u16string> names;
    e = GlobalGroupGetUsers(nullptr, u"Nope", names);
    EXPECT_EQ(e.GetCode(), 0x140BBFu);
    EXPECT_EQ(e.GetText(), u"Failed to find the group name.");

    winsys::testing::FailNextCalls("NetLocalGroupEnum", 1, ERROR_BAD_NETPATH);
    e = LocalGetGroups(nullptr, names);
    EXPECT_EQ(e.GetCode(), kNetApiStatus);
    // A Win32 status, so a Windows-error cause (not an NTSTATUS one).
    EXPECT_EQ(e.GetCause().GetNumber("code"), 0x80070035u);

    e = NetApiStatusToError(Common::ErrorLocation{}, ERROR_ACCESS_DENIED);
    EXPECT_EQ(e.GetCode(), 0x140BBBu);
    EXPECT_EQ(e.GetText(), u"Access denied.");
    EXPECT_FALSE(e.GetCause().IsSet());
    EXPECT_EQ(NetApiStatusToError(Common::ErrorLocation{}, NERR_GroupExists).GetCode(), 0x140BC4u);
    EXPECT_FALSE(NetApiStatusToError(Common::ErrorLocation{}, 0).IsSet());
}

TEST_F(AccountsTest, NameListsThroughResumeHandles) {
    std::list<std::u16string> users;
    ASSERT_FALSE(GlobalGroupGetUsers(nullptr, u"Domain Admins", users));
    EXPECT_EQ(users, (std::list<std::u16string>{u"carol", u"dave"}));

    std::list<std::u16string> groups;
    ASSERT_FALSE(LocalGetGroups(nullptr, groups));
    EXPECT_GE(groups.size(), 4u);

    std::list<std::u16string> mine{u"kept"};
    ASSERT_FALSE(LocalUserGroupList(nullptr, u"alice", mine));
    EXPECT_EQ(mine, (std::list<std::u16string>{u"kept", u"Administrators", u"Agent Users"}));
    std::list<std::u16string> carols;
    ASSERT_FALSE(LocalUserGroupList(nullptr, u"CORP\\carol", carols));
    EXPECT_TRUE(carols.empty());  // only through Domain Admins, not directly
    EXPECT_EQ(LocalUserGroupList(nullptr, u"nobody", carols).GetCode(), 0x140BBEu);
}

TEST_F(AccountsTest, MissingFunctionIsReported) {
    winsys::testing::SetExportAbsent("netapi32.dll", "NetGroupGetUsers");
    std::list<std::u16string> names;
    Common::Error e = GlobalGroupGetUsers(nullptr, u"Domain Admins", names);
    EXPECT_EQ(e.GetCode(), kNetApiFunctionMissing);
    EXPECT_EQ(e.GetCause().GetNumber("code"), 0x8007007Fu);
}

TEST_F(AccountsTest, DomainControllers) {
    std::u16string dc;
    ASSERT_FALSE(DsGetDCName(u"corp.example.com", nullptr, dc));
    EXPECT_EQ(dc, u"\\\\DC01");
    Common::Error e = DsGetDCName(u"elsewhere.example", nullptr, dc);
    EXPECT_EQ(e.GetCode(), kNetApiDcName);
    EXPECT_EQ(e.GetCause().GetNumber("code"), 0x8007054Bu);
    dc.clear();
    ASSERT_FALSE(GetDCName(dc));
    EXPECT_EQ(dc, u"\\\\DC01");
    winsys::testing::LoadProfile("");
    e = GetDCName(dc);
    EXPECT_EQ(e.GetCode(), kNetApiDcName);
    EXPECT_EQ(e.GetCause().GetNumber("code"), 0x80070000u | NERR_DCNotFound);
}

TEST_F(AccountsTest, ReadOnlyAndDomainControllerTests) {
    EXPECT_FALSE(IsRODC());
    EXPECT_FALSE(IsDomainController());
    winsys::testing::LoadProfile(
        "windows: {product_type: domain_controller}\nnetapi:\n  dsrole: {role: backup_dc, flags: "
        "0x9}\n");
    EXPECT_TRUE(IsRODC());
    EXPECT_TRUE(IsDomainController());
    winsys::testing::FailNextCalls("DsRoleGetPrimaryDomainInformation", 1, ERROR_ACCESS_DENIED);
    try {
        IsRODC();
        ADD_FAILURE() << "nothing thrown";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), kRodcQueryFailed);
        EXPECT_EQ(error.GetCause().GetNumber("code"), 0x80070005u);
    }
}
